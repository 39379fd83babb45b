// A second process for the app-group store tests: opens the same suite and writes, reads or checks values.
//   peer FOLDER SUITE get KEY            prints the text under KEY, or "<none>"
//   peer FOLDER SUITE write COUNT        writes COUNT consistent values, about 2 ms apart
//   peer FOLDER SUITE read COUNT         reads COUNT times and checks every value it sees is whole
// Exit status 0 on success; 1 with a message on stderr on any failure or torn value.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <thread>

#include "platform/appgroup/app_group_defaults.h"
#include "platform/appgroup/app_group_peer_values.h"

using tarvex::platform::AppGroupDefaults;

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: peer FOLDER SUITE MODE ARG\n");
    return 2;
  }
  try {
    auto store = AppGroupDefaults::Open(argv[1], argv[2]);
    const std::string mode = argv[3];
    if (mode == "get") {
      const auto value = store->Get(argv[4]);
      if (!value) {
        std::printf("<none>");
      } else {
        const std::string& text = std::get<std::string>(*value);
        std::fwrite(text.data(), 1, text.size(), stdout);
      }
      return 0;
    }
    const int count = std::atoi(argv[4]);
    for (int i = 1; i <= count; ++i) {
      if (mode == "write") {
        tarvex::platform::peer_values::WriteRound(*store, i);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      } else {
        std::string problem;
        if (!tarvex::platform::peer_values::CheckRound(*store, problem)) {
          std::fprintf(stderr, "read %d: %s\n", i, problem.c_str());
          return 1;
        }
      }
    }
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "peer failed: %s\n", e.what());
    return 1;
  }
}
