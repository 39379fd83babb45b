#include "server/remote_session_owner.h"

#include "netclient/connection/protocol_information.h"
#include "netclient/connection/session_manager.h"
#include "netclient/connection/session_request.h"

namespace tarvex::server {

std::shared_ptr<netclient::SessionOwner> RemoteSessionOwner::Create(const netclient::SessionRequest&) {
  return std::make_shared<RemoteSessionOwner>();
}

void RemoteSessionOwner::Install(netclient::ConnectionService& service) {
  service.Factory().SetOwnerFactory(&RemoteSessionOwner::Create);
}

RemoteSessionOwner::RemoteSessionOwner() : session_(RemoteSession::Create()) {}

RemoteSessionOwner::~RemoteSessionOwner() {
  session_->Detach();
  if (link_) link_->Detach();
}

void RemoteSessionOwner::Bind(netclient::Connection& connection) {
  std::weak_ptr<netclient::SessionManager> manager = connection.Manager();
  session_->SetDetailsSource([manager]() -> std::optional<PeerDetails> {
    auto m = manager.lock();
    if (!m) return std::nullopt;
    const auto info = netclient::ProtocolInformation::From(*m);
    PeerDetails d;
    if (const auto descriptor = m->Descriptor()) d.Scheme = descriptor->Scheme;
    d.FirstText = info.FirstText;
    d.PeerName = info.PeerName;
    d.Value1 = info.Peer.First;
    d.Endpoint = info.Peer.Endpoint;
    d.Value3 = info.Peer.Third;
    d.Value4 = info.Peer.Fourth;
    d.Tables = info.Peer.Record;
    d.Flag = info.Peer.Flag;
    return d;
  });
  session_->SetAcceptedByListener(!connection.HostOpened());
  // The service may let go of the connection (and this owner) as soon as it closes, before the message
  // session hears of it: the connection's own close event reports the end to the session in any case.
  connection.Closed.Subscribe([session = session_](netclient::Connection&, int32_t code) { session->OnClosed(code); });
  link_ = messaging::SessionManagerConnection::Create(connection.Manager());
  session_->Attach(link_);
}

void RemoteSessionOwner::Close(int32_t code) { session_->Close(code); }

}  // namespace tarvex::server
