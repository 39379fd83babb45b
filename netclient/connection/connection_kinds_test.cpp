/*
 * Checks the mapping between connection names and kinds against the transport kind constants and
 * the protocol session's default ports. It covers aliases, blanks and letter case, names that must
 * be rejected, the way back from kind to name, and the stricter match of the refused name.
 */
#include "netclient/connection/connection_kinds.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "foundation/errors/cause_code.h"
#include "netclient/errors/endpoint_exception.h"
#include "netclient/protocol/protocol_session.h"
#include "transport/common/transport_kind.h"

namespace tarvex::netclient {
namespace {

// Each name must reach the transport the factory table keeps under the parsed kind, and the default port
// the protocol session gives that kind.
TEST(ConnectionKindsTest, NamesParseToTheirTransportKindsAndDefaultPorts) {
  namespace tk = transport::transport_kind;
  const struct {
    std::string_view name;
    int32_t kind;
    int32_t port;
  } cases[] = {
      {"ws", tk::kWebSocket, 2303},   {"wss", tk::kWebSocketTls, 443}, {"tcp", tk::kTcp, 2303},
      {"tls", tk::kTls, 443},         {"direct", tk::kDirect, 2303},   {"tarvex", tk::kTcp, 2303},
      {"tarvex.tcp", tk::kTcp, 2303}, {"raw", tk::kTcp, 2303},         {" TCP\t", tk::kTcp, 2303},
      {"WsS", tk::kWebSocketTls, 443},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ConnectionKinds::Parse(c.name), c.kind);
    EXPECT_EQ(ProtocolSession::DefaultPort(c.kind), c.port);
  }
}

TEST(ConnectionKindsTest, UnknownNamesAndKindZeroDoNotParse) {
  // Kind 0 has a name, yet "none" must fail like an unknown one; "t cp" shows that inner blanks
  // are not removed.
  for (std::string_view name : {"none", "", "http", "tcp4", "t cp", "wss:"}) {
    SCOPED_TRACE(name);
    // EXPECT_THROW would check only the exception's type; catching it here lets its code be
    // compared as well, and a normal return is reported as a failure.
    try {
      ConnectionKinds::Parse(name);
      ADD_FAILURE() << "parsed";
    } catch (const EndpointException& e) {
      EXPECT_EQ(e.HResult(), foundation::CauseCode::kEndpointKindUnsupported);
    }
  }
}

TEST(ConnectionKindsTest, NameOfGivesThePrimaryNameOfKindsZeroToFourOnly) {
  EXPECT_EQ(ConnectionKinds::NameOf(0), "none");
  for (int32_t kind = 1; kind <= 4; ++kind) {
    // The supported names start at kind 1, so kind 4 is read from index 3.
    EXPECT_EQ(ConnectionKinds::NameOf(kind), ConnectionKinds::kSupportedNames[kind - 1]);
    EXPECT_EQ(ConnectionKinds::Parse(ConnectionKinds::NameOf(kind)), kind);
  }
  EXPECT_EQ(ConnectionKinds::NameOf(ConnectionKinds::Parse("raw")), "tcp") << "an alias names its kind's name";
  // Kind 5 can be parsed from "direct" but has no entry in kNames, so it lies just past the valid
  // range.
  EXPECT_THROW(ConnectionKinds::NameOf(5), std::out_of_range);
  EXPECT_THROW(ConnectionKinds::NameOf(-1), std::out_of_range);
}

TEST(ConnectionKindsTest, TheRefusedNameMatchesIgnoringCaseOnly) {
  EXPECT_TRUE(ConnectionKinds::IsRefusedName("tarvex.refused"));
  EXPECT_TRUE(ConnectionKinds::IsRefusedName("Tarvex.REFUSED"));
  // Unlike Parse, this comparison does not trim, so a leading blank makes a different name.
  EXPECT_FALSE(ConnectionKinds::IsRefusedName(" tarvex.refused"));
  EXPECT_FALSE(ConnectionKinds::IsRefusedName("tarvex.refused2"));
  EXPECT_FALSE(ConnectionKinds::IsRefusedName(""));
}

}  // namespace
}  // namespace tarvex::netclient
