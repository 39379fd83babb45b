#pragma once

#include <any>
#include <asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "foundation/common/property_list.h"
#include "foundation/errors/binary_blob.h"
#include "messaging/server/call_arguments.h"
#include "messaging/server/call_type_code.h"

namespace tarvex::messaging {

class MessageServer;

// One outgoing remote call: a call message (method number, typed inputs, declared outputs) sent as a
// CallRequest (0x20000) on a message server, whose Completion carries the result and the outputs.
//
// Invoke/InvokeAsync register the call in a pending slot, send it and wait up to the time limit (30 s unless
// given); the limit covers the wait for a free slot as well as the wait for the reply. A call that times out, or whose send fails after registering, gives its slot back at once; Wait
// itself changes nothing. Results: the peer's result; 0x8A0F020A not ready (no server, method 0) or the
// session not open; 0x8A0F010C no reply in time; 0x8A0F020C aborted by a reconnect; 0x8A0F0211 a reply of
// another id; 0x80070057 a reply that cannot be read; the session's end cause when it ended first.
//
// One caller at a time per object; the reply arrives on the receive loop. Destroying the object while a call
// is pending gives its slot back.
class RemoteCall {
 public:
  static constexpr std::chrono::milliseconds kDefaultTimeout{30000};

  RemoteCall(MessageServer* server, uint32_t method);
  ~RemoteCall();
  RemoteCall(const RemoteCall&) = delete;
  RemoteCall& operator=(const RemoteCall&) = delete;

  void AddInt32(int32_t value) { arguments_.AddInt32(value); }
  // The same four bytes as AddInt32 of the value's bit pattern.
  void AddUInt32(uint32_t value) { arguments_.AddInt32(static_cast<int32_t>(value)); }
  void AddInt64(int64_t value) { arguments_.AddInt64(value); }
  void AddString(std::string_view text) { arguments_.AddString(text); }
  void AddBuffer(const foundation::BinaryBlob& blob) { arguments_.AddBuffer(blob); }
  // The list's encoded bytes as a buffer argument.
  void AddBuffer(const foundation::PropertyList& list) { arguments_.AddBuffer(foundation::BinaryBlob(list.Buffer())); }
  void AddOutput(uint8_t code) { arguments_.AddCode(code); }

  uint32_t Method() const { return arguments_.Method(); }
  // The call message built so far.
  const CallArguments& Arguments() const { return arguments_; }
  // Starts a new, empty call message for the number.
  void SetMethod(uint32_t method) { arguments_ = CallArguments(method); }
  MessageServer* Server() const { return server_; }
  void SetServer(MessageServer* server) { server_ = server; }
  std::any UserState;

  int32_t Result() const;
  // The outputs of the last call whose result was not negative; none before.
  std::optional<std::vector<CallValue>> Outputs() const;

  int32_t Invoke(std::chrono::milliseconds timeout = kDefaultTimeout);
  asio::awaitable<int32_t> InvokeAsync(std::chrono::milliseconds timeout = kDefaultTimeout);
  // Sends on the task pool and returns at once; the outcome arrives through Result and the reply signal.
  int32_t Post();
  // Register and send without waiting.
  int32_t Send();
  asio::awaitable<int32_t> SendAsync();
  // 0 when the reply signal was set in time, else 0x8A0F010C; no side effects.
  int32_t Wait(std::chrono::milliseconds timeout) const;
  asio::awaitable<int32_t> WaitAsync(std::chrono::milliseconds timeout) const;

 private:
  struct State;
  bool IsReady() const;
  void GiveSlotBack();
  // Send with a limit on the wait for a free slot (none: in rounds until one frees).
  int32_t SendWithin(std::optional<std::chrono::milliseconds> slotLimit);
  asio::awaitable<int32_t> SendWithinAsync(std::optional<std::chrono::milliseconds> slotLimit);

  MessageServer* server_;
  CallArguments arguments_;
  std::shared_ptr<State> state_;
};

}  // namespace tarvex::messaging
