#include "netclient/connection/startup.h"

#include <openssl/ssl.h>

#include <mutex>
#include <optional>
#include <stdexcept>

#include "foundation/config/config.h"
#include "foundation/config/config_identity.h"
#include "foundation/platform/ios_environment.h"
#include "foundation/platform/ios_platform_info.h"
#include "netclient/common/keyed_action_table.h"
#include "platform/trust/trust_store.h"
#include "transport/tcp/tcp_connection_transport.h"
#include "transport/tcp/tcp_server_transport.h"
#include "transport/tls/tls_connection_transport.h"
#include "transport/tls/tls_server_transport.h"
#include "transport/websocket/web_socket_transport.h"

namespace tarvex::netclient {

void Startup::RegisterTransports(KeyedActionTable& table) {
  namespace transport = tarvex::transport;
  // The process step may run before the environment step, so the TLS transports take the environment's
  // fixed protocol flags rather than the value Initialize stores later.
  const int32_t protocols = foundation::IosEnvironment::kSecurityProtocols;
  transport::TcpConnectionTransport::Register(table);
  transport::TcpServerTransport::Register(table);
  transport::TlsConnectionTransport::Register(protocols, table);
  transport::TlsServerTransport::Register(protocols, table);
  transport::WebSocketTransport::Register(protocols, table);
}

void Startup::StartProcess() {
  static std::once_flag once;
  std::call_once(once, [] {
    // OpenSSL's clean-up at exit must run after the task pool's threads have ended, or their OpenSSL state
    // is lost: exit handlers run in reverse order, so OpenSSL is set up before the first use of the pool.
    OPENSSL_init_ssl(0, nullptr);
    foundation::IosPlatformInfo::Install();
    RegisterTransports(KeyedActionTable::Instance());
  });
}

std::shared_ptr<const platform::TrustStore> Startup::LoadTrustStore() {
  std::optional<std::string> file;
  foundation::Config::RequireStore()->TryGetValue(kTrustFileKey, file);
  if (!file || file->empty()) return std::make_shared<const platform::TrustStore>();
  try {
    return std::make_shared<const platform::TrustStore>(*file);
  } catch (const std::exception& e) {
    throw std::runtime_error("the trust file named by " + std::string(kTrustFileKey) + " (" + *file +
                             ") cannot be used: " + e.what());
  }
}

Startup::Identity Startup::StartEnvironment(foundation::IosEnvironment& environment, bool firstLogSet) {
  environment.Initialize(firstLogSet);
  auto& identity = foundation::ConfigIdentity::Instance();
  Identity result{identity.GetOrCreateGuid().ToString(), identity.GetOrCreateNumber()};
  platform::TrustStore::SetDefault(LoadTrustStore());
  return result;
}

Startup::Identity Startup::Start(foundation::IosEnvironment& environment, bool firstLogSet) {
  StartProcess();
  return StartEnvironment(environment, firstLogSet);
}

}  // namespace tarvex::netclient
