// Remote calls from a viewer's message server to a remote session over an in-memory pipe: the calls take the
// road of the product (message server, the hub's call dispatcher, the host call handler).
#include <gtest/gtest.h>

#include "messaging/server/remote_call.h"
#include "messaging/testing/memory_pipe.h"
#include "messaging/testing/test_session_connection.h"
#include "netclient/connection/connection.h"
#include "netclient/connection/role_names.h"
#include "netclient/connection/session_manager.h"
#include "netclient/connection/session_request.h"
#include "netclient/protocol/security_channel_handler.h"
#include "server/host_call_handler.h"
#include "server/remote_session.h"
#include "server/remote_session_owner.h"
#include "server/session_status.h"

namespace tarvex::server {
namespace {

TEST(HostCallHandlerSessionTest, TheMessageServerAnswersWhatTheHandlerRefuses) {
  SessionStatus::ResetInstance();
  HostCallHandler::Register(*SessionStatus::Instance().Dispatcher());
  auto [pa, pb] = messaging::test::MakePipePair();
  auto connHost = std::make_shared<messaging::test::TestSessionConnection>(pa, pa);
  auto connViewer = std::make_shared<messaging::test::TestSessionConnection>(pb, pb);
  connHost->OnEnd = [pa = pa] { pa->Close(); };
  connViewer->OnEnd = [pb = pb] { pb->Close(); };
  auto host = RemoteSession::Create();
  auto viewer = std::make_shared<messaging::MessageServer>();
  host->Attach(connHost);
  viewer->Attach(connViewer);
  connHost->Establish();
  connViewer->Establish();

  struct Case {
    const char* name;
    uint32_t method;
    std::function<void(messaging::RemoteCall&)> args;
    int32_t result;
  };
  const Case cases[] = {
      {"well-formed", 1, [](auto& c) { c.AddInt32(1); c.AddInt32(2); }, 0},
      {"one argument short", 1, [](auto& c) { c.AddInt32(1); }, static_cast<int32_t>(0x80070057u)},
      {"a text for a number", 20, [](auto& c) { c.AddInt32(1); c.AddString("2"); c.AddInt32(3); },
       static_cast<int32_t>(0x80070057u)},
      {"unknown method", 7, [](auto&) {}, static_cast<int32_t>(0x80004001u)},
      {"started", 14, [](auto&) {}, 0},
      {"host-session kind not enabled", 13, [](auto& c) { c.AddInt64(5); c.AddString("host-session"); },
       static_cast<int32_t>(0xC004C015u)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    messaging::RemoteCall call(viewer.get(), c.method);
    c.args(call);
    EXPECT_EQ(call.Invoke(std::chrono::seconds(10)), c.result);
  }
  viewer->Detach();
  host->Detach();
  SessionStatus::ResetInstance();
}

// A session whose connection went to an IPv6 address: its endpoint keeps the address in brackets, so the
// description with which calls 13 and 18 connect to the session's peer carries the port.
TEST(HostCallHandlerSessionTest, AnIpv6SessionIsDescribedWithItsPort) {
  auto manager =
      netclient::SessionManager::Create(false, std::make_shared<netclient::SecurityChannelHandler>(), true, true);
  // Nothing needs to answer, nor a transport to be there (this process registers none): the session reports
  // the description with which its connect began.
  try {
    manager->ConnectWithIdentifier("tcp", 4711, std::string(netclient::RoleNames::kRole3), "::1", "entry-0", "", 9,
                                   10, 7, nullptr, std::nullopt, std::nullopt);
  } catch (const std::exception&) {
  }
  auto owner = std::make_shared<RemoteSessionOwner>();
  auto connection = netclient::Connection::Create(
      netclient::SessionRequest(netclient::ConnectionDescriptor{"hst2", "", "", {}}, manager, true), owner);
  owner->Bind(*connection);
  owner->Session()->CaptureDetails();
  EXPECT_EQ(owner->Session()->Endpoint(), "[::1]:4711");
  EXPECT_EQ(HostCallHandler::Describe(owner->Session().get()).Port, 4711);
  manager->Close(true);
}

}  // namespace
}  // namespace tarvex::server
