/*
 * Checks how a text is chosen from the culture, both when it is set on UiTexts and when it comes
 * from the current UI culture.
 */
#include "app/ui/ui_texts.h"

#include <gtest/gtest.h>

#include "foundation/errors/ui_culture.h"

namespace tarvex::app {
namespace {

class UiTextsTest : public ::testing::Test {
 protected:
  // Clears both settings after each test, since they outlive the fixture and would change the
  // language seen by the next one.
  ~UiTextsTest() override {
    UiTexts::SetCulture(std::nullopt);
    foundation::UiCulture::SetCurrent(std::nullopt);
  }
};

TEST_F(UiTextsTest, EveryKeyHasATextInEveryCulture) {
  for (const char* culture : {"en", "de"}) {
    UiTexts::SetCulture(culture);
    for (int32_t key = UiTexts::kTitle; key <= UiTexts::kLastKey; ++key) {
      EXPECT_FALSE(UiTexts::Text(static_cast<UiTexts::Key>(key)).empty()) << culture << " " << key;
    }
  }
}

// A regional culture uses its parent language, so "de-AT" reads the German table, while "fr" has
// no table and gets English.
TEST_F(UiTextsTest, TheThreadsCultureChoosesTheLanguageWithEnglishAsFallback) {
  struct Case {
    const char* culture;
    const char* idle;
  } cases[] = {{"de", "Keine Freigabe"}, {"de-AT", "Keine Freigabe"}, {"fr", "Not sharing"}, {"en", "Not sharing"}};
  for (const auto& c : cases) {
    foundation::UiCulture::SetCurrent(c.culture);
    EXPECT_EQ(UiTexts::Text(UiTexts::kIdle), c.idle) << c.culture;
  }
}

}  // namespace
}  // namespace tarvex::app
