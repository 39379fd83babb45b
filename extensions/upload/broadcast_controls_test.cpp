#include "extensions/upload/broadcast_controls.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace tarvex::extensions {
namespace {

using namespace std::chrono_literals;

struct Counts {
  std::atomic<int> finish{0};
  std::atomic<int> pause{0};
  std::atomic<int> resume{0};

  BroadcastCommands Commands() {
    return {[this] { ++finish; }, [this] { ++pause; }, [this] { ++resume; }};
  }
  bool Reach(int f, int p, int r) {
    const auto limit = std::chrono::steady_clock::now() + 5s;
    while (finish != f || pause != p || resume != r) {
      if (std::chrono::steady_clock::now() > limit) return false;
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }
};

TEST(SignalRelayTest, SignalsBecomeBroadcastCommands) {
  Counts counts;
  SignalRelay relay(counts.Commands());
  // Directed at the relay's thread, so that no other thread of the test can take them.
  struct Step {
    int signal;
    int finish, pause, resume;
  };
  const Step steps[] = {
      {SIGTSTP, 0, 1, 0},  // pauses the broadcast, not the process
      {SIGCONT, 0, 1, 1},
      {SIGTERM, 1, 1, 1},
      {SIGINT, 2, 1, 1},   // Ctrl-C
  };
  for (const auto& step : steps) {
    ASSERT_EQ(pthread_kill(relay.NativeHandle(), step.signal), 0);
    EXPECT_TRUE(counts.Reach(step.finish, step.pause, step.resume)) << step.signal;
  }
}

TEST(ControlLineReaderTest, LinesBecomeCommandsWhateverHowTheyArriveAndOthersAreIgnored) {
  int pipeEnds[2];
  ASSERT_EQ(pipe(pipeEnds), 0);
  Counts counts;
  {
    ControlLineReader reader(pipeEnds[0], counts.Commands());
    auto send = [&](const std::string& text) {
      ASSERT_EQ(write(pipeEnds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    };
    send("pause\nresume\nbogus\n");
    EXPECT_TRUE(counts.Reach(0, 1, 1));
    send(std::string(100, 'x') + "finish\n");  // an overlong line, even one ending in a command
    send("fin");
    std::this_thread::sleep_for(20ms);
    send("ish\n");  // a command split over two writes
    EXPECT_TRUE(counts.Reach(1, 1, 1));
    close(pipeEnds[1]);  // the writer goes: the reader ends by itself
  }
  close(pipeEnds[0]);
  EXPECT_EQ(counts.finish.load(), 1);
}

}  // namespace
}  // namespace tarvex::extensions
