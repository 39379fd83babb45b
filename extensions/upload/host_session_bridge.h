#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "extensions/upload/broadcast_host_session.h"
#include "extensions/upload/served_viewer.h"
#include "foundation/common/event.h"

namespace tarvex::host {
class HostSession;
class ViewerSession;
}  // namespace tarvex::host

namespace tarvex::extensions {

class SampleHandler;

// The reports of a host session and of its served viewer, as the broadcast controller takes them (its
// entry points); every member may be empty.
struct HostSessionReports {
  std::function<void(std::exception_ptr, int32_t)> StateChanged;
  std::function<void(std::shared_ptr<ServedViewer>)> ViewerConnected;
  std::function<void(const ServedViewer&)> ViewerDisconnected;
  std::function<void(const ServedViewer&)> ViewerRefused;
  std::function<void(const ServedViewer&)> ViewerFault;
  std::function<void(const ServedViewer&)> StreamStarted;
  std::function<void(const ServedViewer&)> StreamRestarted;
  std::function<void(const ServedViewer&)> StreamReset;
  std::function<void()> Closed;
  std::function<void()> Stopped;

  // The controller's entry points, held weakly.
  static HostSessionReports To(const std::shared_ptr<SampleHandler>& handler);
};

// A viewer session as the frame path sees it.
class ServedViewerSession final : public ServedViewer {
 public:
  explicit ServedViewerSession(std::shared_ptr<host::ViewerSession> viewer) : viewer_(std::move(viewer)) {}
  void ResetStream() override;
  void SendDescriptor(std::shared_ptr<const host::StreamRecord> record) override;
  void SendFrame(std::shared_ptr<const host::StreamRecord> record) override;
  size_t UndeliveredFrames() const override;
  void Close() override;
  const std::shared_ptr<host::ViewerSession>& Viewer() const { return viewer_; }

 private:
  const std::shared_ptr<host::ViewerSession> viewer_;
};

// The host core's session driven as the broadcast controller's host session: Start, Disconnect and the
// selected entry go to the HostSession; its events and those of each viewer it serves go to the reports,
// each viewer always as the same ServedViewer, from ViewerConnected to ViewerDisconnected.
//
// Threads: reports run on the threads of the events (server worker, viewer session threads, stop thread).
class HostSessionBridge final : public BroadcastHostSession, public std::enable_shared_from_this<HostSessionBridge> {
 public:
  static std::shared_ptr<HostSessionBridge> Create(std::shared_ptr<host::HostSession> session,
                                                   HostSessionReports reports);
  ~HostSessionBridge() override;
  HostSessionBridge(const HostSessionBridge&) = delete;
  HostSessionBridge& operator=(const HostSessionBridge&) = delete;

  void Start(int32_t mode, int32_t flags) override;
  void Disconnect() override;
  std::optional<SelectedHostInfo> SelectedHost() const override;
  const std::shared_ptr<host::HostSession>& Session() const { return session_; }

 private:
  struct Served;
  HostSessionBridge(std::shared_ptr<host::HostSession> session, HostSessionReports reports);
  void Subscribe();
  void OnViewerConnected(const std::shared_ptr<host::ViewerSession>& viewer);
  void OnViewerDisconnected(const std::shared_ptr<host::ViewerSession>& viewer);

  const std::shared_ptr<host::HostSession> session_;
  const HostSessionReports reports_;
  foundation::EventToken state_, connected_, disconnected_, closed_, stopped_;
  std::mutex mutex_;
  std::map<const host::ViewerSession*, std::shared_ptr<Served>> served_;  // guarded by mutex_
};

}  // namespace tarvex::extensions
