#pragma once

namespace tarvex::app::start_sharing_texts {

// The start page's fixed texts that are not words (the page's own words are UiTexts).
inline constexpr const char* kPortSeparator = ":";
inline constexpr const char* kMenuPage = "MenuPage";

}  // namespace tarvex::app::start_sharing_texts
