#include "foundation/logging/log_source.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>

namespace tarvex::foundation {
namespace {

constexpr std::string_view kNoOwnerType = "<none>";
// Between the tag and the text. Tags, named or made from the owner, come without it: it is added in one place.
constexpr std::string_view kTagSeparator = ": ";

// Short (unqualified) type name, without template arguments' namespaces trimmed: enough to tell owners apart.
std::string ShortTypeName(const std::type_info& type) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> demangled(
      abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
  std::string name = (status == 0 && demangled) ? demangled.get() : type.name();
  const size_t templateStart = name.find('<');
  const size_t lastColon = name.rfind("::", templateStart);
  if (lastColon != std::string::npos) name.erase(0, lastColon + 2);
  return name;
}

int32_t OwnerHash(const void* owner) {
  const auto bits = reinterpret_cast<uintptr_t>(owner);
  return static_cast<int32_t>(((bits >> 4) ^ (bits >> 32)) & 0x7FFFFFFF);
}

}  // namespace

LogSource::LogSource(const LogComponent& component, const void* owner, const std::type_info* ownerType)
    : component_(&component), owner_(owner), ownerType_(owner ? ownerType : nullptr) {}

LogSource::LogSource(const LogComponent& component, std::string tag)
    : component_(&component), tag_(std::move(tag)), hasExplicitTag_(true) {}

std::string LogSource::Tag() const {
  std::string tag;
  if (hasExplicitTag_) {
    tag = tag_;
  } else {
    tag = ownerType_ ? ShortTypeName(*ownerType_) : std::string(kNoOwnerType);
    tag += '#';
    tag += std::to_string(owner_ ? OwnerHash(owner_) : 0);
  }
  // The one place the separator is added, so no owner's tag runs into its text.
  if (!tag.empty()) tag += kTagSeparator;
  return tag;
}

void LogSource::SetTag(std::string tag) {
  tag_ = std::move(tag);
  hasExplicitTag_ = true;
}

void LogSource::EmitTagged(LogLevel level, std::string_view format, LogArguments args) const noexcept {
  try {
    const std::string tag = Tag();
    component_->Emit(level, tag, format, args);
  } catch (...) {
  }
}

}  // namespace tarvex::foundation
