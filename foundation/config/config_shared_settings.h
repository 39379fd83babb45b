#pragma once

namespace tarvex::foundation {

// The process's shared settings object kept by Config. The settings layer gives the three flags their
// meaning; Config creates one with all three set when none was installed.
class ConfigSharedSettings {
 public:
  ConfigSharedSettings(bool first, bool second, bool third) : first_(first), second_(second), third_(third) {}
  virtual ~ConfigSharedSettings() = default;

  bool First() const { return first_; }
  bool Second() const { return second_; }
  bool Third() const { return third_; }

 private:
  bool first_;
  bool second_;
  bool third_;
};

}  // namespace tarvex::foundation
