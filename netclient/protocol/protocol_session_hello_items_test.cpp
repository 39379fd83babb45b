#include <gtest/gtest.h>

#include <any>
#include <stdexcept>
#include <string>

#include "netclient/protocol/protocol_session.h"

namespace tarvex::netclient {
namespace {

// The three hello-item setters take texts only: a value of another type was once dropped without a word,
// leaving the item at its old value while the caller believed it sent.
TEST(ProtocolSessionHelloItemsTest, SettersTakeTextsKeepOnEmptyAndRefuseOtherValues) {
  struct Setter {
    const char* name;
    void (ProtocolSession::*set)(std::any);
    std::string (*read)(const ProtocolSession&);
  };
  const Setter setters[] = {
      {"param 1 -> item C", &ProtocolSession::SetSessionParam1, [](const ProtocolSession& s) { return s.HelloItemC(); }},
      {"param 2 -> item A", &ProtocolSession::SetSessionParam2,
       [](const ProtocolSession& s) { return s.HelloItemA().value_or("<none>"); }},
      {"param 3 -> item B", &ProtocolSession::SetSessionParam3,
       [](const ProtocolSession& s) { return s.HelloItemB().value_or("<none>"); }},
  };
  for (const Setter& setter : setters) {
    SCOPED_TRACE(setter.name);
    ProtocolSession session(0, std::nullopt);
    (session.*setter.set)(std::string("first"));
    EXPECT_EQ(setter.read(session), "first");
    (session.*setter.set)(static_cast<const char*>("second"));
    EXPECT_EQ(setter.read(session), "second");
    (session.*setter.set)(std::any());
    EXPECT_EQ(setter.read(session), "second") << "an empty value keeps the item";
    for (const std::any& wrong : {std::any(42), std::any(3.5), std::any(std::string_view("view"))}) {
      EXPECT_THROW((session.*setter.set)(wrong), std::invalid_argument) << wrong.type().name();
      EXPECT_EQ(setter.read(session), "second") << "a refused value changes nothing";
    }
  }
}

}  // namespace
}  // namespace tarvex::netclient
