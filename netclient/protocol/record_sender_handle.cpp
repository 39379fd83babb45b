/*
 * Passes each send on to a bound sender that may go away while the handle is still in use. Bind
 * stores the sender once, with a weak reference when a shared_ptr owns the session; a send then
 * calls Take for a lease, which pairs the raw pointer with a strong reference, and reaches the
 * sender through it. The mutex covers only the handle's state, so the sender's own code runs
 * without it.
 */
#include "netclient/protocol/record_sender_handle.h"

#include "netclient/protocol/protocol_session.h"

namespace tarvex::netclient {

bool RecordSenderHandle::Bind(RecordSender& sender) {
  std::lock_guard lock(mutex_);
  // sender_ is not cleared when an owned session dies, so the handle cannot be bound again after
  // that either.
  if (sender_ || released_) return false;
  sender_ = &sender;
  if (auto* session = dynamic_cast<ProtocolSession*>(&sender)) {
    if (auto shared = session->weak_from_this().lock()) {
      owner_ = std::shared_ptr<void>(shared);
      // Tells a session that has expired from a sender that never had an owner, since
      // owner_.lock() returns null for both.
      owned_ = true;
    }
  }
  return true;
}

void RecordSenderHandle::Release() {
  std::lock_guard lock(mutex_);
  // Makes the release final, because Bind checks it. A send that already holds a lease is not
  // waited for.
  released_ = true;
  sender_ = nullptr;
  owner_.reset();
}

bool RecordSenderHandle::IsBound() const {
  return Take().sender != nullptr;
}

RecordSenderHandle::Lease RecordSenderHandle::Take() const {
  std::lock_guard lock(mutex_);
  if (!sender_) return {};
  if (!owned_) return {sender_, nullptr};
  auto keepAlive = owner_.lock();
  if (!keepAlive) return {};
  // This reference may become the last one; the session is then destroyed when the caller drops
  // the lease, after mutex_ is unlocked.
  return {sender_, std::move(keepAlive)};
}

bool RecordSenderHandle::AnnounceChannel(uint8_t channel) {
  return Forward([&](RecordSender& s) { return s.AnnounceChannel(channel); });
}
bool RecordSenderHandle::OpenChannel(uint8_t channel, uint16_t mode, int32_t value) {
  return Forward([&](RecordSender& s) { return s.OpenChannel(channel, mode, value); });
}
bool RecordSenderHandle::StopChannel(uint8_t channel, int32_t value) {
  return Forward([&](RecordSender& s) { return s.StopChannel(channel, value); });
}
bool RecordSenderHandle::ChannelFinished(uint8_t channel) {
  return Forward([&](RecordSender& s) { return s.ChannelFinished(channel); });
}
bool RecordSenderHandle::EndChannel(uint8_t channel) {
  return Forward([&](RecordSender& s) { return s.EndChannel(channel); });
}
// A text the sender refuses throws through Forward to the caller, but only while bound; otherwise
// the text is not looked at and the answer is false.
bool RecordSenderHandle::SendRoleName(std::string_view text) {
  return Forward([&](RecordSender& s) { return s.SendRoleName(text); });
}
bool RecordSenderHandle::SendGreeting(uint16_t code, std::string_view text) {
  return Forward([&](RecordSender& s) { return s.SendGreeting(code, text); });
}
bool RecordSenderHandle::SendValue16(uint16_t value) {
  return Forward([&](RecordSender& s) { return s.SendValue16(value); });
}
bool RecordSenderHandle::SendValue16B(uint16_t value) {
  return Forward([&](RecordSender& s) { return s.SendValue16B(value); });
}
bool RecordSenderHandle::SendFlag(int32_t value) {
  return Forward([&](RecordSender& s) { return s.SendFlag(value); });
}
bool RecordSenderHandle::SendFlagB(int32_t value) {
  return Forward([&](RecordSender& s) { return s.SendFlagB(value); });
}
bool RecordSenderHandle::SendValue32(uint32_t value) {
  return Forward([&](RecordSender& s) { return s.SendValue32(value); });
}
bool RecordSenderHandle::SendValue32B(uint32_t value) {
  return Forward([&](RecordSender& s) { return s.SendValue32B(value); });
}
bool RecordSenderHandle::SendChannelText(uint8_t channel, uint32_t value, uint16_t value16,
                                         std::string_view text) {
  return Forward([&](RecordSender& s) { return s.SendChannelText(channel, value, value16, text); });
}
bool RecordSenderHandle::SendIdText(std::string_view text, const Guid& id) {
  return Forward([&](RecordSender& s) { return s.SendIdText(text, id); });
}
bool RecordSenderHandle::SendValueList(uint16_t first, uint16_t second, std::span<const uint16_t> values) {
  return Forward([&](RecordSender& s) { return s.SendValueList(first, second, values); });
}
bool RecordSenderHandle::SendFigures(uint8_t first, bool flag, const std::array<uint32_t, 6>& values) {
  return Forward([&](RecordSender& s) { return s.SendFigures(first, flag, values); });
}
bool RecordSenderHandle::SendChannelId(uint8_t channel, const Guid& id) {
  return Forward([&](RecordSender& s) { return s.SendChannelId(channel, id); });
}
bool RecordSenderHandle::SendValueText(std::string_view text) {
  return Forward([&](RecordSender& s) { return s.SendValueText(text); });
}

asio::awaitable<bool> RecordSenderHandle::SendDataAsync(uint8_t channel, std::span<const uint8_t> bytes) {
  // Forward would drop its lease as soon as it had the awaitable. Here the lease lives in the
  // coroutine frame, so an owned session stays alive until the inner send completes.
  auto lease = Take();
  if (!lease.sender) co_return false;
  co_return co_await lease.sender->SendDataAsync(channel, bytes);
}

}  // namespace tarvex::netclient
