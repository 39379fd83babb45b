/*
 * Converts times and byte arrays to and from their text forms. Times are passed straight to
 * TimeValue, while bytes go through OpenSSL's block functions, with length and alphabet checks
 * around them. Empty input gives empty output in both directions without calling OpenSSL.
 */
#include "settings/json_text_codec.h"

#include <openssl/evp.h>

#include <limits>
#include <stdexcept>

namespace tarvex::settings {
namespace {

bool IsBase64Character(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

}  // namespace

std::string JsonTextCodec::FormatDateTime(foundation::TimeValue value) {
  return value.ToIsoText();
}

foundation::TimeValue JsonTextCodec::ParseDateTime(std::string_view text) {
  return foundation::TimeValue::ParseIsoText(text);
}

std::string JsonTextCodec::BytesToText(std::span<const uint8_t> bytes) {
  if (bytes.empty()) return {};
  // OpenSSL takes and returns int lengths. The largest size allowed, 1610612730 bytes, gives
  // 2147483640 characters, which still fits.
  if (bytes.size() > static_cast<size_t>(std::numeric_limits<int>::max() / 4 * 3 - 3))
    throw std::length_error("byte array too long for its text form");
  // Four characters for each started group of three bytes, plus one for the NUL that
  // EVP_EncodeBlock appends: 2 bytes need 5, and the resize below leaves 4.
  std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), bytes.data(),
                                      static_cast<int>(bytes.size()));
  text.resize(static_cast<size_t>(written));
  return text;
}

std::vector<uint8_t> JsonTextCodec::TextToBytes(std::string_view text) {
  // OpenSSL's decoder skips white space and accepts '=' inside; only the strict padded form is ours.
  auto fail = [] { throw std::invalid_argument("not a base64 text"); };
  if (text.size() % 4 != 0 || text.size() > static_cast<size_t>(std::numeric_limits<int>::max())) fail();
  size_t padding = 0;
  // Reading the second last character is in range, because a non-empty text has at least 4 here.
  if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
  for (size_t i = 0; i < text.size() - padding; ++i) {
    if (!IsBase64Character(text[i])) fail();
  }
  if (text.empty()) return {};
  std::vector<uint8_t> bytes(text.size() / 4 * 3);
  const int decoded = EVP_DecodeBlock(bytes.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                      static_cast<int>(text.size()));
  if (decoded < 0) fail();
  // The decoder counts padding as zero bytes: "AA==" decodes to 3 bytes, and removing the 2 padded
  // ones leaves 1.
  bytes.resize(static_cast<size_t>(decoded) - padding);
  return bytes;
}

}  // namespace tarvex::settings
