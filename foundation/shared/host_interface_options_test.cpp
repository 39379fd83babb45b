/*
 * Checks the life of the shared record, the list of changed options and the copying of one record
 * into another. Only the first test touches the process-wide instance; the others build their own
 * records.
 */
#include "foundation/shared/host_interface_options.h"

#include <gtest/gtest.h>

namespace tarvex::foundation {
namespace {

TEST(HostInterfaceOptionsTest, InstanceDefaultsAndReset) {
  // Starts from a new record, since the instance lives as long as the process and may already have
  // been changed.
  HostInterfaceOptions::ResetInstance();
  const auto first = HostInterfaceOptions::Instance();
  EXPECT_EQ(first, HostInterfaceOptions::Instance());
  EXPECT_EQ(first->Mode2(), HostOptionMode2{1});
  EXPECT_EQ(first->Mode3(), HostOptionMode3{0});
  EXPECT_FALSE(first->Flag1() || first->Flag2() || first->Flag3());
  EXPECT_EQ(first->Text1(), HostInterfaceOptions::kDefaultText1);
  EXPECT_FALSE(first->Text2().has_value());
  EXPECT_FALSE(first->Text9().has_value());
  EXPECT_TRUE(first->NonDefaultOptions().empty());

  first->SetMode2(HostOptionMode2{3});
  HostInterfaceOptions::ResetInstance();
  const auto second = HostInterfaceOptions::Instance();
  // The variable first still owns the old record, so its address can't be reused and different
  // pointers do mean different records.
  EXPECT_NE(first, second);
  EXPECT_EQ(second->Mode2(), HostOptionMode2{1});
}

TEST(HostInterfaceOptionsTest, NonDefaultOptionsListsChangedValuesInOrder) {
  HostInterfaceOptions options(HostOptionMode2{1}, HostOptionMode3{0});
  options.SetMode1(HostOptionMode1{2});
  // An empty text is not listed, so Text3 is absent from both expected lists.
  options.SetText3("");
  options.SetText5("five");
  options.SetFlag3(true);
  // Values that are never listed.
  options.SetFlag1(true);
  options.SetText1("other");
  options.SetMode2(HostOptionMode2{7});
  EXPECT_EQ(options.NonDefaultOptions(), (std::vector<std::string>{"Mode1=2", "Text5=five", "Flag3"}));

  options.SetText9("nine");
  // Text2 is set last but comes before Text5 in the result, because the order is that of the table
  // and not of the calls.
  options.SetText2("two");
  EXPECT_EQ(options.NonDefaultOptions(),
            (std::vector<std::string>{"Mode1=2", "Text2=two", "Text5=five", "Flag3", "Text9=nine"}));
}

TEST(HostInterfaceOptionsTest, CopyFromGivesTheSameDescription) {
  HostInterfaceOptions source(HostOptionMode2{2}, HostOptionMode3{7});
  source.SetText4("{0} not a placeholder");
  source.SetFlag2(true);
  source.SetValue1(std::make_shared<int>(5));
  HostInterfaceOptions target(HostOptionMode2{1}, HostOptionMode3{0});
  // The descriptions must differ before the copy, or their equality afterwards would show nothing.
  EXPECT_NE(target.Describe(), source.Describe());
  target.CopyFrom(source);
  EXPECT_EQ(target.Describe(), source.Describe());
  // Describe shows only that a reference is set, so the pointers are compared to prove that both
  // records share the object.
  EXPECT_EQ(target.Value1(), source.Value1());
  // The braces inside the value must come out unchanged; if inserted text were scanned for
  // placeholders again, {0} would turn into the Flag1 value.
  EXPECT_NE(source.Describe().find("Text4={0} not a placeholder"), std::string::npos) << source.Describe();
  EXPECT_NE(source.Describe().find("Mode3=7"), std::string::npos);
}

}  // namespace
}  // namespace tarvex::foundation
