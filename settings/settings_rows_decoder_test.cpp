// The rows of the settings stores and the feature-flag lists, read back by an independent decoder (Debian's
// python3 with struct, settings/testing/property_list_rows.py) written from the property-list layout alone.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "foundation/testing/outside_peer.h"
#include "foundation/testing/peer_process.h"
#include "settings/info_row_provider.h"
#include "settings/numeric_settings_provider.h"
#include "settings/string_list_provider.h"
#include "settings/testing/row_test_helpers.h"
#include "settings/testing/settings_test_environment.h"
#include "settings/view_settings_provider.h"

namespace tarvex::settings {
namespace {

using foundation::PropertyList;
using nlohmann::json;

using test::kPython;

// Gives every test the same session and a controller with known contents, so the expected rows can
// be written as JSON literals. Enumerate collects the rows through the provider interface and
// Decode has them parsed outside this program, so a mistake in the encoding cannot cancel out
// against a matching mistake in the project's own reader.
class RowDecoderTest : public SettingsEnvironment {
 protected:
  void SetUp() override {
    SettingsEnvironment::SetUp();
    if (!std::filesystem::exists(kPython)) {
      TARVEX_OUTSIDE_PEER_MISSING(kPython);
    }
    // 0x2011 is 8209 in decimal, the number that InfoAndStringListRows expects at tag 10.
    HostInfoHolder::Instance().TrySetValue(u'C', 0x2011);
    SettingsController::Instance()->ApplyPreset(2);
  }

  // Every row of one enumeration of the provider.
  static std::vector<PropertyList> Enumerate(messaging::IRowProvider& provider) {
    std::vector<PropertyList> rows;
    if (provider.Open(nullptr) < 0) return rows;
    while (provider.MoveNext() == 0) {
      std::optional<PropertyList> row;
      // A row that fails or comes back without a value is left out, so it shows in the comparison
      // as a shorter array.
      if (provider.GetRow(row) >= 0 && row) rows.push_back(*row);
    }
    provider.Close();
    return rows;
  }

  // What the decoder reads from the rows, given one type letter per tag.
  json Decode(const std::vector<PropertyList>& rows, const std::string& types) {
    // The letter at position n belongs to tag n, so a tag that a row leaves out still needs its
    // letter, as tag 7 does in the info row.
    return test::DecodeRows(rows, types);
  }

  messaging::MessageServer session_;
};

TEST_F(RowDecoderTest, FlagLists) {
  const auto controller = SettingsController::Instance();
  json expectedA = json::array();
  const std::set<int> setA = {7,  11, 13, 16, 17, 21, 22, 23, 26, 29, 33, 38, 40, 43,
                              45, 46, 47, 48, 49, 51, 52, 53, 54, 55, 56, 57, 58, 64};
  // A feature outside the set is expected as false, not as missing: 7 gives [7,true] and 8 gives
  // [8,false].
  for (int feature = 1; feature <= 67; ++feature) expectedA.push_back({feature, setA.count(feature) == 1});
  // Tags start at 1, so 67 features need 68 letters, the first of them unused. The outer array is
  // the list of rows, here just one.
  EXPECT_EQ(Decode({controller->FlagListA()}, std::string(68, 'b')), json::array({expectedA}));

  json expectedB = json::array();
  for (int feature = 1; feature <= 60; ++feature) expectedB.push_back({feature, feature == 17 || feature == 34});
  EXPECT_EQ(Decode({controller->FlagListB()}, std::string(61, 'b')), json::array({expectedB}));
}

TEST_F(RowDecoderTest, ViewRows) {
  auto provider = ViewSettingsProvider::Create("", session_);
  const json expected = json::parse(R"([[[0,"Main"],[1,""],[2,""],[3,""],[4,true],[5,0],[6,0],[7,0],[8,""],[9,0]]])");
  EXPECT_EQ(Decode(Enumerate(*provider), "ssssbiiisi"), expected);
}

TEST_F(RowDecoderTest, NumericRows) {
  auto provider = NumericSettingsProvider::Create("", session_);
  // JSON arrays compare in order, so the rows must come out in this sequence as well as with these
  // values.
  const json expected = json::parse(R"([
    [[0,"tls"],[1,"Custom"],[2,1],[3,75],[4,10],[5,6],[6,5],[7,-1]],
    [[0,"standard"],[1,"Standard"],[2,1],[3,85],[4,10],[5,6],[6,8],[7,-1]],
    [[0,"quality"],[1,"High quality"],[2,1],[3,65],[4,8],[5,4],[6,5],[7,201400]],
    [[0,"balanced"],[1,"Balanced"],[2,1],[3,55],[4,6],[5,2],[6,3],[7,61440]],
    [[0,"economy"],[1,"Low bandwidth"],[2,1],[3,35],[4,4],[5,1],[6,1],[7,30720]]])");
  EXPECT_EQ(Decode(Enumerate(*provider), "ssiiiiii"), expected);
}

TEST_F(RowDecoderTest, InfoAndStringListRows) {
  auto info = InfoRowProvider::Create("", session_);
  const json expected = json::parse(
      R"([[[0,""],[1,""],[2,true],[3,false],[4,-1],[5,0],[6,0],[8,0],[9,0],[10,8209],[11,0],[12,0],[13,0]]])");
  EXPECT_EQ(Decode(Enumerate(*info), "ssbbiiisiiiiii"), expected);
  auto strings = StringListProvider::Create("", session_);
  // A store without strings has to decode to no rows at all, not to one empty row.
  EXPECT_EQ(Decode(Enumerate(*strings), "ss"), json::array());
}

}  // namespace
}  // namespace tarvex::settings
