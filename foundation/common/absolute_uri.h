#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tarvex::foundation {

// A text that is not an absolute URI.
class UriFormatError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// An absolute URI split into its parts (RFC 3986): scheme ":" ["//" authority] path ["?" query]
// ["#" fragment], authority = [userinfo "@"] host [":" port]. Scheme and host are kept in lower case; an IPv6
// host keeps its brackets. Texts with white space or control characters are refused.
class AbsoluteUri {
 public:
  // Throws UriFormatError for a text that is not an absolute URI, for a port that is not a number up to
  // 65535, and for an http, https, ws or wss URI without a host.
  static AbsoluteUri Parse(std::string_view text);
  static std::optional<AbsoluteUri> TryParse(std::string_view text);

  const std::string& Scheme() const { return scheme_; }
  const std::string& UserInfo() const { return userInfo_; }
  const std::string& Host() const { return host_; }
  // The host without the brackets of an IPv6 literal.
  std::string HostName() const;
  bool HasAuthority() const { return hasAuthority_; }
  // The port written in the URI, if any.
  std::optional<int32_t> ExplicitPort() const { return port_; }
  // The written port, else the scheme's default (80 http/ws, 443 https/wss, 21 ftp), else -1.
  int32_t Port() const;
  const std::string& Path() const { return path_; }
  const std::optional<std::string>& Query() const { return query_; }
  const std::optional<std::string>& Fragment() const { return fragment_; }

  static int32_t DefaultPort(std::string_view scheme);

  // The URI as text, rebuilt from its parts.
  std::string ToString() const;

  // Equality as URIs: scheme, host, effective port, path (an empty path counts as "/" when there is an
  // authority) and query; user information and fragment take no part.
  bool SameResource(const AbsoluteUri& other) const;

 private:
  std::string scheme_;
  std::string userInfo_;
  std::string host_;
  bool hasAuthority_ = false;
  std::optional<int32_t> port_;
  std::string path_;
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
};

}  // namespace tarvex::foundation
