#include "netclient/connection/connection.h"

#include "foundation/config/guid.h"
#include "netclient/connection/session_manager.h"
#include "netclient/connection/session_request.h"

namespace tarvex::netclient {
std::shared_ptr<Connection> Connection::Create(const SessionRequest& request, std::shared_ptr<SessionOwner> owner) {
  std::shared_ptr<Connection> connection(new Connection(request, std::move(owner)));
  connection->Follow();
  return connection;
}

Connection::Connection(const SessionRequest& request, std::shared_ptr<SessionOwner> owner)
    : id_(foundation::Guid::NewRandom().ToMemoryLayout()),
      descriptor_(request.Descriptor()),
      hostOpened_(request.HostOpened()),
      owner_(std::move(owner)),
      manager_(request.Session()) {}

Connection::~Connection() { Unfollow(); }

void Connection::Unfollow() {
  std::vector<std::function<void()>> unfollow;
  {
    std::lock_guard lock(followMutex_);
    unfollow.swap(unfollow_);
  }
  for (auto& step : unfollow) step();
}

void Connection::Follow() {
  if (!manager_) return;
  std::weak_ptr<Connection> weak = weak_from_this();
  auto manager = manager_;
  const auto token = manager->Event07.Subscribe([weak](SessionManager&, const ConnectionClosedArgs& args) {
    if (auto self = weak.lock()) self->RaiseClosed(args.Code);
  });
  {
    std::lock_guard lock(followMutex_);
    unfollow_.push_back([manager, token] { manager->Event07.Unsubscribe(token); });
  }
  // A request's session is up when the connection is made; one that ended before the subscription above
  // would otherwise never report its end.
  const int32_t state = manager->CurrentState();
  if (state == SessionManager::kIdle || state == SessionManager::kClosed) RaiseClosed(0);
}

ProtocolInformation Connection::Protocol() const {
  return manager_ ? ProtocolInformation::From(*manager_) : ProtocolInformation{};
}

std::vector<std::any> Connection::Descriptions() const { return owner_ ? owner_->Descriptions() : std::vector<std::any>{}; }

void Connection::Start() {
  if (started_.exchange(true)) return;
  try {
    // The owner follows the session before it starts, so it sees every step of it.
    if (owner_) owner_->Bind(*this);
    if (manager_) manager_->StartSession();
  } catch (...) {
    Close(static_cast<int32_t>(0x80004005u));
    throw;
  }
}

void Connection::Close(int32_t code) {
  if (closing_.exchange(true)) return;
  // Closed carries this code, not the one the session manager reports for the close below.
  Unfollow();
  auto keepAlive = shared_from_this();
  if (owner_) {
    try {
      owner_->Close(code);
    } catch (...) {
      // The session manager below still closes.
    }
  }
  if (manager_) manager_->CloseWithStatus(static_cast<uint32_t>(code));
  RaiseClosed(code);
}

void Connection::RaiseClosed(int32_t code) {
  if (closed_.exchange(true)) return;
  Unfollow();
  Closed.Raise(*this, code);
}

bool Connection::Invoke(int32_t code, bool flagA, bool flagB, const std::any& data, const std::any& target) {
  return owner_ && owner_->Invoke(code, flagA, flagB, data, target);
}

bool Connection::Send(const std::any& item) { return owner_ && owner_->Send(item); }

}  // namespace tarvex::netclient
