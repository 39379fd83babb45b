#pragma once

#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "foundation/shared/bundle_settings.h"

namespace tarvex::app {

// The outcome of resolving one link: the resolved text, or the failure.
class LinkResult {
 public:
  LinkResult() = default;
  LinkResult(std::optional<std::string> text, std::exception_ptr error) : text_(std::move(text)), error_(std::move(error)) {}

  const std::optional<std::string>& Text() const { return text_; }
  void SetText(std::optional<std::string> value) { text_ = std::move(value); }
  const std::exception_ptr& Error() const { return error_; }
  void SetError(std::exception_ptr value) { error_ = std::move(value); }
  // Where the text came from, for the import's question: the host it was fetched from, or empty for a
  // value carried in the link itself.
  const std::string& SourceHost() const { return sourceHost_; }
  void SetSourceHost(std::string value) { sourceHost_ = std::move(value); }

  bool IsResolved() const { return text_.has_value() && !error_; }
  // The error's message, or empty without one.
  std::string ErrorMessage() const;

 private:
  std::optional<std::string> text_;
  std::exception_ptr error_;
  std::string sourceHost_;
};

// The outcome of one resolution run. A result is none when its link was not resolved, or had not finished
// when the run ended.
class ResolutionReport {
 public:
  ResolutionReport() = default;
  ResolutionReport(std::shared_ptr<foundation::BundleSettings> request, std::optional<LinkResult> firstResult,
                   std::optional<LinkResult> secondResult, std::optional<std::string> url,
                   std::optional<LinkResult> urlResult)
      : request_(std::move(request)),
        firstResult_(std::move(firstResult)),
        secondResult_(std::move(secondResult)),
        url_(std::move(url)),
        urlResult_(std::move(urlResult)) {}

  const std::shared_ptr<foundation::BundleSettings>& Request() const { return request_; }
  void SetRequest(std::shared_ptr<foundation::BundleSettings> value) { request_ = std::move(value); }
  const std::optional<LinkResult>& FirstResult() const { return firstResult_; }
  void SetFirstResult(std::optional<LinkResult> value) { firstResult_ = std::move(value); }
  const std::optional<LinkResult>& SecondResult() const { return secondResult_; }
  void SetSecondResult(std::optional<LinkResult> value) { secondResult_ = std::move(value); }
  const std::optional<std::string>& Url() const { return url_; }
  void SetUrl(std::optional<std::string> value) { url_ = std::move(value); }
  const std::optional<LinkResult>& UrlResult() const { return urlResult_; }
  void SetUrlResult(std::optional<LinkResult> value) { urlResult_ = std::move(value); }

 private:
  std::shared_ptr<foundation::BundleSettings> request_;
  std::optional<LinkResult> firstResult_;
  std::optional<LinkResult> secondResult_;
  std::optional<std::string> url_;
  std::optional<LinkResult> urlResult_;
};

// The message of an error object; empty for none.
std::string MessageOf(const std::exception_ptr& error);

}  // namespace tarvex::app
