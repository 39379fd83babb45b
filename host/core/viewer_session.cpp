/*
 * Ties one viewer to its server-side session: session events come in through handlers that hold
 * the viewer weakly, and posted records go out through a queue that a worker drains. A known
 * version starts that worker or, if one was started before, posts a restart; an opened stream
 * starts or extends the receive loop. The mutex guards the state, the two tasks and the receive
 * flags, and is released before the owner, the session or a subscriber is called. Closing and
 * termination both complete the queue, after which posts are dropped.
 */
#include "host/core/viewer_session.h"

#include <asio/co_spawn.hpp>
#include <exception>
#include <utility>

#include "foundation/common/spawn_shared.h"
#include "foundation/common/task_pool.h"
#include "host/core/host_log.h"

namespace tarvex::host {

namespace {
constexpr foundation::LogCategory kCategory = HostLog::kHostCategory;

// The loops own their viewer session for as long as they run: a parameter, so the coroutine frame keeps it.
asio::awaitable<void> RunLoopOf(std::shared_ptr<ViewerSession> self,
                                       asio::awaitable<void> (ViewerSession::*loop)()) {
  co_await ((*self).*loop)();
}
}  // namespace

std::shared_ptr<ViewerSession> ViewerSession::Create(std::shared_ptr<netclient::ViewerSessionManager> session,
                                                     AttachFn owner, ContextFn context) {
  if (!session) throw std::invalid_argument("A viewer session needs a session.");
  std::shared_ptr<ViewerSession> viewer(new ViewerSession(std::move(session), std::move(owner), std::move(context)));
  // Runs only once a shared_ptr owns the viewer: weak_from_this gives an empty pointer inside the
  // constructor, and the handlers would then never find their viewer.
  viewer->Subscribe();
  return viewer;
}

ViewerSession::ViewerSession(std::shared_ptr<netclient::ViewerSessionManager> session, AttachFn owner,
                             ContextFn context)
    : log_(HostLog::Component(), std::string("ViewerSession")),
      session_(std::move(session)),
      owner_(std::move(owner)),
      context_(std::move(context)),
      id_(foundation::Guid::NewRandom()) {
  log_.SetTag("ViewerSession " + id_.ToString());
  log_.Trace(kCategory, "created, version {0}", version_.load());
}

ViewerSession::~ViewerSession() {
  Unsubscribe();
  DropQueue();
}

void ViewerSession::Subscribe() {
  // The viewer owns the session, so handlers holding a strong pointer would form a cycle and
  // neither object would be freed.
  std::weak_ptr<ViewerSession> weak = weak_from_this();
  auto& s = *session_;
  versionToken_ = s.VersionKnown.Subscribe([weak] {
    if (auto self = weak.lock()) self->Start();
  });
  streamToken_ = s.StreamOpened.Subscribe([weak] {
    if (auto self = weak.lock()) self->StartReceiving();
  });
  inboundToken_ = s.InboundEnded.Subscribe([weak] {
    if (auto self = weak.lock()) self->log_.Trace(kCategory, "the viewer ended its data stream");
  });
  outboundToken_ = s.OutboundEnded.Subscribe([weak] {
    if (auto self = weak.lock()) self->log_.Trace(kCategory, "the data stream to the viewer ended");
  });
  faultToken_ = s.Faulted.Subscribe([weak](const std::exception_ptr& error) {
    if (auto self = weak.lock()) self->OnSessionFault(error);
  });
  closedToken_ = s.Closed.Subscribe([weak] {
    if (auto self = weak.lock()) self->OnSessionClosed();
  });
}

void ViewerSession::Unsubscribe() {
  // Reached from both the closed event and the destructor; the flag makes the second pass do
  // nothing.
  std::call_once(unsubscribed_, [this] {
    auto& s = *session_;
    s.VersionKnown.Unsubscribe(versionToken_);
    s.StreamOpened.Unsubscribe(streamToken_);
    s.InboundEnded.Unsubscribe(inboundToken_);
    s.OutboundEnded.Unsubscribe(outboundToken_);
    s.Faulted.Unsubscribe(faultToken_);
    s.Closed.Unsubscribe(closedToken_);
  });
}

void ViewerSession::Start() {
  const auto info = session_->Info();
  const int32_t peerVersion = info ? info->PeerVersion : 0;
  log_.Trace(kCategory, "start, peer version {0}", peerVersion);
  // Missing information counts as version 0. With 3 required, 2 is refused while 3 and 4 pass.
  if (!info || peerVersion < kVersion) {
    log_.Info("The viewer's version {1} is refused: version {0} is required", static_cast<uint16_t>(kVersion),
              peerVersion);
    Terminate(kVersionRefused);
    if (Refused.HasSubscribers()) Refused.Raise(*this);
    return;
  }
  // Stores the host's own version, not the viewer's: one that announces 4 is still served as 3.
  version_.store(kVersion);
  log_.Trace(kCategory, "version {0}", kVersion);
  bool restart = false;
  {
    std::lock_guard lock(mutex_);
    // Checked and set under one lock, so two starts at once cannot both spawn a worker; the later
    // one posts a restart instead.
    if (!commandTask_) {
      commandTask_ = foundation::SpawnShared(foundation::TaskPool::Executor(),
                                             RunLoopOf(shared_from_this(), &ViewerSession::CommandLoopAsync));
    } else {
      restart = true;
    }
  }
  if (restart) Post(ViewerCommand(ViewerCommandKind::kRestart, 0));
}

void ViewerSession::Activate() {
  log_.Trace(kCategory, "activate");
  ViewerState current;
  {
    std::lock_guard lock(mutex_);
    current = state_;
    // Decided under the lock, so of several simultaneous calls just one sees kCreated and goes on
    // to join the owner.
    if (current == ViewerState::kCreated) state_ = ViewerState::kActivated;
  }
  if (current != ViewerState::kCreated) {
    log_.Trace(kCategory, "already activated, state {0}", static_cast<int32_t>(current));
    return;
  }
  session_->Activate();
  if (owner_) owner_(shared_from_this());
}

void ViewerSession::Terminate(uint32_t status) {
  log_.Trace(kCategory, "terminate, status {0:X8}", status);
  // Nothing posted after this can reach the viewer.
  DropQueue();
  // exchange gives back the old value, so one caller alone closes the session and its status is
  // the one passed on; a later status is ignored.
  if (terminated_.exchange(true)) return;
  session_->Close(status);
}

bool ViewerSession::Close() {
  log_.Trace(kCategory, "close");
  Terminate(kClosedByHost);
  // Not covered by the once-only guard in Terminate: two calls of Close give one session Close and
  // two Release(0).
  session_->Release(0);
  return true;
}

void ViewerSession::StartReceiving() {
  log_.Trace(kCategory, "start receiving");
  std::lock_guard lock(mutex_);
  if (receiving_) {
    // Leaves a mark for the running loop instead of starting a second reader on the same session.
    receiveAgain_ = true;
    return;
  }
  receiving_ = true;
  receiveTask_ = foundation::SpawnShared(foundation::TaskPool::Executor(),
                                         RunLoopOf(shared_from_this(), &ViewerSession::ReceiveLoopAsync));
}

// Like the other Send methods, gives a fixed result even for a dropped record; a caller that must
// know uses Post.
int32_t ViewerSession::SendDescriptor(std::shared_ptr<const StreamRecord> record) {
  Post(ViewerCommand(ViewerCommandKind::kDescriptor, std::move(record)));
  return 0;
}

int32_t ViewerSession::SendFrame(std::shared_ptr<const StreamRecord> record) {
  Post(ViewerCommand(ViewerCommandKind::kFrame, std::move(record)));
  return 0;
}

int32_t ViewerSession::SendData(std::shared_ptr<const StreamRecord> record) {
  Post(ViewerCommand(ViewerCommandKind::kData, std::move(record)));
  return 0;
}

bool ViewerSession::SendTagged(std::shared_ptr<const TextRecord> record) {
  Post(ViewerCommand(ViewerCommandKind::kTagged, std::shared_ptr<const StreamRecord>(std::move(record))));
  return true;
}

void ViewerSession::ResetStream() {
  log_.Trace(kCategory, "reset stream");
  Post(ViewerCommand(ViewerCommandKind::kReset, 0));
}

bool ViewerSession::Post(ViewerCommand command) {
  const bool frame = command.Kind == ViewerCommandKind::kFrame;
  // Counted before the add, so the worker's decrement never runs ahead of it.
  if (frame) ++undeliveredFrames_;
  if (queue_.Enqueue(std::move(command))) return true;
  // A completed queue took nothing, so the count taken above is given back.
  if (frame) --undeliveredFrames_;
  return false;
}

void ViewerSession::DropQueue() {
  // Completed first, so no post can slip in behind the drain and stay counted.
  queue_.Complete();
  while (auto command = queue_.TryDequeue()) {
    // Undoes the count made in Post: two waiting frames bring it from 2 back to 0, other kinds
    // leave it alone.
    if (command->Kind == ViewerCommandKind::kFrame) --undeliveredFrames_;
  }
}

std::string ViewerSession::PeerIdentity() const {
  const auto info = session_->Info();
  return info ? info->PeerIdentity : std::string();
}

ViewerState ViewerSession::State() const {
  std::lock_guard lock(mutex_);
  return state_;
}

std::optional<foundation::SharedTask<void>> ViewerSession::CommandTask() const {
  std::lock_guard lock(mutex_);
  return commandTask_;
}

std::optional<foundation::SharedTask<void>> ViewerSession::ReceiveTask() const {
  std::lock_guard lock(mutex_);
  return receiveTask_;
}

void ViewerSession::OnSessionFault(const std::exception_ptr& error) {
  std::string text = "(none)";
  try {
    if (error) std::rethrow_exception(error);
  } catch (const std::exception& e) {
    text = e.what();
  } catch (...) {
    text = "(unknown)";
  }
  log_.Trace(kCategory, "session fault: {0}", text);
  if (Faulted.HasSubscribers()) Faulted.Raise(*this, ViewerSessionFaultArgs{error});
}

void ViewerSession::OnSessionClosed() {
  log_.Trace(kCategory, "session closed");
  Unsubscribe();
  DropQueue();
  if (Closed.HasSubscribers()) Closed.Raise(*this, ViewerSessionClosedArgs{id_});
}

}  // namespace tarvex::host
