#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

#include "foundation/common/event.h"
#include "foundation/logging/log_source.h"
#include "netclient/connection/session_manager.h"
#include "netclient/connection/viewer_session_manager.h"

namespace tarvex::host {

// The viewer-facing face of a real SessionManager (the mapping is in viewer_session_manager.h). It subscribes
// to the session manager's events on creation and removes them when destroyed:
//   Event02 with the version notice -> VersionKnown (the version is kept first)
//   Event11 (a new inbound reader)   -> StreamOpened
//   Event24, Event10                 -> InboundEnded, OutboundEnded
//   Event06 (a failure)              -> Faulted with its error
//   Event07 (closed), Event05        -> Closed, once
// A failed send (no sender: the session has ended) is thrown as a HostException, so the command worker ends.
class SessionManagerViewerAdapter final : public netclient::ViewerSessionManager,
                                          public std::enable_shared_from_this<SessionManagerViewerAdapter> {
 public:
  static std::shared_ptr<SessionManagerViewerAdapter> Create(std::shared_ptr<netclient::SessionManager> session);
  ~SessionManagerViewerAdapter() override;
  SessionManagerViewerAdapter(const SessionManagerViewerAdapter&) = delete;
  SessionManagerViewerAdapter& operator=(const SessionManagerViewerAdapter&) = delete;

  const std::shared_ptr<netclient::SessionManager>& Manager() const { return session_; }

  std::optional<Information> Info() const override;
  std::shared_ptr<foundation::ByteStream> DataStream() override;
  void Close(uint32_t status) override;
  void Release(int32_t value) override;
  void Activate() override;
  void PrepareStream1() override;
  void PrepareStream2() override;
  void SetVersion(int32_t version) override;
  void OpenStream() override;
  void SendHostInfo(int32_t kind, int32_t platformValue,
                    std::span<const uint16_t, kVersionParts> versionParts) override;
  void SetChannel(const Value16& channelId) override;
  void SetContext(const Value16& context) override;

 private:
  explicit SessionManagerViewerAdapter(std::shared_ptr<netclient::SessionManager> session);
  void Subscribe();
  void OnNotice(const netclient::SessionNoticeArgs& args);
  void OnClosed();

  foundation::LogSource log_;
  const std::shared_ptr<netclient::SessionManager> session_;
  std::shared_ptr<foundation::ByteStream> stream_;
  foundation::EventToken noticeToken_, inboundToken_, inboundEndToken_, outboundEndToken_, faultToken_,
      closedToken_, failedToken_;
  std::atomic<bool> closed_{false};

  mutable std::mutex mutex_;
  // Guarded by mutex_.
  std::optional<Information> info_;
  bool dataStarted_ = false;
};

}  // namespace tarvex::host
