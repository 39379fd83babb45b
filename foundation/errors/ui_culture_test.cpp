/*
 * Tests the path from a locale name to a language tag, then from the environment variables to a
 * tag, and finally from the environment to a German catalogue text through the process default.
 */
#include "foundation/errors/ui_culture.h"

#include <gtest/gtest.h>

#include "foundation/errors/com_resources.h"
#include "foundation/testing/scoped_environment_variable.h"

namespace tarvex::foundation {
namespace {

TEST(UiCultureTest, LocaleNamesGiveLanguageTags) {
  struct Case {
    const char* locale;
    const char* culture;
  };
  // "EN_us.utf8" loses its codeset and has both parts recased to "en-US". "de_DEU" fails because a
  // three-character territory must be digits, as in "es_419". "../../etc" is cut at its first dot,
  // which leaves an empty language.
  const Case cases[] = {
      {"de_DE.UTF-8", "de-DE"}, {"de_AT@euro", "de-AT"}, {"de", "de"},           {"EN_us.utf8", "en-US"},
      {"es_419.UTF-8", "es-419"}, {"C", "en"},           {"C.UTF-8", "en"},       {"POSIX", "en"},
      {"", "en"},               {"de_DEU", "en"},        {"../../etc", "en"},     {"d", "en"},
  };
  for (const Case& c : cases) EXPECT_EQ(UiCulture::FromLocaleName(c.locale), c.culture) << c.locale;
}

TEST(UiCultureTest, LocaleVariablesAreReadInPosixOrder) {
  struct Case {
    const char* all;
    const char* messages;
    const char* lang;
    const char* culture;
  };
  const Case cases[] = {
      {"de_DE.UTF-8", "fr_FR", "it_IT", "de-DE"},
      {"", "de_CH.UTF-8", "it_IT", "de-CH"},
      {nullptr, nullptr, "de_AT.UTF-8", "de-AT"},
      {nullptr, nullptr, nullptr, "en"},
  };
  for (const Case& c : cases) {
    // The three guards live for one pass of the loop, so each row is read with its own set of
    // variables.
    ScopedEnvironmentVariable all("LC_ALL", c.all);
    ScopedEnvironmentVariable messages("LC_MESSAGES", c.messages);
    ScopedEnvironmentVariable lang("LANG", c.lang);
    EXPECT_EQ(UiCulture::FromLocaleEnvironment(), c.culture) << c.culture;
  }
}

TEST(UiCultureTest, AGermanLocaleReachesTheGermanTexts) {
  ScopedEnvironmentVariable all("LC_ALL", "de_DE.UTF-8");
  const std::string saved = UiCulture::Default();
  // The default is read from the environment once and then kept, so changing LC_ALL is not enough;
  // the new value has to be installed explicitly.
  UiCulture::SetDefault(UiCulture::FromLocaleEnvironment());
  EXPECT_EQ(ComResources::ConnectionNotCreated(),
            "Für die Sitzungsanforderung konnte keine Verbindung erstellt werden.");
  UiCulture::SetDefault(saved);
}

}  // namespace
}  // namespace tarvex::foundation
