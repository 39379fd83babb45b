#pragma once

#include <any>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/common/event.h"
#include "netclient/connection/connection_descriptor.h"
#include "netclient/connection/protocol_information.h"
#include "netclient/wire/wire_record.h"

namespace tarvex::netclient {

class Connection;
class SessionManager;
class SessionRequest;

// The owner of a connection's session at the message level (a remote session, a viewer session), made by
// the layers above through the factory they register. The connection binds it before it starts the session.
class SessionOwner {
 public:
  virtual ~SessionOwner() = default;
  // Called once by Connection::Start before the session is started; the owner follows the session from here
  // (connection.Manager()) and reads connection.HostOpened() to tell a host-opened session from an accepted
  // one. An exception fails the start: the connection is closed and the exception reaches the caller.
  virtual void Bind(Connection& connection) = 0;
  // Ends the message session with a cause code. The connection closes its session manager after this call.
  virtual void Close(int32_t code) = 0;
  // The session descriptions the session carries (none by default).
  virtual std::vector<std::any> Descriptions() const { return {}; }
  // The two request operations of a connection; false when the owner does not serve them.
  virtual bool Invoke(int32_t code, bool flagA, bool flagB, const std::any& data, const std::any& target) {
    return false;
  }
  virtual bool Send(const std::any& item) { return false; }
};

// The connection made for one accepted session request: its id, kind and descriptor, the session manager
// and the owner of its message session. Start binds the owner and starts the session (StartSession); no one
// else starts a session that the connection service handed out. Closed is raised once, when the session
// manager closes or Close runs, whichever comes first (at once, with code 0, for a session that had already
// ended when the connection was made).
//
// Threads: every member may be called from any thread; Closed is raised on the thread that saw the end.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  static std::shared_ptr<Connection> Create(const SessionRequest& request, std::shared_ptr<SessionOwner> owner);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  const Guid& Id() const { return id_; }
  const std::string& Kind() const { return descriptor_.KindText; }
  const ConnectionDescriptor& Descriptor() const { return descriptor_; }
  // True when the host opened the connection; false when a listener accepted it.
  bool HostOpened() const { return hostOpened_; }
  const std::shared_ptr<SessionOwner>& Session() const { return owner_; }
  const std::shared_ptr<SessionManager>& Manager() const { return manager_; }
  ProtocolInformation Protocol() const;
  std::vector<std::any> Descriptions() const;

  // Binds the owner, then starts the session. Once; later calls do nothing.
  void Start();
  // Ends the owner's session and the session manager with the code; raises Closed (once).
  void Close(int32_t code);
  bool IsClosed() const { return closed_.load(); }
  bool Invoke(int32_t code, bool flagA, bool flagB, const std::any& data, const std::any& target);
  bool Send(const std::any& item);

  // The connection ended (sender, close code).
  foundation::Event<Connection&, int32_t> Closed;

 private:
  Connection(const SessionRequest& request, std::shared_ptr<SessionOwner> owner);
  void Follow();
  void Unfollow();
  void RaiseClosed(int32_t code);

  Guid id_{};
  ConnectionDescriptor descriptor_;
  bool hostOpened_;
  std::shared_ptr<SessionOwner> owner_;
  std::shared_ptr<SessionManager> manager_;
  std::atomic<bool> started_{false};
  std::atomic<bool> closing_{false};
  std::atomic<bool> closed_{false};
  std::mutex followMutex_;
  // Guarded by followMutex_: the session manager subscription, dropped when the connection ends.
  std::vector<std::function<void()>> unfollow_;
};

}  // namespace tarvex::netclient
