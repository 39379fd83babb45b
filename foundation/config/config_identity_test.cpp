/*
 * Checks GUID parsing and byte layout, the creation of identity values, and the keys under which
 * records are saved. The fixture tests install a fresh MemoryConfigStore as the process store, so
 * the identity object under test writes to it and the test can read the raw text back through
 * store_. These tests make their own ConfigIdentity, so what carries values from call to call is
 * the installed store, not the object. The record sources are process-wide and are cleared again
 * by the test that sets them.
 */
#include "foundation/config/config_identity.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "foundation/config/config_records.h"
#include "foundation/config/config_test_fixture.h"

namespace tarvex::foundation {
namespace {

TEST(GuidTest, ParseAcceptsStandardFormsOnly) {
  const Guid expected = Guid::Parse("0123abcd-4567-89ab-cdef-0123456789ab");
  // Text order is kept: the first pair, 01, becomes byte 0 and the last pair, ab, becomes byte 15.
  EXPECT_EQ(expected.bytes[0], 0x01);
  EXPECT_EQ(expected.bytes[15], 0xAB);
  for (const char* same : {"0123ABCD-4567-89AB-CDEF-0123456789AB", "{0123abcd-4567-89ab-cdef-0123456789ab}",
                           "  0123abcd-4567-89ab-cdef-0123456789ab\n"}) {
    EXPECT_EQ(Guid::Parse(same), expected) << same;
  }
  // In order: empty, one digit short, one digit too many, a wrong separator, a letter beyond f, an
  // unclosed brace, and no hyphens.
  for (const char* bad : {"", "0123abcd-4567-89ab-cdef-0123456789a", "0123abcd-4567-89ab-cdef-0123456789abc",
                          "0123abcd+4567-89ab-cdef-0123456789ab", "0123abcg-4567-89ab-cdef-0123456789ab",
                          "{0123abcd-4567-89ab-cdef-0123456789ab", "0123abcd456789abcdef0123456789ab"}) {
    EXPECT_THROW(Guid::Parse(bad), std::invalid_argument) << bad;
  }
  EXPECT_EQ(expected.ToString(), "0123abcd-4567-89ab-cdef-0123456789ab");
}

TEST(GuidTest, NewRandomIsVersion4AndRoundTrips) {
  const Guid a = Guid::NewRandom();
  const Guid b = Guid::NewRandom();
  EXPECT_NE(a, b);
  // The high half of byte 6 holds the version, and the top two bits of byte 8 hold binary 10, the
  // variant.
  EXPECT_EQ(a.bytes[6] >> 4, 4);
  EXPECT_EQ(a.bytes[8] >> 6, 2);
  EXPECT_EQ(Guid::Parse(a.ToString()), a);
}

TEST(GuidTest, MemoryLayoutSwapsTheFirstThreeFieldsOnly) {
  // Each byte differs, so a misplaced one shows: 00112233 becomes 33 22 11 00, 4455 becomes 55 44,
  // 6677 becomes 77 66, and the last eight bytes stay.
  const Guid guid = Guid::Parse("00112233-4455-6677-8899-aabbccddeeff");
  const Guid::MemoryLayout layout{0x33, 0x22, 0x11, 0x00, 0x55, 0x44, 0x77, 0x66,
                                  0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
  EXPECT_EQ(guid.ToMemoryLayout(), layout);
  EXPECT_EQ(Guid::FromMemoryLayout(layout), guid);
  const Guid random = Guid::NewRandom();
  EXPECT_EQ(Guid::FromMemoryLayout(random.ToMemoryLayout()), random);
}

TEST_F(ConfigFixture, ConcurrentFirstCallsAgreeOnOneGuid) {
  ConfigIdentity identity;
  // One slot for each thread, sized before the first one starts, so no two threads write to the
  // same element and the references stay valid.
  std::vector<Guid> seen(8);
  std::vector<std::thread> threads;
  for (auto& slot : seen) threads.emplace_back([&] { slot = identity.GetOrCreateGuid(); });
  for (auto& t : threads) t.join();
  for (const Guid& g : seen) EXPECT_EQ(g, seen[0]);
  // Reads the text straight from the store, so the callers are compared with what was really
  // stored and not just with each other.
  std::optional<std::string> text;
  store_->GetValue(ConfigIdentity::kGuidKey, text);
  EXPECT_EQ(text, seen[0].ToString());
  EXPECT_EQ(identity.GetOrCreateGuid(), seen[0]);
}

TEST_F(ConfigFixture, StoredGuidIsReadAndABadOneFails) {
  ConfigIdentity identity;
  const Guid guid = Guid::Parse("11111111-2222-3333-4444-555555555555");
  identity.SetGuid(guid);
  EXPECT_EQ(identity.GetOrCreateGuid(), guid);
  // Goes round SetGuid, which takes a Guid and so can write only well-formed text.
  store_->SetValue(ConfigIdentity::kGuidKey, "not a guid");
  EXPECT_THROW(identity.GetOrCreateGuid(), std::invalid_argument);
  // The lock was released on the way out.
  identity.SetGuid(guid);
  EXPECT_EQ(identity.GetOrCreateGuid(), guid);
}

TEST_F(ConfigFixture, NumberIsCreatedOnceAndStoredTextKeptAsIs) {
  ConfigIdentity identity;
  const std::string number = identity.GetOrCreateNumber();
  ASSERT_EQ(number.size(), 6u);
  EXPECT_EQ(identity.GetOrCreateNumber(), number);
  std::optional<std::string> text;
  store_->GetValue(ConfigIdentity::kNumberKey, text);
  EXPECT_EQ(text, number);

  // Two characters instead of six show that neither the setter nor the getter checks the format.
  identity.SetNumber("42");
  EXPECT_EQ(identity.GetOrCreateNumber(), "42");
  // The key is now present but empty. The insert leaves such a key alone, so the new number gets
  // in through the compare-and-set that expects the empty text.
  store_->SetValue(ConfigIdentity::kNumberKey, "");
  EXPECT_EQ(identity.GetOrCreateNumber().size(), 6u);
}

TEST(ConfigIdentityTest, NewNumberStaysInItsRange) {
  std::set<std::string> seen;
  for (int i = 0; i < 2000; ++i) {
    const std::string number = ConfigIdentity::NewNumber();
    const int value = std::stoi(number);
    ASSERT_GE(value, 100000);
    ASSERT_LE(value, 999999);
    seen.insert(number);
  }
  // 2000 draws from 900000 values give about two repeats on average, so 1900 leaves a wide margin
  // for chance while still catching a generator with few distinct results.
  EXPECT_GT(seen.size(), 1900u);
}

TEST_F(ConfigFixture, WithTheDefaultStoreEachGuidIsNew) {
  // This store ignores writes and reads the empty text for a key, so its compare-and-set matches
  // the empty text and returns true. The creation loop therefore ends at once, and each call
  // returns its own candidate.
  Config::SetStore(std::make_shared<DefaultConfigStore>());
  ConfigIdentity identity;
  EXPECT_NE(identity.GetOrCreateGuid(), identity.GetOrCreateGuid());
  EXPECT_EQ(identity.GetOrCreateNumber().size(), 6u);
}

TEST_F(ConfigFixture, RecordsStoreThreeTextsUnderNumberedKeys) {
  ConfigIdentity identity;
  ConfigRecords::SetIndexSource([] { return 7; });
  ConfigRecords::SetIdSource([] { return int64_t{-3}; });
  EXPECT_TRUE(ConfigRecords::SaveByIndex(identity, "a", "b", "c"));
  EXPECT_TRUE(ConfigRecords::SaveById(identity, "x", "", "z"));
  // Without a source the index is 0, which gives the Records.Index0 keys below. Clearing both also
  // leaves no source behind for later tests.
  ConfigRecords::SetIndexSource(nullptr);
  ConfigRecords::SetIdSource(nullptr);
  EXPECT_TRUE(ConfigRecords::SaveByIndex(identity, "0", "0", "0"));

  const std::vector<std::pair<std::string, std::string>> expected = {
      {"Records.Index7.First", "a"}, {"Records.Index7.Second", "b"}, {"Records.Index7.Third", "c"},
      {"Records.Id-3.First", "x"},   {"Records.Id-3.Second", ""},    {"Records.Id-3.Third", "z"},
      {"Records.Index0.First", "0"},
  };
  for (const auto& [key, value] : expected) {
    std::optional<std::string> text;
    store_->GetValue(key, text);
    EXPECT_EQ(text, value) << key;
  }
  // Three saves under three different prefixes, three texts each: nine keys and nothing else.
  EXPECT_EQ(store_->Size(), 9u);
}

}  // namespace
}  // namespace tarvex::foundation
