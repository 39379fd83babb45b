#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "messaging/server/message_interfaces.h"

namespace tarvex::messaging {

class ProviderRegistry;

// The row service of one session (group 1): answers the row requests 0x10000 to 0x10009 against the
// providers of a registry. SelectPath (0x10001) picks the provider name and path ("name\part\part"), SetFlags
// (0x10002) the flags; both last for the handler's life, so one peer's later requests use them. Every other
// request makes a fresh provider, used for that request only. Rows go back as RowData (0x18000) with the
// request's sequence; a request with a sequence other than 0 ends with a Completion carrying the result.
//
// Results: 0x8A0F0101 no provider under the name; 0x8A0F0204 an id outside the range; 0x8A0F0205 an
// ExecuteWithValue without item 0xF001 or 0xF002; 0x80070057 a SetFlags payload under 4 bytes (the flags are
// kept); an enumeration whose row send failed completes with that failure. Runs on the receive loop.
class RowRequestHandler : public IMessageHandler {
 public:
  explicit RowRequestHandler(std::shared_ptr<const ProviderRegistry> registry);

  asio::awaitable<int32_t> HandleAsync(const Message& request, IMessageSink& sink) override;

  const std::optional<std::string>& ProviderName() const { return name_; }
  const std::optional<std::string>& Path() const { return path_; }
  int32_t Flags() const { return flags_; }

 private:
  asio::awaitable<int32_t> RunAsync(const Message& request, IMessageSink& sink);

  std::shared_ptr<const ProviderRegistry> registry_;
  std::string selection_;
  std::optional<std::string> name_;
  std::optional<std::string> path_;
  int32_t flags_ = 0;
};

}  // namespace tarvex::messaging
