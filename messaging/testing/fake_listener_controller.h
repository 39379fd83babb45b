/*
 * Lets a test play the listener side without opening a port, by turning each successful role or
 * listen call into a line of text in one list, in call order. Handlers live in one event per role,
 * made at the first subscription, and a test first lets the code under test subscribe, then hands
 * it a session through Arrive. Started sessions are counted, not listed.
 */
#pragma once

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "messaging/server/listener_controller.h"

namespace tarvex::messaging::test {

// A listener controller driven by the test: it records every call, and Arrive hands a ready inbound
// session to the handlers of its role, as the connector controller does. FailListen makes StartListener
// throw.
class FakeListenerController : public ListenerController {
 public:
  using RoleEvent = foundation::Event<std::string, std::shared_ptr<SessionConnection>>;

  int32_t RegisterRole(const std::string& role) override {
    calls.push_back("register " + role);
    return 0;
  }
  int32_t UnregisterRole(const std::string& role) override {
    calls.push_back("unregister " + role);
    return 0;
  }
  foundation::EventToken SubscribeRole(const std::string& role, RoleHandler handler) override {
    calls.push_back("subscribe " + role);
    auto& event = roles[role];
    // A role's first subscription finds an empty pointer in the map; later ones share the event
    // made here.
    if (!event) event = std::make_unique<RoleEvent>();
    return event->Subscribe(std::move(handler));
  }
  bool UnsubscribeRole(const std::string& role, foundation::EventToken token) override {
    calls.push_back("unsubscribe " + role);
    return roles[role]->Unsubscribe(token);
  }
  int32_t StartListener(int32_t kind, int32_t port) override {
    // Thrown before the call is recorded, so a failed start leaves no "listen" entry.
    if (failListen) throw std::runtime_error("the listener cannot start");
    calls.push_back("listen " + std::to_string(kind) + ":" + std::to_string(port));
    return 0;
  }
  int32_t StopListener(int32_t kind) override {
    calls.push_back("stop " + std::to_string(kind));
    return 0;
  }
  void StartSession(const std::shared_ptr<SessionConnection>&) override { ++sessionsStarted; }

  void Arrive(const std::string& role, std::shared_ptr<SessionConnection> connection) {
    // A session for a role without an event is dropped, and find adds no map entry for it.
    if (auto found = roles.find(role); found != roles.end() && found->second) {
      found->second->Raise("attempt", std::move(connection));
    }
  }
  bool HasRoleHandlers(const std::string& role) const {
    const auto found = roles.find(role);
    // The event outlives its last handler, so its presence alone proves nothing.
    return found != roles.end() && found->second && found->second->HasSubscribers();
  }

  std::vector<std::string> calls;
  std::map<std::string, std::unique_ptr<RoleEvent>> roles;
  int sessionsStarted = 0;
  bool failListen = false;
};

}  // namespace tarvex::messaging::test
