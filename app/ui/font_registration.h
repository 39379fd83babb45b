#pragma once

#include <filesystem>
#include <string>

namespace tarvex::app {

// One font file the UI registers at start, and the alias the styles name it by.
struct FontRegistration {
  std::filesystem::path File;
  std::string Alias;
};

}  // namespace tarvex::app
