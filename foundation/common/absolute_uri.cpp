/*
 * Splits a text into the parts of an absolute URI, rebuilds the text from them and compares two
 * URIs. Parse works by narrowing one view: the scheme comes off the front, then the fragment and
 * the query off the back, then the authority, and what is left is the path. Scheme and host are
 * lowered before they are stored, and the default-port lookup, the host requirement and the
 * comparison rely on that. Refusals are thrown as UriFormatError, which TryParse turns into an
 * empty optional.
 */
#include "foundation/common/absolute_uri.h"

#include "foundation/common/ascii_case.h"

namespace tarvex::foundation {
namespace {

bool IsAlpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}
bool NeedsHost(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss";
}

}  // namespace

// Expects the scheme in lower case, as Parse stores it: "HTTP" would give -1.
int32_t AbsoluteUri::DefaultPort(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return -1;
}

std::optional<AbsoluteUri> AbsoluteUri::TryParse(std::string_view text) {
  try {
    return Parse(text);
  } catch (const UriFormatError&) {
    return std::nullopt;
  }
}

AbsoluteUri AbsoluteUri::Parse(std::string_view text) {
  for (const char c : text) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed and would be
    // refused as control characters.
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) throw UriFormatError("URI holds white space");
  }
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0 || !IsAlpha(text[0])) {
    throw UriFormatError("URI has no scheme");
  }
  for (size_t i = 1; i < colon; ++i) {
    const char c = text[i];
    if (!IsAlpha(c) && !IsDigit(c) && c != '+' && c != '-' && c != '.')
      throw UriFormatError("bad URI scheme");
  }
  AbsoluteUri uri;
  uri.scheme_ = AsciiLowerText(text.substr(0, colon));
  std::string_view rest = text.substr(colon + 1);

  // The fragment is cut first because it may hold a '?': in "x:a#b?c" the fragment is "b?c" and
  // there is no query.
  if (const size_t hash = rest.find('#'); hash != std::string_view::npos) {
    uri.fragment_ = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  if (const size_t question = rest.find('?'); question != std::string_view::npos) {
    uri.query_ = std::string(rest.substr(question + 1));
    rest = rest.substr(0, question);
  }
  if (rest.substr(0, 2) == "//") {
    uri.hasAuthority_ = true;
    rest.remove_prefix(2);
    const size_t slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    // The last '@' ends the user information, so "u@v@h" gives "u@v" and the host "h".
    if (const size_t at = authority.rfind('@'); at != std::string_view::npos) {
      uri.userInfo_ = std::string(authority.substr(0, at));
      authority.remove_prefix(at + 1);
    }
    std::string_view portText;
    bool hasPort = false;
    // Colons inside the brackets belong to the address, so a port is looked for only after the
    // ']'.
    if (!authority.empty() && authority.front() == '[') {
      const size_t close = authority.find(']');
      if (close == std::string_view::npos) throw UriFormatError("unclosed IPv6 host");
      const std::string_view inner = authority.substr(1, close - 1);
      if (inner.empty()) throw UriFormatError("empty IPv6 host");
      for (const char c : inner) {
        if (!(IsDigit(c) || (AsciiLower(c) >= 'a' && AsciiLower(c) <= 'f') || c == ':' || c == '.' ||
              c == '%' || IsAlpha(c) || c == '-' || c == '_' || c == '~')) {
          throw UriFormatError("bad IPv6 host");
        }
      }
      uri.host_ = AsciiLowerText(authority.substr(0, close + 1));
      const std::string_view after = authority.substr(close + 1);
      if (!after.empty()) {
        if (after.front() != ':') throw UriFormatError("text after IPv6 host");
        hasPort = true;
        portText = after.substr(1);
      }
    } else {
      // For "a:b:c" this takes "c" as the port text and leaves "a:b", which the loop below refuses
      // for its colon.
      const size_t portColon = authority.rfind(':');
      if (portColon != std::string_view::npos) {
        hasPort = true;
        portText = authority.substr(portColon + 1);
        authority = authority.substr(0, portColon);
      }
      for (const char c : authority) {
        if (c == '[' || c == ']' || c == ':') throw UriFormatError("bad URI host");
      }
      uri.host_ = AsciiLowerText(authority);
    }
    // A bare colon, as in "host:", leaves the port unset, so Port falls back to the default and
    // ToString drops the colon.
    if (hasPort && !portText.empty()) {
      // Five digits reach at most 99999, so the sum below cannot overflow; 65536 passes here and
      // fails the range check.
      if (portText.size() > 5) throw UriFormatError("bad URI port");
      int32_t port = 0;
      for (const char c : portText) {
        if (!IsDigit(c)) throw UriFormatError("bad URI port");
        port = port * 10 + (c - '0');
      }
      if (port > 65535) throw UriFormatError("bad URI port");
      uri.port_ = port;
    }
  }
  uri.path_ = std::string(rest);
  if (NeedsHost(uri.scheme_) && uri.host_.empty()) throw UriFormatError("URI has no host");
  return uri;
}

std::string AbsoluteUri::HostName() const {
  if (host_.size() >= 2 && host_.front() == '[') return host_.substr(1, host_.size() - 2);
  return host_;
}

int32_t AbsoluteUri::Port() const {
  return port_ ? *port_ : DefaultPort(scheme_);
}

std::string AbsoluteUri::ToString() const {
  std::string text = scheme_ + ":";
  if (hasAuthority_) {
    text += "//";
    if (!userInfo_.empty()) text += userInfo_ + "@";
    text += host_;
    if (port_) text += ":" + std::to_string(*port_);
  }
  text += path_;
  if (query_) text += "?" + *query_;
  if (fragment_) text += "#" + *fragment_;
  return text;
}

bool AbsoluteUri::SameResource(const AbsoluteUri& other) const {
  const auto effectivePath = [](const AbsoluteUri& uri) {
    return uri.hasAuthority_ && uri.path_.empty() ? std::string("/") : uri.path_;
  };
  return scheme_ == other.scheme_ && hasAuthority_ == other.hasAuthority_ && host_ == other.host_ &&
         Port() == other.Port() && effectivePath(*this) == effectivePath(other) && query_ == other.query_;
}

}  // namespace tarvex::foundation
