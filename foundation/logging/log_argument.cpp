/*
 * Turns a composite format and its arguments into text. FormatLogText walks the format once,
 * copying plain characters and handing each placeholder's argument to AppendTo, which picks a
 * rendering from the argument's kind and the spec. A mismatch abandons the partial output and
 * returns the format as written. Rendered arguments go only to the output and are not scanned
 * again, so braces inside a text argument stay literal.
 */
#include "foundation/logging/log_argument.h"

#include <charconv>
#include <cstdio>

namespace tarvex::foundation {
namespace {

// Reads what follows the spec letter as a minimum digit count; nothing there means 0, no padding.
// The end-pointer check turns down trailing characters, so "X8z" fails, and the 0 to 64 range
// bounds the padding one spec can add.
bool ParseWidth(std::string_view digits, int& width) {
  width = 0;
  if (digits.empty()) return true;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), width);
  return ec == std::errc() && ptr == digits.data() + digits.size() && width >= 0 && width <= 64;
}

// The sign goes before the padding and does not count towards the width: -42 with D4 gives
// "-0042".
void AppendPadded(std::string& out, std::string_view digits, int width, char pad, bool negative) {
  if (negative) out.push_back('-');
  for (int i = static_cast<int>(digits.size()); i < width; ++i) out.push_back(pad);
  out.append(digits);
}

}  // namespace

bool LogArgument::AppendTo(std::string& out, std::string_view spec) const {
  char buffer[32];
  if (spec.empty()) {
    switch (kind_) {
      case Kind::kSigned: {
        auto r = std::to_chars(buffer, buffer + sizeof buffer, value_.i);
        out.append(buffer, r.ptr);
        return true;
      }
      case Kind::kUnsigned: {
        auto r = std::to_chars(buffer, buffer + sizeof buffer, value_.u);
        out.append(buffer, r.ptr);
        return true;
      }
      case Kind::kDouble: {
        int n = std::snprintf(buffer, sizeof buffer, "%g", value_.d);
        out.append(buffer, n > 0 ? static_cast<size_t>(n) : 0);
        return true;
      }
      case Kind::kBool:
        out.append(value_.u ? "True" : "False");
        return true;
      case Kind::kText:
        out.append(text_);
        return true;
      case Kind::kPointer: {
        int n = std::snprintf(buffer, sizeof buffer, "0x%llx", static_cast<unsigned long long>(value_.u));
        out.append(buffer, n > 0 ? static_cast<size_t>(n) : 0);
        return true;
      }
      case Kind::kNull:
        return true;
    }
    return false;
  }

  const char type = spec.front();
  int width = 0;
  if (!ParseWidth(spec.substr(1), width)) return false;
  // Every refusal in this function comes before the first append, so a false return leaves out
  // unchanged.
  if (kind_ != Kind::kSigned && kind_ != Kind::kUnsigned && kind_ != Kind::kPointer) return false;

  if (type == 'X' || type == 'x') {
    // An int32_t of 0xC004C060 is held sign-extended as 0xFFFFFFFFC004C060, and the cast below
    // cuts it back to C004C060. Values below INT32_MIN keep all 64 bits.
    uint64_t bits = value_.u;
    // Negative 32-bit values render as their 32-bit pattern, as result codes are read by people.
    if (kind_ == Kind::kSigned && value_.i < 0 && value_.i >= INT32_MIN)
      bits = static_cast<uint32_t>(value_.i);
    auto r = std::to_chars(buffer, buffer + sizeof buffer, bits, 16);
    std::string_view digits(buffer, static_cast<size_t>(r.ptr - buffer));
    if (type == 'X') {
      // std::to_chars writes lowercase hex letters. The digits view looks into this same buffer,
      // so it sees the change.
      for (char* p = buffer; p != r.ptr; ++p)
        if (*p >= 'a' && *p <= 'f') *p = static_cast<char>(*p - 'a' + 'A');
    }
    AppendPadded(out, digits, width, '0', false);
    return true;
  }
  if (type == 'D' || type == 'd') {
    const bool negative = kind_ == Kind::kSigned && value_.i < 0;
    // Unsigned subtraction keeps INT64_MIN well defined: negating it as signed would overflow,
    // while here it yields 9223372036854775808.
    const uint64_t magnitude =
        negative ? static_cast<uint64_t>(0) - static_cast<uint64_t>(value_.i) : value_.u;
    auto r = std::to_chars(buffer, buffer + sizeof buffer, magnitude);
    AppendPadded(out, std::string_view(buffer, static_cast<size_t>(r.ptr - buffer)), width, '0', negative);
    return true;
  }
  return false;
}

std::string FormatLogText(std::string_view format, LogArguments args) {
  std::string out;
  out.reserve(format.size() + 16 * args.size());
  size_t i = 0;
  while (i < format.size()) {
    const char c = format[i];
    if (c == '}') {
      if (i + 1 < format.size() && format[i + 1] == '}') {
        out.push_back('}');
        i += 2;
        continue;
      }
      return std::string(format);
    }
    if (c != '{') {
      out.push_back(c);
      ++i;
      continue;
    }
    if (i + 1 < format.size() && format[i + 1] == '{') {
      out.push_back('{');
      i += 2;
      continue;
    }
    const size_t close = format.find('}', i + 1);
    if (close == std::string_view::npos) return std::string(format);
    // For "{0,5:X8}" the body is "0,5:X8". Splitting at the colon first leaves spec "X8" and body
    // "0,5", and the comma then separates index 0 from alignment 5. In the other order, a comma
    // inside a spec would be taken for an alignment.
    std::string_view body = format.substr(i + 1, close - i - 1);
    std::string_view spec;
    if (size_t colon = body.find(':'); colon != std::string_view::npos) {
      spec = body.substr(colon + 1);
      body = body.substr(0, colon);
    }
    int alignment = 0;
    if (size_t comma = body.find(','); comma != std::string_view::npos) {
      std::string_view alignText = body.substr(comma + 1);
      body = body.substr(0, comma);
      while (!alignText.empty() && alignText.front() == ' ') alignText.remove_prefix(1);
      auto [p, ec] = std::from_chars(alignText.data(), alignText.data() + alignText.size(), alignment);
      if (ec != std::errc() || p != alignText.data() + alignText.size() || alignment > 256 ||
          alignment < -256)
        return std::string(format);
    }
    size_t index = 0;
    auto [p, ec] = std::from_chars(body.data(), body.data() + body.size(), index);
    if (body.empty() || ec != std::errc() || p != body.data() + body.size() || index >= args.size())
      return std::string(format);
    // Padding is worked out after rendering, from the bytes just added. With "[{0,5}]" and 12,
    // start is 1 and written is 2, so three spaces go in at position 1; a negative alignment
    // appends them instead.
    const size_t start = out.size();
    if (!args[index].AppendTo(out, spec)) return std::string(format);
    const size_t written = out.size() - start;
    const size_t want = static_cast<size_t>(alignment < 0 ? -alignment : alignment);
    if (written < want) {
      if (alignment > 0)
        out.insert(start, want - written, ' ');
      else
        out.append(want - written, ' ');
    }
    i = close + 1;
  }
  return out;
}

}  // namespace tarvex::foundation
