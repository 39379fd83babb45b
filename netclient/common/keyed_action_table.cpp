/*
 * Keeps transport factories by kind and creates transports by passing the request on to the
 * factory found. Registration refuses empty factories and duplicate kinds, so a lookup that finds
 * an entry can call it without a null check. The TLS server slot follows other rules: it can be
 * replaced or emptied, and when empty it yields null instead of an exception.
 */
#include "netclient/common/keyed_action_table.h"

#include <stdexcept>
#include <string>
#include <utility>

#include "netclient/errors/endpoint_exception.h"
#include "netclient/errors/net_client_exception.h"
#include "netclient/errors/net_client_strings.h"

namespace tarvex::netclient {

KeyedActionTable& KeyedActionTable::Instance() {
  // The language guarantees that this is constructed only once, even when threads make the first
  // call together.
  static KeyedActionTable instance;
  return instance;
}

void KeyedActionTable::AddPrimary(transport::TransportKind kind,
                                  std::shared_ptr<transport::TransportFactory> factory) {
  if (!factory) throw std::invalid_argument("A transport factory must not be empty.");
  // `emplace` leaves an existing entry alone and reports false, so a single call both tests for a
  // duplicate and inserts.
  if (!primary_.emplace(kind, std::move(factory)).second) {
    throw std::invalid_argument(std::string(NetClientStrings::Text14()));
  }
}

void KeyedActionTable::AddSecondary(transport::TransportKind kind,
                                    std::shared_ptr<transport::ListeningTransportFactory> factory) {
  if (!factory) throw std::invalid_argument("A listening transport factory must not be empty.");
  if (!secondary_.emplace(kind, std::move(factory)).second) {
    throw std::invalid_argument(std::string(NetClientStrings::Text16()));
  }
}

void KeyedActionTable::SetTlsServerFactory(
    std::shared_ptr<transport::ServerRoleTlsTransportFactory> factory) {
  tlsServer_ = std::move(factory);
}

std::shared_ptr<transport::ServerRoleTlsTransport> KeyedActionTable::CreateTlsServer() const {
  return tlsServer_ ? tlsServer_->Create() : nullptr;
}

std::shared_ptr<transport::Transport> KeyedActionTable::InvokePrimary(transport::TransportKind kind) const {
  auto found = primary_.find(kind);
  if (found == primary_.end()) throw EndpointException();
  // The kind is passed on, so one factory registered under several kinds can tell which one was
  // asked for.
  return found->second->Create(kind);
}

std::shared_ptr<transport::ListeningTransport> KeyedActionTable::InvokeSecondary(
    transport::TransportKind kind) const {
  auto found = secondary_.find(kind);
  if (found == secondary_.end()) throw NetClientException(std::string(NetClientStrings::Text12()), true);
  return found->second->Create(kind);
}

}  // namespace tarvex::netclient
