/*
 * Runs a table of stored and incoming records through ConnectionManager::MergeTablesRecord and
 * checks both the resulting record and how often the settings reported a change. First holds the
 * cause and Second the choice, which is the decision that may or may not survive the merge.
 */
#include <gtest/gtest.h>

#include "server/connection_manager.h"
#include "settings/host_settings.h"

namespace tarvex::server {
namespace {

using foundation::ValueRecord;

ValueRecord Record(std::vector<uint8_t> certificate, int32_t cause, int32_t choice) {
  ValueRecord record;
  foundation::ExtendedValueRecord item;
  item.FirstData = certificate;
  item.SecondData = certificate;  // stands for its digest: equal bytes, equal digest
  record.Item = item;
  record.First = cause;
  record.Second = choice;
  return record;
}

// Leaves Item unset, which gives the cases a record without certificate detail.
ValueRecord Bare(int32_t cause, int32_t choice) {
  ValueRecord record;
  record.First = cause;
  record.Second = choice;
  return record;
}

TEST(MergeTablesRecordTest, ADecisionCarriesOverOnlyToTheSameCertificate) {
  const std::vector<uint8_t> one{1, 2, 3}, two{9, 9};
  struct Case {
    const char* name;
    std::optional<ValueRecord> stored;
    std::optional<ValueRecord> incoming;
    std::optional<ValueRecord> expected;
    int32_t changes;  // stores through the setter
  };
  // With detail on both sides, equal bytes keep the stored choice and different bytes set it to 0,
  // even when the incoming record brings its own 2. When either side lacks detail, these cases
  // keep a stored 2, while the stored 1 falls to 0. The cause comes from the incoming record: (5,
  // 1) merged with (7, 0) for the same certificate gives (7, 1).
  const Case cases[] = {
      {"no record: nothing", Record(one, 5, 1), std::nullopt, Record(one, 5, 1), 0},
      {"nothing stored: stored as it is", std::nullopt, Record(one, 5, 0), Record(one, 5, 0), 1},
      {"same certificate, same cause: untouched", Record(one, 5, 2), Record(one, 5, 0), Record(one, 5, 2), 0},
      {"same certificate, other cause: keeps the decision", Record(one, 5, 1), Record(one, 7, 0),
       Record(one, 7, 1), 1},
      {"changed certificate: the decision resets", Record(one, 5, 2), Record(two, 5, 2), Record(two, 5, 0), 1},
      {"changed certificate after choice 1: resets", Record(one, 5, 1), Record(two, 5, 0), Record(two, 5, 0), 1},
      {"no detail, stored choice 2", Bare(5, 2), Record(one, 5, 0), Record(one, 5, 2), 1},
      {"no detail, stored choice 1", Bare(5, 1), Record(one, 5, 1), Record(one, 5, 0), 1},
      {"incoming without detail", Record(one, 5, 2), Bare(7, 0), Bare(7, 2), 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    settings::HostSettings settings;
    settings.SetTablesRecord(c.stored);
    int32_t changes = 0;
    // Subscribing after the stored record is set keeps that first store out of the count, so 0
    // means the merge wrote nothing.
    settings.Changed.Subscribe([&](int32_t) { ++changes; });
    ConnectionManager::MergeTablesRecord(settings, c.incoming);
    EXPECT_EQ(settings.TablesRecord(), c.expected);
    EXPECT_EQ(changes, c.changes);
  }
}

}  // namespace
}  // namespace tarvex::server
