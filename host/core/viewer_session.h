#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "foundation/common/async_queue.h"
#include "foundation/common/event.h"
#include "foundation/common/shared_task.h"
#include "foundation/config/guid.h"
#include "foundation/logging/log_source.h"
#include "host/core/send_buffer.h"
#include "host/core/viewer_command.h"
#include "host/recordstream/stream_record.h"
#include "host/recordstream/text_record.h"
#include "netclient/connection/viewer_session_manager.h"

namespace tarvex::host {

enum class ViewerState : int32_t { kCreated = 0, kActivated = 1, kRunning = 2, kEnded = 3 };

struct ViewerSessionFaultArgs {
  // The error the session reported.
  std::exception_ptr Value;
};

struct ViewerSessionClosedArgs {
  foundation::Guid Id;
};

// Serves one connected viewer over its server-side session: checks the viewer's version, joins the host
// session once, sends the records posted to it (descriptors and frames) through a command queue drained by
// one worker task, and reads and discards what the viewer sends in a receive loop.
//
// Life: Create subscribes to the session's six events. The session's VersionKnown runs Start (version check;
// the first success starts the worker, whose first command is Begin: the stream set-up, then StreamStarted;
// each later success posts Restart); StreamOpened runs StartReceiving; Faulted is relayed as Faulted; Closed
// unsubscribes the six, completes the command queue and raises Closed. Activate (the owner calls it before
// Start can succeed) joins the owner through the attach callback once.
//
// Posting (SendDescriptor, SendFrame, SendData, SendTagged, ResetStream, Post) never waits and never fails
// for a live session; once the session is closed or terminated, or the worker has ended, the queue is
// completed and posts are dropped, so a dead viewer holds no growing queue.
//
// Threads: any thread may call; the worker and the receive loop run on the task pool. Refused is raised on
// the thread of Start, the three stream events on the worker, Faulted and Closed on the session's thread.
// No event is raised and no session call made under the lock.
class ViewerSession : public std::enable_shared_from_this<ViewerSession> {
 public:
  // Joins the viewer to its host session (the owner's AttachViewer).
  using AttachFn = std::function<void(const std::shared_ptr<ViewerSession>&)>;
  // The support object: yields the 16-byte value that every stream set-up sends as the context.
  using ContextFn = std::function<foundation::Guid()>;

  static constexpr int32_t kVersion = netclient::ViewerSessionManager::kProtocolVersion;
  static constexpr uint32_t kVersionRefused = 0xC004C002u;
  static constexpr uint32_t kClosedByHost = 0x8A0D0304u;
  static constexpr size_t kReceiveBufferSize = 4096;
  // The channel identifier every stream set-up sends.
  static constexpr netclient::ViewerSessionManager::Value16 StreamChannelId =
      netclient::ViewerSessionManager::kStreamChannelId;

  static std::shared_ptr<ViewerSession> Create(std::shared_ptr<netclient::ViewerSessionManager> session,
                                               AttachFn owner, ContextFn context);
  ~ViewerSession();
  ViewerSession(const ViewerSession&) = delete;
  ViewerSession& operator=(const ViewerSession&) = delete;

  // Refuses a viewer without information or with a version below 3 (Terminate(kVersionRefused), then
  // Refused); otherwise starts the worker the first time and posts Restart each later time.
  void Start();
  // Joins the owner the first time (state 0 to 1); later calls only trace.
  void Activate();
  // Closes the session with the status the first time; later calls only trace. Completes the queue.
  void Terminate(uint32_t status);
  // Terminate(kClosedByHost), then the session's Release(0). Always true.
  bool Close();
  // Starts the receive loop unless one runs. One that runs when this is called reads on past the end of
  // its current stream (a released inbound stream is followed by a new one), so a new inbound stream
  // always has a reader.
  void StartReceiving();

  int32_t SendDescriptor(std::shared_ptr<const StreamRecord> record);
  int32_t SendFrame(std::shared_ptr<const StreamRecord> record);
  int32_t SendData(std::shared_ptr<const StreamRecord> record);
  bool SendTagged(std::shared_ptr<const TextRecord> record);
  void ResetStream();
  // Queues a command; false when it was dropped (the queue is completed).
  bool Post(ViewerCommand command);

  const foundation::Guid& Id() const { return id_; }
  std::string PeerIdentity() const;
  const std::shared_ptr<netclient::ViewerSessionManager>& Session() const { return session_; }
  ViewerState State() const;
  int32_t Version() const { return version_.load(); }
  void SetVersion(int32_t version) { version_.store(version); }
  // Frame records posted and not yet written to the data stream (nor dropped).
  size_t UndeliveredFrames() const { return undeliveredFrames_.load(); }
  // The worker's and the (latest) receive loop's tasks, once started: they complete when the loops end.
  std::optional<foundation::SharedTask<void>> CommandTask() const;
  std::optional<foundation::SharedTask<void>> ReceiveTask() const;

  // Events (sender: this viewer session).
  foundation::Event<ViewerSession&> Refused;
  foundation::Event<ViewerSession&, const ViewerSessionFaultArgs&> Faulted;
  foundation::Event<ViewerSession&> StreamStarted;
  foundation::Event<ViewerSession&> StreamRestarted;
  foundation::Event<ViewerSession&> StreamReset;
  foundation::Event<ViewerSession&, const ViewerSessionClosedArgs&> Closed;

 private:
  ViewerSession(std::shared_ptr<netclient::ViewerSessionManager> session, AttachFn owner, ContextFn context);
  void Subscribe();
  void Unsubscribe();
  void OnSessionFault(const std::exception_ptr& error);
  void OnSessionClosed();
  // Completes the queue and drops what it still holds.
  void DropQueue();

  // The worker and the receive loop live in viewer_session_worker.cpp.
  asio::awaitable<void> CommandLoopAsync();
  asio::awaitable<bool> ProcessCommandAsync(ViewerCommand command);
  void StreamSetup(ViewerCommandKind kind);
  void SendHostInfo();
  void SendContext();
  asio::awaitable<void> SendRecordAsync(const StreamRecord& record);
  asio::awaitable<void> ReceiveLoopAsync();
  // Reads one inbound stream to its end (true) or until a handler answers false (false); throws on failures.
  asio::awaitable<bool> ReceiveStreamAsync(std::vector<uint8_t>& buffer);
  asio::awaitable<bool> HandleRecordAsync(std::shared_ptr<StreamRecord> record);

  foundation::LogSource log_;
  const std::shared_ptr<netclient::ViewerSessionManager> session_;
  const AttachFn owner_;
  const ContextFn context_;
  const foundation::Guid id_;
  std::atomic<int32_t> version_{kVersion};
  std::atomic<bool> terminated_{false};
  std::atomic<size_t> undeliveredFrames_{0};
  foundation::AsyncQueue<ViewerCommand> queue_;
  // Touched by the worker alone.
  std::unique_ptr<SendBuffer> sendBuffer_;

  // The six subscriptions on the session, kept to remove the same six.
  foundation::EventToken versionToken_, streamToken_, inboundToken_, outboundToken_, faultToken_, closedToken_;
  std::once_flag unsubscribed_;

  mutable std::mutex mutex_;
  // Guarded by mutex_.
  ViewerState state_ = ViewerState::kCreated;
  std::optional<foundation::SharedTask<void>> commandTask_;
  std::optional<foundation::SharedTask<void>> receiveTask_;
  bool receiving_ = false;
  bool receiveAgain_ = false;
};

}  // namespace tarvex::host
