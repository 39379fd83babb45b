/*
 * Holds the process-wide options record and turns the values of a record into text. Instance and
 * ResetInstance work on one slot under its mutex, which guards the pointer but not the fields of
 * the record behind it. Describe writes all values, while NonDefaultOptions picks out a fixed
 * subset.
 */
#include "foundation/shared/host_interface_options.h"

#include <mutex>

#include "foundation/logging/log_argument.h"

namespace tarvex::foundation {
namespace {

struct InstanceSlot {
  std::mutex mutex;
  std::shared_ptr<HostInterfaceOptions> instance;
};

// The static inside the function is built on the first call, so the slot is ready even if another
// static initializer asks for the record.
InstanceSlot& Slot() {
  static InstanceSlot slot;
  return slot;
}

// The view borrows the characters of the option, so it must not outlive that text. A missing text
// and an empty one look the same in the result.
std::string_view TextOf(const std::optional<std::string>& text) {
  return text ? std::string_view(*text) : "";
}
bool NotEmpty(const std::optional<std::string>& text) {
  return text && !text->empty();
}
const char* BoolText(bool value) {
  return value ? "True" : "False";
}
// A void pointer has no type to print, so the text tells only whether a reference is present.
const char* ReferenceText(const std::shared_ptr<void>& value) {
  return value ? "(set)" : "";
}

}  // namespace

HostInterfaceOptions::HostInterfaceOptions(HostOptionMode2 mode2, HostOptionMode3 mode3)
    : mode2_(mode2), mode3_(mode3) {}

std::shared_ptr<HostInterfaceOptions> HostInterfaceOptions::Instance() {
  InstanceSlot& slot = Slot();
  std::lock_guard lock(slot.mutex);
  // Checked and filled under the lock, so two threads asking first at the same time get the same
  // record.
  if (!slot.instance) {
    slot.instance = std::make_shared<HostInterfaceOptions>(HostOptionMode2{1}, HostOptionMode3{0});
  }
  return slot.instance;
}

void HostInterfaceOptions::ResetInstance() {
  InstanceSlot& slot = Slot();
  std::lock_guard lock(slot.mutex);
  // Drops only the slot's reference. Callers that still hold the old pointer keep a valid record,
  // but it is no longer the one Instance returns.
  slot.instance.reset();
}

// Copies member by member, so a field added to the class must be added here and in Describe as
// well.
void HostInterfaceOptions::CopyFrom(const HostInterfaceOptions& other) {
  if (&other == this) return;
  flag1_ = other.flag1_;
  text1_ = other.text1_;
  flag2_ = other.flag2_;
  mode1_ = other.mode1_;
  mode2_ = other.mode2_;
  mode3_ = other.mode3_;
  text2_ = other.text2_;
  text3_ = other.text3_;
  text4_ = other.text4_;
  text5_ = other.text5_;
  text6_ = other.text6_;
  text7_ = other.text7_;
  text8_ = other.text8_;
  flag3_ = other.flag3_;
  text9_ = other.text9_;
  value1_ = other.value1_;
  value2_ = other.value2_;
}

std::string HostInterfaceOptions::Describe() const {
  // The position in this array is the placeholder number in the format text: flag1_ fills {0} and
  // value2_ fills {16}. Inserting an entry shifts the numbers after it.
  const LogArgument args[] = {
      LogArgument(BoolText(flag1_)),
      LogArgument(TextOf(text1_)),
      LogArgument(BoolText(flag2_)),
      LogArgument(mode1_),
      LogArgument(mode2_),
      LogArgument(mode3_),
      LogArgument(TextOf(text2_)),
      LogArgument(TextOf(text3_)),
      LogArgument(TextOf(text4_)),
      LogArgument(TextOf(text5_)),
      LogArgument(TextOf(text6_)),
      LogArgument(TextOf(text7_)),
      LogArgument(TextOf(text8_)),
      LogArgument(BoolText(flag3_)),
      LogArgument(TextOf(text9_)),
      LogArgument(ReferenceText(value1_)),
      LogArgument(ReferenceText(value2_)),
  };
  return FormatLogText(
      "Flag1={0} Text1={1} Flag2={2} Mode1={3} Mode2={4} Mode3={5} Text2={6} Text3={7} Text4={8} Text5={9} "
      "Text6={10} Text7={11} Text8={12} Flag3={13} Text9={14} Value1={15} Value2={16}",
      args);
}

// Flag1, Flag2, Text1, Mode2, Mode3 and the two references are not listed here, even when they
// were changed.
std::vector<std::string> HostInterfaceOptions::NonDefaultOptions() const {
  std::vector<std::string> entries;
  if (mode1_ != HostOptionMode1{0})
    entries.push_back("Mode1=" + std::to_string(static_cast<int32_t>(mode1_)));
  const std::pair<const char*, const std::optional<std::string>*> texts[] = {
      {"Text2=", &text2_}, {"Text3=", &text3_}, {"Text4=", &text4_}, {"Text5=", &text5_},
      {"Text6=", &text6_}, {"Text7=", &text7_}, {"Text8=", &text8_},
  };
  for (const auto& [name, text] : texts) {
    // An empty text counts as not set, so "" adds nothing while "five" in text5_ adds
    // "Text5=five". The first star reaches the optional, the second its string.
    if (NotEmpty(*text)) entries.push_back(name + **text);
  }
  if (flag3_) entries.push_back("Flag3");
  if (NotEmpty(text9_)) entries.push_back("Text9=" + *text9_);
  return entries;
}

}  // namespace tarvex::foundation
