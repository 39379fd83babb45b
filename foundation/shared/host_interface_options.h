#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarvex::foundation {

// The three option kinds of the host; the host components give the values their meaning.
enum class HostOptionMode1 : int32_t {};
enum class HostOptionMode2 : int32_t {};
enum class HostOptionMode3 : int32_t {};

// The host's shared options record, read by every component through HostInterfaceOptions::Instance().
// Components that own a configuration copy it in before the host components that read it start. The values
// themselves are plain fields without a lock.
class HostInterfaceOptions {
 public:
  static constexpr const char* kDefaultText1 = "Default";

  // Every value at its default; Mode2 and Mode3 from the arguments.
  HostInterfaceOptions(HostOptionMode2 mode2, HostOptionMode3 mode3);

  // The process-wide record, created on first use with Mode2 = 1 and Mode3 = 0. One instance at a time;
  // creation is serialised.
  static std::shared_ptr<HostInterfaceOptions> Instance();
  // Forgets the instance; the next Instance() creates a new one.
  static void ResetInstance();

  // Copies all 17 values (references are shared).
  void CopyFrom(const HostInterfaceOptions& other);
  // All 17 values in one text.
  std::string Describe() const;
  // One entry per value that differs from its default, in table order: Mode1, Text2..Text8, Flag3, Text9.
  std::vector<std::string> NonDefaultOptions() const;

  bool Flag1() const { return flag1_; }
  void SetFlag1(bool value) { flag1_ = value; }
  const std::optional<std::string>& Text1() const { return text1_; }
  void SetText1(std::optional<std::string> value) { text1_ = std::move(value); }
  bool Flag2() const { return flag2_; }
  void SetFlag2(bool value) { flag2_ = value; }
  HostOptionMode1 Mode1() const { return mode1_; }
  void SetMode1(HostOptionMode1 value) { mode1_ = value; }
  HostOptionMode2 Mode2() const { return mode2_; }
  void SetMode2(HostOptionMode2 value) { mode2_ = value; }
  HostOptionMode3 Mode3() const { return mode3_; }
  void SetMode3(HostOptionMode3 value) { mode3_ = value; }
  const std::optional<std::string>& Text2() const { return text2_; }
  void SetText2(std::optional<std::string> value) { text2_ = std::move(value); }
  const std::optional<std::string>& Text3() const { return text3_; }
  void SetText3(std::optional<std::string> value) { text3_ = std::move(value); }
  const std::optional<std::string>& Text4() const { return text4_; }
  void SetText4(std::optional<std::string> value) { text4_ = std::move(value); }
  const std::optional<std::string>& Text5() const { return text5_; }
  void SetText5(std::optional<std::string> value) { text5_ = std::move(value); }
  const std::optional<std::string>& Text6() const { return text6_; }
  void SetText6(std::optional<std::string> value) { text6_ = std::move(value); }
  const std::optional<std::string>& Text7() const { return text7_; }
  void SetText7(std::optional<std::string> value) { text7_ = std::move(value); }
  const std::optional<std::string>& Text8() const { return text8_; }
  void SetText8(std::optional<std::string> value) { text8_ = std::move(value); }
  bool Flag3() const { return flag3_; }
  void SetFlag3(bool value) { flag3_ = value; }
  const std::optional<std::string>& Text9() const { return text9_; }
  void SetText9(std::optional<std::string> value) { text9_ = std::move(value); }
  const std::shared_ptr<void>& Value1() const { return value1_; }
  void SetValue1(std::shared_ptr<void> value) { value1_ = std::move(value); }
  const std::shared_ptr<void>& Value2() const { return value2_; }
  void SetValue2(std::shared_ptr<void> value) { value2_ = std::move(value); }

 private:
  bool flag1_ = false;
  std::optional<std::string> text1_ = std::string(kDefaultText1);
  bool flag2_ = false;
  HostOptionMode1 mode1_{0};
  HostOptionMode2 mode2_{0};
  HostOptionMode3 mode3_{0};
  std::optional<std::string> text2_;
  std::optional<std::string> text3_;
  std::optional<std::string> text4_;
  std::optional<std::string> text5_;
  std::optional<std::string> text6_;
  std::optional<std::string> text7_;
  std::optional<std::string> text8_;
  bool flag3_ = false;
  std::optional<std::string> text9_;
  std::shared_ptr<void> value1_;
  std::shared_ptr<void> value2_;
};

}  // namespace tarvex::foundation
