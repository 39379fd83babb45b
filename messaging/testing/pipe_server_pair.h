#pragma once

#include <memory>

#include "messaging/server/message_server.h"
#include "messaging/testing/memory_pipe.h"
#include "messaging/testing/test_session_connection.h"

namespace tarvex::messaging::test {

// Two message servers joined end to end over an in-memory pipe, each through a test connection whose end
// closes its side of the pipe. Set the servers up (handlers, waits) first; Start then attaches both and
// establishes the connections, and Stop detaches both.
struct PipeServerPair {
  PipeServerPair() {
    auto [pa, pb] = MakePipePair();
    connA = std::make_shared<TestSessionConnection>(pa, pa);
    connB = std::make_shared<TestSessionConnection>(pb, pb);
    connA->OnEnd = [pa = pa] { pa->Close(); };
    connB->OnEnd = [pb = pb] { pb->Close(); };
    a = std::make_shared<MessageServer>();
    b = std::make_shared<MessageServer>();
  }

  void Start() {
    a->Attach(connA);
    b->Attach(connB);
    connA->Establish();
    connB->Establish();
  }
  void Stop() {
    a->Detach();
    b->Detach();
  }

  std::shared_ptr<TestSessionConnection> connA, connB;
  std::shared_ptr<MessageServer> a, b;
};

}  // namespace tarvex::messaging::test
