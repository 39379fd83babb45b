#pragma once

#include <exception>
#include <memory>
#include <optional>
#include <string>

namespace tarvex::foundation {

// Settings taken from the application bundle's information (also the info record the app and the extension
// share): two URL texts, two flags and an error that a user may attach.
class BundleSettings {
 public:
  BundleSettings() = default;

  const std::optional<std::string>& FirstUrl() const { return firstUrl_; }
  void SetFirstUrl(std::optional<std::string> value) { firstUrl_ = std::move(value); }
  const std::optional<std::string>& SecondUrl() const { return secondUrl_; }
  void SetSecondUrl(std::optional<std::string> value) { secondUrl_ = std::move(value); }
  const std::exception_ptr& Error() const { return error_; }
  void SetError(std::exception_ptr error) { error_ = std::move(error); }
  bool FirstFlag() const { return firstFlag_; }
  void SetFirstFlag(bool value) { firstFlag_ = value; }
  bool SecondFlag() const { return secondFlag_; }
  void SetSecondFlag(bool value) { secondFlag_ = value; }

  // False when either URL text is missing or empty; otherwise whether both, read as absolute URIs, name the
  // same resource (AbsoluteUri::SameResource). Throws UriFormatError when a text is not an absolute URI.
  bool UrlsMatch() const;

  // Equal URL texts (exact) and flags; the error takes no part.
  friend bool operator==(const BundleSettings& a, const BundleSettings& b) {
    return a.firstUrl_ == b.firstUrl_ && a.secondUrl_ == b.secondUrl_ && a.firstFlag_ == b.firstFlag_ &&
           a.secondFlag_ == b.secondFlag_;
  }

 private:
  std::optional<std::string> firstUrl_;
  std::optional<std::string> secondUrl_;
  std::exception_ptr error_;
  bool firstFlag_ = false;
  bool secondFlag_ = false;
};

}  // namespace tarvex::foundation
