/*
 * Checks the small value types of the wire layer by building them and looking at their public
 * members. It covers equality and hashing of KeyedName, parsing and formatting of the address
 * records, the number and id forms of the event records, and the size limits of Event30Record. The
 * tests share no state.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <unordered_set>

#include "netclient/wire/address_records.h"
#include "netclient/wire/event_records.h"
#include "netclient/wire/value_records.h"

namespace tarvex::netclient {
namespace {

TEST(ProtocolDataRecordsTest, KeyedNameComparesByKeyAlone) {
  const KeyedName five(5, std::string("one"));
  const KeyedName alsoFive(5, std::string("other"));
  const KeyedName six(6, std::string("one"));
  EXPECT_TRUE(five == alsoFive);
  EXPECT_FALSE(five == six);
  EXPECT_EQ(five.HashCode(), 5u);
  EXPECT_EQ(std::hash<KeyedName>{}(five), 5u);
  EXPECT_FALSE(KeyedName::Equals(&five, nullptr));
  EXPECT_FALSE(KeyedName::Equals(nullptr, &five));
  EXPECT_TRUE(KeyedName::Equals(nullptr, nullptr));
  // Finding alsoFive when only five was inserted needs the hash and the equality to agree on the
  // key alone.
  std::unordered_set<KeyedName> set{five};
  EXPECT_TRUE(set.contains(alsoFive));
}

TEST(ProtocolDataRecordsTest, AddressRecordParsesOnlyA16BitNumber) {
  // A number that is missing, not numeric, negative or above 65535 gives 0 while the text before
  // the bar is kept; a third part is ignored, so host|443|x gives 443.
  const std::vector<std::pair<std::string, int32_t>> cases = {
      {"host", 0},     {"host|2303", 2303}, {"host|65535", 65535}, {"host|70000", 0},
      {"host|abc", 0}, {"host|", 0},        {"host|-1", 0},        {"host|443|x", 443},
  };
  for (const auto& [text, number] : cases) {
    SCOPED_TRACE(text);
    const AddressRecord1 record{std::string_view(text)};
    EXPECT_EQ(record.Text, "host");
    EXPECT_EQ(record.Number, number);
  }
  EXPECT_EQ(AddressRecord1("host", 0).Format(), "host");
  EXPECT_EQ(AddressRecord1("host", 2303).Format(), "host|2303");
  // Feeds Format's output back to the parser, so both must keep the same separator.
  EXPECT_EQ(AddressRecord1(std::string_view(AddressRecord1("h", 80).Format())).Number, 80);
  EXPECT_EQ(AddressRecord2("h", 1).Format(), "h:1");
  EXPECT_EQ(AddressRecord3(std::string("obj"), 2).Format(), "2@obj");
}

TEST(ProtocolDataRecordsTest, Event17RecordForms) {
  const Event17Record number(42);
  EXPECT_FALSE(number.IsGuid);
  EXPECT_EQ(number.Id, Guid{});
  Guid id{};
  id[0] = 1;
  const Event17Record guid(id);
  EXPECT_TRUE(guid.IsGuid);
  EXPECT_EQ(guid.Number, 0);
  EXPECT_EQ(guid.Id, id);
  const Event23Record wide(id, id, id, 7, 1, 2, 3, 4);
  EXPECT_TRUE(wide.IsGuid);
  EXPECT_EQ(wide.Value, 7);
}

TEST(ProtocolDataRecordsTest, Event30RecordHoldsThePayloadIn240Bytes) {
  // The length byte 0x0C is 12: type and subtype plus the 10 payload bytes. The last header byte
  // is the expected Subtype.
  const std::vector<uint8_t> header{0xF9, 0x0C, 0x81, 0x05};
  const std::vector<uint8_t> payload{9, 1, 2, 3, 4, 5, 6, 7, 8, 10};
  const Event30Record record(header, payload);
  EXPECT_EQ(record.Subtype, 5);
  EXPECT_EQ(record.FirstByte, 9);
  EXPECT_TRUE(std::equal(payload.begin(), payload.end(), record.Data.begin()));
  EXPECT_TRUE(std::all_of(record.Data.begin() + 10, record.Data.end(), [](uint8_t b) { return b == 0; }));
  EXPECT_THROW(Event30Record(header, std::span<const uint8_t>{}), std::invalid_argument);
  // 241 bytes is one more than the payload limit of 240.
  EXPECT_THROW(Event30Record(1, 2, std::vector<uint8_t>(241, 1)), std::invalid_argument);
  // Three header bytes stop just before the subtype.
  EXPECT_THROW(Event30Record(std::span<const uint8_t>(header).first(3), payload), std::invalid_argument);
}

}  // namespace
}  // namespace tarvex::netclient
