#pragma once

#include <memory>
#include <mutex>

#include "netclient/protocol/record_sender.h"

namespace tarvex::netclient {

// A RecordSender that forwards to the session's sender while the session lives, and drops every send
// (answering false) once it has been released or the session is gone. Channel handlers keep one instead of
// the RecordSender& that SetHost and Start hand over, since a handler's reader and close can outlive the
// session.
//
// When the sender is a ProtocolSession owned by a shared_ptr, the handle holds it weakly and keeps it alive
// for the length of each send; any other sender must outlive the handle or be released first. Every member
// may run on any thread.
class RecordSenderHandle final : public RecordSender {
 public:
  // Binds the sender unless one is bound already; true when this call bound it.
  bool Bind(RecordSender& sender);
  // Drops every later send.
  void Release();
  bool IsBound() const;

  bool AnnounceChannel(uint8_t channel) override;
  bool OpenChannel(uint8_t channel, uint16_t mode, int32_t value) override;
  bool StopChannel(uint8_t channel, int32_t value) override;
  bool ChannelFinished(uint8_t channel) override;
  bool EndChannel(uint8_t channel) override;
  bool SendRoleName(std::string_view text) override;
  bool SendGreeting(uint16_t code, std::string_view text) override;
  bool SendValue16(uint16_t value) override;
  bool SendValue16B(uint16_t value) override;
  bool SendFlag(int32_t value) override;
  bool SendFlagB(int32_t value) override;
  bool SendValue32(uint32_t value) override;
  bool SendValue32B(uint32_t value) override;
  bool SendChannelText(uint8_t channel, uint32_t value, uint16_t value16, std::string_view text) override;
  bool SendIdText(std::string_view text, const Guid& id) override;
  bool SendValueList(uint16_t first, uint16_t second, std::span<const uint16_t> values) override;
  bool SendFigures(uint8_t first, bool flag, const std::array<uint32_t, 6>& values) override;
  bool SendChannelId(uint8_t channel, const Guid& id) override;
  bool SendValueText(std::string_view text) override;
  asio::awaitable<bool> SendDataAsync(uint8_t channel, std::span<const uint8_t> bytes) override;

 private:
  // The sender and what keeps it alive for one send; a null sender when released or gone.
  struct Lease {
    RecordSender* sender = nullptr;
    std::shared_ptr<void> keepAlive;
  };
  Lease Take() const;
  template <class Send>
  bool Forward(Send send) const {
    auto lease = Take();
    return lease.sender ? send(*lease.sender) : false;
  }

  mutable std::mutex mutex_;
  // Guarded by mutex_.
  RecordSender* sender_ = nullptr;
  std::weak_ptr<void> owner_;
  bool owned_ = false;
  bool released_ = false;
};

}  // namespace tarvex::netclient
