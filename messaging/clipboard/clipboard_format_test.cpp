/*
 * Checks the rules of a format descriptor on plain values, without a clipboard or a peer. The
 * constructor is tested at the border of the registered ids, matching through a table of entry and
 * query pairs, and copying with two descriptors that differ in the fields compared.
 */
#include "messaging/clipboard/clipboard_format.h"

#include <gtest/gtest.h>

namespace tarvex::messaging {
namespace {

TEST(ClipboardFormatTest, TheNameIsKeptOnlyForRegisteredIds) {
  // 0xBFFF is the last id below the registered range. Comparing with "" also shows that the
  // optional holds a string, as an empty optional would not be equal to it.
  EXPECT_EQ(ClipboardFormat(0xBFFF, "name", -1, true, 1, 1).Name, "");
  EXPECT_EQ(ClipboardFormat(0xC000, "name", -1, true, 1, 1).Name, "name");
  const ClipboardFormat f(13, "x", 2, false, 4, 1);
  EXPECT_EQ(f.Index, 2);
  EXPECT_FALSE(f.IsLocal);
  EXPECT_EQ(f.Tymed, 4);
  EXPECT_EQ(f.Aspect, 1);
}

// Sets the fields directly and not through the constructor, so the name stays unset.
ClipboardFormat Make(uint16_t id, int32_t aspect, int32_t tymed, int32_t index) {
  ClipboardFormat f;
  f.Id = id;
  f.Aspect = aspect;
  f.Tymed = tymed;
  f.Index = index;
  return f;
}

TEST(ClipboardFormatTest, MatchingNeedsIdAspectASharedMediumAndTheSameItem) {
  struct Case {
    const char* what;
    ClipboardFormat entry;
    ClipboardFormat query;
    bool matches;
  } cases[] = {
      {"same", Make(13, 1, 1, -1), Make(13, 1, 5, -1), true},
      {"whole data -1 vs 0", Make(13, 1, 1, -1), Make(13, 1, 1, 0), true},
      {"whole data 0 vs -1", Make(13, 1, 1, 0), Make(13, 1, 1, -1), true},
      {"same item", Make(13, 1, 1, 3), Make(13, 1, 1, 3), true},
      {"other item", Make(13, 1, 1, 3), Make(13, 1, 1, 0), false},
      {"other id", Make(13, 1, 1, -1), Make(1, 1, 1, -1), false},
      {"tymed 1 vs 4", Make(13, 1, 1, -1), Make(13, 1, 4, -1), false},
      {"aspect 1 vs 4", Make(13, 1, 1, -1), Make(13, 4, 1, -1), false},
  };
  for (const auto& c : cases) {
    // The decoy with id 1 comes first. In the "other id" case the query finds it instead of the
    // tested entry, so the result is compared with list[1] and not with null.
    std::vector<std::shared_ptr<ClipboardFormat>> list{std::make_shared<ClipboardFormat>(Make(1, 1, 1, -1)),
                                                       std::make_shared<ClipboardFormat>(c.entry)};
    const auto found = ClipboardFormat::Find(list, c.query);
    EXPECT_EQ(found == list[1], c.matches) << c.what;
  }
}

TEST(ClipboardFormatTest, CopyFromTakesEveryFieldButDropsTheData) {
  ClipboardFormat target(0xC001, "old", -1, true, 1, 1);
  // Both sides start with data, so the null at the end rules out keeping the old bytes and taking
  // the source's.
  target.Data = std::make_shared<const std::vector<uint8_t>>(std::vector<uint8_t>{1, 2});
  ClipboardFormat source(0xC002, "new", 4, false, 5, 4);
  source.Size = 99;
  source.Data = std::make_shared<const std::vector<uint8_t>>(std::vector<uint8_t>{3});
  target.CopyFrom(source);
  EXPECT_EQ(target.Id, 0xC002);
  EXPECT_EQ(target.Name, "new");
  EXPECT_EQ(target.Size, 99);
  EXPECT_EQ(target.Index, 4);
  EXPECT_EQ(target.Tymed, 5);
  EXPECT_EQ(target.Aspect, 4);
  EXPECT_FALSE(target.IsLocal);
  EXPECT_EQ(target.Data, nullptr);
}

}  // namespace
}  // namespace tarvex::messaging
