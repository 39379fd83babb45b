#pragma once

// Values that the store tests write from one process and check from another: each round writes a text and a
// list whose parts all repeat the round number, so a value made of two rounds shows up as torn.
#include <string>

#include "platform/appgroup/app_group_defaults.h"

namespace tarvex::platform::peer_values {

inline std::string TextOf(int round) {
  const std::string number = std::to_string(round);
  std::string text = number + "|";
  // Lengths vary from round to round so a torn write cannot keep the shape by chance.
  for (int i = 0; i < 50 + (round * 37) % 400; ++i) text += number;
  return text + "|" + number;
}

inline void WriteRound(AppGroupDefaults& store, int round) {
  store.Set("peer.text", TextOf(round));
  const std::string number = std::to_string(round);
  store.Set("peer.list",
            DefaultsTextMapList{{{"round", number}, {"text", TextOf(round)}}, {{"round", number}}});
}

inline bool CheckText(const std::string& text, std::string& problem) {
  const size_t bar = text.find('|');
  if (bar == std::string::npos) {
    problem = "text without round: " + text.substr(0, 40);
    return false;
  }
  const int round = std::stoi(text.substr(0, bar));
  if (text != TextOf(round)) {
    problem = "torn text in round " + std::to_string(round);
    return false;
  }
  return true;
}

// True when both keys are missing or hold whole values.
inline bool CheckRound(AppGroupDefaults& store, std::string& problem) {
  if (const auto value = store.Get("peer.text")) {
    if (!CheckText(std::get<std::string>(*value), problem)) return false;
  }
  if (const auto value = store.Get("peer.list")) {
    const auto& list = std::get<DefaultsTextMapList>(*value);
    if (list.size() != 2 || !list[0].at("round") || list[0].at("round") != list[1].at("round") ||
        !list[0].at("text") || list[0].at("text") != TextOf(std::stoi(*list[0].at("round")))) {
      problem = "torn list";
      return false;
    }
  }
  return true;
}

}  // namespace tarvex::platform::peer_values
