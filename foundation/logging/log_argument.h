#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

namespace tarvex::foundation {

// One argument of a log line. It holds its value by copy, or a view for texts: a line is handed to the sink
// within the logging call, so the viewed text outlives every use. Building one never allocates.
class LogArgument {
 public:
  enum class Kind : uint8_t { kSigned, kUnsigned, kDouble, kBool, kText, kPointer, kNull };

  LogArgument() : kind_(Kind::kNull) {}
  LogArgument(bool v) : kind_(Kind::kBool) { value_.u = v ? 1 : 0; }
  LogArgument(double v) : kind_(Kind::kDouble) { value_.d = v; }
  LogArgument(float v) : LogArgument(static_cast<double>(v)) {}
  LogArgument(const char* v) : kind_(v ? Kind::kText : Kind::kNull), text_(v ? std::string_view(v) : "") {}
  LogArgument(std::string_view v) : kind_(Kind::kText), text_(v) {}
  LogArgument(const std::string& v) : kind_(Kind::kText), text_(v) {}
  LogArgument(std::nullptr_t) : kind_(Kind::kNull) {}

  template <class T>
  requires(std::is_integral_v<T> && !std::is_same_v<T, bool>) LogArgument(T v) {
    if constexpr (std::is_signed_v<T>) {
      kind_ = Kind::kSigned;
      value_.i = static_cast<int64_t>(v);
    } else {
      kind_ = Kind::kUnsigned;
      value_.u = static_cast<uint64_t>(v);
    }
  }

  template <class T>
  requires std::is_enum_v<T> LogArgument(T v) : LogArgument(static_cast<std::underlying_type_t<T>>(v)) {}

  template <class T>
  requires(!std::is_same_v<std::remove_cv_t<T>, char>) LogArgument(const T* p)
      : kind_(p ? Kind::kPointer : Kind::kNull) {
    value_.u = reinterpret_cast<uintptr_t>(p);
  }

  Kind kind() const { return kind_; }
  int64_t AsSigned() const { return value_.i; }
  uint64_t AsUnsigned() const { return value_.u; }
  double AsDouble() const { return value_.d; }
  std::string_view AsText() const { return text_; }

  // Appends the value rendered through a format spec: "" (general), "X"/"x" with an optional width
  // (hexadecimal, zero-padded; negative integers in two's complement of 32 or 64 bits), "D"/"d" with an
  // optional width. Returns false when the spec does not apply to this value.
  bool AppendTo(std::string& out, std::string_view spec) const;

 private:
  Kind kind_ = Kind::kNull;
  union {
    int64_t i;
    uint64_t u;
    double d;
  } value_{};
  std::string_view text_;
};

using LogArguments = std::span<const LogArgument>;

// Renders a composite format: {N}, {N:spec} and {N,width}/{N,width:spec} placeholders, "{{" and "}}" for
// braces. A format that does not match its arguments (bad placeholder, index out of range, unsupported spec)
// comes back as its raw text, so a logging call never fails on it.
std::string FormatLogText(std::string_view format, LogArguments args);

}  // namespace tarvex::foundation
