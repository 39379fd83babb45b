/*
 * Checks that an override belongs to one instance but reaches all threads, and that clearing it
 * brings back the thread's culture.
 */
#include "foundation/errors/localized_texts.h"

#include <gtest/gtest.h>

#include <thread>

#include "foundation/errors/ui_culture.h"

namespace tarvex::foundation {
namespace {

constexpr CatalogueText kNeutral[] = {{1, "one"}, {2, "two"}};
constexpr CatalogueText kGerman[] = {{1, "eins"}};
constexpr CatalogueCulture kCultures[] = {{"en", kNeutral}, {"de", kGerman}};

TEST(LocalizedTextsTest, EachInstanceKeepsItsOwnOverrideForEveryThread) {
  LocalizedTexts first(kCultures);
  LocalizedTexts second(kCultures);
  first.SetCulture("de");
  EXPECT_EQ(first.Text(1), "eins");
  EXPECT_EQ(first.Text(2), "two") << "a key the culture lacks falls back to the neutral text";
  EXPECT_EQ(second.Text(1), "one") << "another catalogue's override must not leak";
  std::optional<std::string_view> onOtherThread;
  std::thread([&] { onOtherThread = first.Text(1); }).join();
  EXPECT_EQ(onOtherThread, "eins");

  first.SetCulture(std::nullopt);
  // No "de-AT" table exists, so key 1 is found under "de"; key 3 is in no table, so Named gives an
  // empty view.
  UiCulture::SetCurrent("de-AT");
  EXPECT_EQ(first.Text(1), "eins");
  EXPECT_EQ(first.Named(3), "");
  // Keeps the culture set above from carrying over into later tests.
  UiCulture::SetCurrent(std::nullopt);
}

}  // namespace
}  // namespace tarvex::foundation
