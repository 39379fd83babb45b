#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// After a standard header: Asio reads libstdc++ configuration macros, and every translation unit must see
// the same Asio configuration.
#include <asio/awaitable.hpp>

#include "foundation/common/async_lock.h"
#include "foundation/common/cancellation_source.h"
#include "foundation/common/completion_source.h"
#include "foundation/common/event.h"
#include "foundation/common/manual_reset_signal.h"
#include "foundation/common/shared_task.h"
#include "foundation/logging/log_source.h"
#include "netclient/common/blocking_byte_ring.h"
#include "netclient/common/zlib_compressing_stream.h"
#include "netclient/protocol/channel_handler.h"
#include "netclient/protocol/connection_options.h"
#include "netclient/protocol/primary_channel_handler.h"
#include "netclient/protocol/record_dispatcher.h"
#include "netclient/protocol/record_sender_handle.h"
#include "netclient/protocol/secondary_channel_handler.h"
#include "netclient/wire/channel_payloads.h"
#include "transport/common/transport.h"

namespace tarvex::netclient {

// StreamChannel::Event04's argument: the peer's name and properties known so far and the failure's code.
struct ChannelFailureEventArgs {
  std::string Name;
  std::map<std::string, std::string> Properties;
  int32_t Code = 0;
};

// StreamChannel::Event05's argument: a ConnectionException carrying the code the peer reported (208).
struct ChannelErrorEventArgs {
  std::exception_ptr Error;
};

// The host's end of channel 16 of a protocol session: a conversation inside the record protocol that runs
// the version step, the session-security exchange and the login before the connection is used, and reports
// its outcome: Event03 (accepted), Event04 (failed, with a cause code) or Event05 (the peer reported a
// code).
//
// Wiring: register it with the protocol session as a primary and as a secondary handler (both under 16).
// Inbound: the session makes it current (CreateIncoming: a new 4096-byte ring), hands it the channel-open
// record (OpenChannel: mode 0 plain or 2 zlib, which starts the reader) and the data (WriteIncomingAsync).
// Outbound: the session starts it (Start: announce 16, open 16 with mode 2 and value 9), opens the outgoing
// side (OpenOutgoing: a 4096-byte ring behind a zlib compressor with full flush) and pumps it; once the
// conversation has an outcome the ring is completed, the pump ends and CloseOutgoing ends channel 16
// (Event02). The session's end record (DataEnded) and its end (SessionEnded) start Close off the loop.
//
// Messages (codes, payloads and the reactions to each): channel_payloads.h, record_dispatcher.h and
// ChannelTexts (the pairing of the outcome messages with reactions and the accepting end's next step). Every
// reaction runs on the reader task, one message after another; sends await the outbound ring, each frame
// under the channel's AsyncLock, and do nothing before the outgoing side opens (a send waits up to
// kOutgoingWaitLimit for it) or after it closed.
//
// Safety rules beyond the message table:
// - 702 (the account password in clear) and a 306 keyed by an account password (a UserName is set) leave
//   only when ConnectionOptions::StreamVerified; otherwise the channel reports 0xC004C066 and sends nothing.
// - On the accepting end only a verified key reply raises Event03; a message announcing acceptance there
//   reports 0xC004C009. A reply is never accepted against an empty shared text.
// - Every length from the peer is checked; a reader that ends with an error reports its cause through
//   ReportFailure (the ResultCodeException's code, else 0xC004C01A) before the channel closes.
// - A second channel-open while a reader runs is refused (InvalidRecordException): one reader per ring.
//
// Threads: the session calls the handler members on its tasks; RequestStop comes from the owner; events
// are raised outside every lock, Event03/04/05 on the reader task. Create it with std::make_shared.
class StreamChannel final : public PrimaryChannelHandler,
                            public SecondaryChannelHandler,
                            public std::enable_shared_from_this<StreamChannel> {
 public:
  static constexpr uint8_t kChannelId = 16;
  static constexpr int32_t kRingCapacity = 4096;
  static constexpr uint16_t kOpenMode = 2;
  static constexpr int32_t kOpenValue = 9;
  static constexpr int32_t kStopValue = 10;
  static constexpr int32_t kVersionThreshold = 11;
  static constexpr int32_t kNoticeValue = 222;
  static constexpr std::chrono::milliseconds kDrainLimit{10000};
  static constexpr std::chrono::milliseconds kReaderLimit{5000};
  static constexpr std::chrono::milliseconds kOutgoingWaitLimit{10000};

  StreamChannel(uint8_t accepting, uint8_t alternate, std::shared_ptr<ConnectionOptions> options,
                std::shared_ptr<ChannelHandler> channelHandler, uint16_t reference, std::string localInfo);
  ~StreamChannel() override;
  StreamChannel(const StreamChannel&) = delete;
  StreamChannel& operator=(const StreamChannel&) = delete;

  // Properties.
  std::shared_ptr<ConnectionOptions> Options() const;
  void SetOptions(std::shared_ptr<ConnectionOptions> options);
  std::shared_ptr<ChannelHandler> GetChannelHandler() const;
  void SetChannelHandler(std::shared_ptr<ChannelHandler> handler);
  std::shared_ptr<transport::Transport> Transport() const;
  void SetTransport(std::shared_ptr<transport::Transport> transport);
  std::string LocalInfo() const;
  void SetLocalInfo(std::string text);
  std::string PeerName() const;
  void SetPeerName(std::string name);
  std::map<std::string, std::string> PeerProperties() const;
  void SetPeerProperties(std::map<std::string, std::string> properties);
  std::string UserName() const;
  void SetUserName(std::string name);
  // The account's secret, and the responder's shared text of the key exchange. Never logged.
  void SetPassword(std::string password);
  int32_t PeerVersion() const;
  void SetPeerVersion(int32_t version);
  uint8_t Accepting() const;
  void SetAccepting(uint8_t value);
  uint8_t Alternate() const;
  void SetAlternate(uint8_t value);
  uint16_t Reference() const;
  void SetReference(uint16_t value);
  bool Wrapped() const;
  // The session's record sender, as handed over; drops sends once the session has ended.
  RecordSender& Host() { return host_; }

  // PrimaryChannelHandler and SecondaryChannelHandler.
  uint8_t ChannelId() const override { return kChannelId; }
  std::string_view TypeName() const override { return "StreamChannel"; }
  void SetHost(RecordSender& sender) override;
  void CreateIncoming() override;
  asio::awaitable<void> WriteIncomingAsync(std::span<const uint8_t> data) override;
  // Stores the parts in the inbound ring in one gathered write, without joining them first.
  asio::awaitable<void> WriteIncomingPartsAsync(std::span<const std::span<const uint8_t>> parts) override;
  void OpenChannel(const Msg03Record& record) override;
  void LogRecordValue(const MsgValue16Record& record) override;
  void SelectChannel(const LeadRecord& record) override;
  void DataEnded(const LeadRecord& record) override;
  void SessionEnded(int32_t reason) override;
  void Start(RecordSender& sender, int32_t version) override;
  std::shared_ptr<foundation::ByteStream> OpenOutgoing() override;
  void CloseOutgoing() override;
  void ReceiveSecurityRecord(const MsgRecord& record) override;

  // Asks the session for the channel-finished record of channel 16.
  void NotifyHost();
  // Asks the peer to start its end of the channel (the stop record of 16 with the value 10); the owner calls
  // it once the protocol session is ready.
  void RequestStop();
  // Closes the inbound side: waits up to kDrainLimit for the reader to take what is buffered, stops it and
  // waits up to kReaderLimit for it, then clears the reader and raises Event01. Always finishes; a failed
  // reader is logged. Nothing happens (and nothing is raised) when no reader runs. Calls during a close get
  // the close under way.
  foundation::SharedTask<void> Close();
  // Raises Event04 with the peer's name and properties and the code; the conversation has an outcome.
  void ReportFailure(int32_t code);

  // How long a send waits for the outgoing side to open (kOutgoingWaitLimit unless set).
  void SetOutgoingWaitLimit(std::chrono::milliseconds limit) { outgoingWaitLimitMs_ = limit.count(); }

  // Frames a message (no payload: a 16-byte frame) and writes it to the outbound side. When the outgoing
  // side has not opened within the wait limit, the message is dropped with a warning and the send throws
  // foundation::TimeoutException (a reaction's send then ends the reader, which reports the failure).
  asio::awaitable<void> SendAsync(int32_t code, std::optional<std::vector<uint8_t>> payload = std::nullopt);
  // The same with the channel handler's signature of the payload (no handler: std::logic_error).
  asio::awaitable<void> SendSignedAsync(int32_t code, std::vector<uint8_t> payload);

  // The named sends of the conversation: the version step (720 {11, 11, 0}), its refusal (722), the notice
  // (410 {222}) and a status code (208 when the channel is accepting or alternate, else 105).
  asio::awaitable<void> SendVersionAsync();
  asio::awaitable<void> SendAbortAsync();
  asio::awaitable<void> SendNotice410Async();
  asio::awaitable<void> SendStatusAsync(int32_t value);

  // The channel's signal: WaitLoopAsync waits on it in rounds of `round` until a round finds it set, or the
  // reader's cancellation has been requested.
  foundation::ManualResetSignal& Signal() { return signal_; }
  asio::awaitable<void> WaitLoopAsync(std::chrono::milliseconds round);

  // 701's named properties: the seven names with their property-list tags 5 to 11.
  static const std::array<std::pair<std::string_view, int32_t>, 7>& PropertyNames();
  static std::vector<ChannelBlock> ReadBlockList(LittleEndianReader& reader) { return BlockList::Read(reader); }

  // The domain and the user of a user name (see ChannelTexts' separators).
  static std::pair<std::string, std::string> SplitUserName(std::string_view name);
  bool IsSpecialUser() const;
  // Whether the conversation has had its outcome (Event03, Event04 or Event05).
  bool HasOutcome() const { return outcome_.load(); }

  foundation::Event<StreamChannel&> Event01;  // closed
  foundation::Event<StreamChannel&> Event02;  // outgoing side closed
  foundation::Event<StreamChannel&> Event03;  // accepted
  foundation::Event<StreamChannel&, const ChannelFailureEventArgs&> Event04;
  foundation::Event<StreamChannel&, const ChannelErrorEventArgs&> Event05;

 private:
  using Reaction = std::function<asio::awaitable<void>()>;

  void WireDispatcher(RecordDispatcher& dispatcher);
  void Queue(Reaction reaction);
  asio::awaitable<void> RunReactionsAsync();
  asio::awaitable<void> PumpAsync(std::shared_ptr<RecordDispatcher> dispatcher, foundation::CancellationToken token,
                                  bool opening);
  asio::awaitable<void> CloseAsync(bool fromReader);
  // Completes the outbound ring once what was sent has been written: the session's pump then ends.
  asio::awaitable<void> FinishOutgoingAsync();
  void MarkOutcome();

  // The conversation (reactions and sends).
  asio::awaitable<void> RunOpeningAsync();
  asio::awaitable<void> SendKeyOfferAsync();
  asio::awaitable<void> BeginLoginAsync(bool checkHandler);
  asio::awaitable<void> OnHello601Async(ChannelMsg601 message);
  asio::awaitable<void> OnHello701Async(ChannelMsg701 message);
  asio::awaitable<void> OnChallengeAsync(ChannelBytes message);
  asio::awaitable<void> OnKeyProofAsync(ChannelMsg403 message);
  asio::awaitable<void> OnKeyReplyAsync(ChannelMsg306 message);
  asio::awaitable<void> OnKeyOfferAsync(ChannelMsg409 message);
  void OnPeerError(int32_t code);
  void OnLoginAccepted();
  void OnAccepted();
  void OnLoginRefused();
  void OnReady();
  void OnOptionsAccepted();
  void OnUnsupported();
  void OnRefused();
  // On the accepting end acceptance comes only from a verified key reply: true (and a failure reported)
  // when a message tried to announce it.
  bool RefuseAnnouncedAcceptance();
  void RaiseAccepted();
  asio::awaitable<void> WriteFrameAsync(std::vector<uint8_t> frame);

  foundation::LogSource log_;
  RecordSenderHandle host_;

  mutable std::mutex mutex_;
  // Guarded by mutex_.
  std::shared_ptr<ConnectionOptions> options_;
  std::shared_ptr<ChannelHandler> handler_;
  std::shared_ptr<transport::Transport> transport_;
  std::string localInfo_;
  std::string peerName_;
  std::map<std::string, std::string> peerProperties_;
  std::string userName_;
  std::string password_;
  int32_t peerVersion_ = 0;
  uint8_t accepting_;
  uint8_t alternate_;
  uint16_t reference_;
  bool wrapped_ = false;
  std::shared_ptr<BlockingByteRing> inbound_;
  std::shared_ptr<BlockingByteRing> outbound_;
  std::shared_ptr<ZlibCompressingStream> writer_;  // empty once the outgoing side closed
  bool outgoingClosed_ = false;
  std::optional<foundation::SharedTask<void>> reader_;
  std::optional<foundation::CancellationSource> readerCancel_;
  std::optional<foundation::SharedTask<void>> closing_;

  foundation::AsyncLock sendLock_;  // one frame at a time
  foundation::ManualResetSignal outgoingOpened_;  // set once the outgoing side opened or can no longer open
  foundation::ManualResetSignal signal_;
  std::atomic<bool> sendsFinished_{false};  // nothing more will be sent: a later outgoing side ends at once
  std::atomic<bool> outcome_{false};
  std::atomic<int64_t> outgoingWaitLimitMs_{kOutgoingWaitLimit.count()};
  // Reactions of the message just dispatched; touched only by the reader task.
  std::vector<Reaction> reactions_;
};

}  // namespace tarvex::netclient
