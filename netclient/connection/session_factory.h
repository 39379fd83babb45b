#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace tarvex::netclient {

class SessionOwner;
class SessionRequest;

// The session factories of the connection service, by request kind: a registered kind's accepted request
// gets its message-level owner from the factory registered under the kind, not from the service's owner
// factory. The registry is apart from the request handlers, so a handler registered again for a kind keeps
// the kind's factory.
//
// A factory is used only for a request that a request handler accepted (ConnectionFactory::Create with the
// asking hub); a request of such a kind that reaches the service without a handler gets no connection, so
// its session is closed.
//
// Threads: any; one lock guards the table and no factory runs under it.
class SessionFactory {
 public:
  // Makes the owner of an accepted request's session, or null to refuse it (the session is then closed).
  using Factory = std::function<std::shared_ptr<SessionOwner>(const SessionRequest&)>;

  // Registers in the process-wide connection service's registry (ConnectionService::Instance()).
  static void Register(std::string name, Factory factory);
  static void Unregister(std::string_view name);

  // An empty factory removes the name.
  void Add(std::string name, Factory factory);
  void Remove(std::string_view name);
  void Clear();
  bool Has(std::string_view name) const;
  // The factory under the name; empty when none.
  Factory Find(std::string_view name) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, Factory, std::less<>> factories_;  // guarded by mutex_
};

}  // namespace tarvex::netclient
