/*
 * Checks that names, patterns and the parsed generation of each log family agree with one another,
 * and that no family's pattern picks up foreign names. Patterns are tried with the platform's own
 * wildcard matcher instead of string comparison, so the tests cover what a pattern selects, not
 * how it is spelled.
 */
#include "host/core/log_message_template.h"

#include <fnmatch.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace tarvex::host {
namespace {

// FNM_PERIOD means a leading dot in a name must be matched by a dot in the pattern, not by a
// wildcard.
bool Matches(const std::string& pattern, const std::string& name) {
  return ::fnmatch(pattern.c_str(), name.c_str(), FNM_PERIOD) == 0;
}

TEST(LogMessageTemplateTest, GenerationSitsAtItsPlaceInEveryName) {
  for (const LogMessageTemplate* t : {&LogMessageTemplate::First, &LogMessageTemplate::Second}) {
    SCOPED_TRACE(t->Format());
    // The pairs cover both ends of the two-digit and four-digit ranges and a middle value that
    // needs padding.
    for (const auto& [generation, part] : std::vector<std::pair<int, int>>{{0, 0}, {7, 12}, {99, 9999}}) {
      const std::string name = t->FileName(generation, part);
      EXPECT_EQ(t->ParseGeneration(name), generation) << name;
      EXPECT_TRUE(Matches(t->AllFilesPattern(), name)) << name;
      EXPECT_TRUE(Matches(t->GenerationPattern(generation), name)) << name;
      // The remainder keeps the neighbour at two digits: after 99 comes 0, not 100.
      EXPECT_FALSE(Matches(t->GenerationPattern((generation + 1) % 100), name)) << name;
    }
    EXPECT_EQ(t->FilePath("/logs", 3, 4), "/logs/" + t->FileName(3, 4));
    EXPECT_EQ(t->FilePath("/logs/", 3, 4), "/logs/" + t->FileName(3, 4));
  }
  EXPECT_EQ(LogMessageTemplate::First.GenerationStart(), 8);
  EXPECT_EQ(LogMessageTemplate::Second.GenerationStart(), 18);
}

TEST(LogMessageTemplateTest, FamiliesAndArchivesMatchOnlyTheirOwnNames) {
  const LogMessageTemplate& app = LogMessageTemplate::First;
  const LogMessageTemplate& extension = LogMessageTemplate::Second;
  const std::string archive = LogArchiveTemplate::Default.FileName(1'700'000'000);
  EXPECT_TRUE(Matches(LogArchiveTemplate::Default.AllFilesPattern(), archive));
  EXPECT_FALSE(Matches(app.AllFilesPattern(), extension.FileName(1, 1)));
  EXPECT_FALSE(Matches(extension.AllFilesPattern(), app.FileName(1, 1)));
  EXPECT_FALSE(Matches(app.AllFilesPattern(), archive));
  EXPECT_FALSE(Matches(extension.AllFilesPattern(), archive));
  EXPECT_FALSE(Matches(LogArchiveTemplate::Default.AllFilesPattern(), app.FileName(1, 1)));
  EXPECT_FALSE(Matches(LogArchiveTemplate::Default.AllFilesPattern(), extension.FileName(1, 1)));
  // 1700000000 seconds is 14 November 2023, 22:13:20 UTC.
  EXPECT_NE(archive.find("20231114_221320"), std::string::npos) << archive;
}

TEST(LogMessageTemplateTest, ParseGenerationRefusesNamesWithoutANumber) {
  // The first three names have 0, 8 and 9 characters, below the 10 required, and fail on length;
  // the last two are long enough and fail on 'x' and '-'.
  for (const char* name : {"", "app_log_", "app_log_7", "app_log_x1_0000.log", "app_log_-1_0000.log"}) {
    SCOPED_TRACE(name);
    EXPECT_THROW(LogMessageTemplate::First.ParseGeneration(name), std::invalid_argument);
  }
}

}  // namespace
}  // namespace tarvex::host
