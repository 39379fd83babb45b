/*
 * Runs PacedFrameSource against small generators and checks its pacing, its ending and its Start,
 * Stop, Pause and Resume calls. Received is the consumer: its callback stores samples on the
 * delivery thread while the test thread waits for a count. A rate of 200 gives a 5 ms period, so
 * frames come quickly, while 0.01 puts the second frame 100 s away, so that a test can look at the
 * source while it waits. Objects the callback or generator refers to are declared before the
 * source, whose destructor joins the thread before they go.
 */
#include "platform/framesource/paced_frame_source.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/framesource/synthetic_pattern.h"
#include "platform/pixelbuffer/media_status.h"

namespace tarvex::platform {
namespace {

// A generator that ends after a number of frames.
class CountedFrames final : public FrameGenerator {
 public:
  explicit CountedFrames(int frames) : frames_(frames) {}
  int32_t Next(std::shared_ptr<PixelBuffer>& out) override {
    // The count is tested before it is lowered: with 4, the first four calls see 4, 3, 2 and 1 and
    // give a frame, and the fifth sees 0 and ends.
    if (frames_-- <= 0) return media_status::kEndOfData;
    return pattern_.Next(out);
  }
  int32_t Width() const override { return 16; }
  int32_t Height() const override { return 16; }

 private:
  int frames_;
  SyntheticPattern pattern_{16, 16};
};

// Shared between the delivery thread and the test thread. Tests take Mutex to read the vectors
// while the source can still deliver, and go without it only after Stop has joined the thread.
struct Received {
  std::mutex Mutex;
  std::condition_variable Changed;
  std::vector<std::shared_ptr<SampleBuffer>> Samples;
  // Filled together with Samples, so one index names a sample and the thread that brought it.
  std::vector<std::thread::id> Threads;

  PacedFrameSource::FrameCallback Callback() {
    return [this](std::shared_ptr<SampleBuffer> sample) {
      std::lock_guard lock(Mutex);
      Samples.push_back(std::move(sample));
      Threads.push_back(std::this_thread::get_id());
      Changed.notify_all();
    };
  }
  // Samples that came before the call count too, as the predicate is checked first. False after 20
  // s, so a source that delivers nothing fails the test instead of hanging it.
  bool WaitFor(size_t count) {
    std::unique_lock lock(Mutex);
    return Changed.wait_for(lock, std::chrono::seconds(20), [&] { return Samples.size() >= count; });
  }
};

TEST(PacedFrameSourceTest, DeliversSamplesOnItsOwnThreadUntilTheSourceEnds) {
  Received received;
  PacedFrameSource source(std::make_unique<CountedFrames>(4), 200.0);
  ASSERT_EQ(source.Start(received.Callback()), media_status::kOk);
  ASSERT_TRUE(received.WaitFor(4));
  // The end is found only when a fifth frame is asked for, a period after the fourth sample.
  // Stopping before that would leave Ended false, so this polls for at least a second before
  // giving up.
  for (int i = 0; i < 200 && !source.Ended(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(source.Ended());
  EXPECT_EQ(source.EndStatus(), media_status::kEndOfData);
  source.Stop();
  ASSERT_EQ(received.Samples.size(), 4u);
  int64_t previous = -1;
  for (size_t i = 0; i < received.Samples.size(); ++i) {
    const auto& sample = received.Samples[i];
    EXPECT_NE(received.Threads[i], std::this_thread::get_id());
    ASSERT_NE(sample->ImageBuffer(), nullptr);
    EXPECT_EQ(sample->PresentationTime().Timescale, 1000);
    // Frames 5 ms apart: times never go back, and four of them span at least 15 ms.
    EXPECT_GE(sample->PresentationTime().Value, previous);
    previous = sample->PresentationTime().Value;
    EXPECT_EQ(std::get<int64_t>(*sample->GetAttachments().Get(kVideoOrientationKey)), 1);
  }
  EXPECT_GE(previous, 15);
}

// A pattern that counts the frames asked of it.
class CountingPattern final : public FrameGenerator {
 public:
  // The source owns the generator, so the counter stays with the test, which can read it while the
  // delivery thread adds to it.
  explicit CountingPattern(std::atomic<int>& calls) : calls_(calls) {}
  int32_t Next(std::shared_ptr<PixelBuffer>& out) override {
    ++calls_;
    return pattern_.Next(out);
  }
  int32_t Width() const override { return 16; }
  int32_t Height() const override { return 16; }

 private:
  std::atomic<int>& calls_;
  SyntheticPattern pattern_{16, 16};
};

TEST(PacedFrameSourceTest, TheNextFrameIsNotMadeBeforeItIsDue) {
  std::atomic<int> calls{0};
  Received received;
  PacedFrameSource source(std::make_unique<CountingPattern>(calls), 0.01);  // the second frame is 100 s away
  ASSERT_EQ(source.Start(received.Callback()), media_status::kOk);
  ASSERT_TRUE(received.WaitFor(1));
  // Leaves the delivery thread time to go on to its wait for the second frame; a frame made ahead
  // would raise the count to 2.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(calls.load(), 1);  // no frame waits in the source, holding a buffer
  source.Stop();
}

TEST(PacedFrameSourceTest, StopEndsAWaitAtOnceAndNothingIsDeliveredAfter) {
  Received received;
  auto source = std::make_unique<PacedFrameSource>(std::make_unique<SyntheticPattern>(16, 16), 0.01);
  ASSERT_EQ(source->Start(received.Callback()), media_status::kOk);
  ASSERT_TRUE(received.WaitFor(1));
  // The next frame is 100 s away: Stop must not wait for it.
  auto before = std::chrono::steady_clock::now();
  source->Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(10));
  EXPECT_EQ(received.Samples.size(), 1u);
  // Stop does not clear the mark that the source was started, so it cannot be used again.
  EXPECT_EQ(source->Start(received.Callback()), media_status::kInvalidArgument);
}

// A paused source asks its generator for nothing and delivers nothing; resumed, it delivers at once.
TEST(PacedFrameSourceTest, PauseStopsTakingAndDeliveringFramesUntilResume) {
  for (const bool pausedBeforeStart : {false, true}) {
    SCOPED_TRACE(pausedBeforeStart ? "paused before the start" : "paused while delivering");
    std::atomic<int> calls{0};
    Received received;
    PacedFrameSource source(std::make_unique<CountingPattern>(calls), 200.0);
    // With no delivery under way Pause returns at once. The thread then blocks before its first
    // frame, so both counts below are 0.
    if (pausedBeforeStart) source.Pause();
    ASSERT_EQ(source.Start(received.Callback()), media_status::kOk);
    if (!pausedBeforeStart) {
      ASSERT_TRUE(received.WaitFor(3));
      source.Pause();
    }
    size_t delivered;
    {
      std::lock_guard lock(received.Mutex);
      delivered = received.Samples.size();
    }
    const int asked = calls.load();
    // Exact because Pause waits out the whole delivery, from the call to the generator to the
    // callback's return.
    EXPECT_EQ(static_cast<size_t>(asked), delivered);  // nothing taken and held back
    // Twenty frame periods: a source that went on would have delivered.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(calls.load(), asked);
    {
      std::lock_guard lock(received.Mutex);
      EXPECT_EQ(received.Samples.size(), delivered);
    }
    source.Resume();
    // The first frame comes at once after Resume; asking for two shows that the schedule also goes
    // on.
    EXPECT_TRUE(received.WaitFor(delivered + 2));
    source.Stop();
  }
}

// Pause returns only once the frame being handed over has been taken: the consumer sees nothing after it.
TEST(PacedFrameSourceTest, PauseWaitsForTheCallbackThatIsRunning) {
  std::mutex gate;
  // Held from the start, so the first callback blocks on the gate and its delivery stays
  // unfinished.
  std::unique_lock held(gate);
  std::atomic<bool> inCallback{false};
  std::atomic<int> afterPause{0};
  std::atomic<bool> paused{false};
  PacedFrameSource source(std::make_unique<SyntheticPattern>(16, 16), 200.0);
  ASSERT_EQ(source.Start([&](std::shared_ptr<SampleBuffer>) {
              if (paused.load()) ++afterPause;
              inCallback = true;
              std::lock_guard wait(gate);
            }),
            media_status::kOk);
  while (!inCallback.load()) std::this_thread::yield();
  std::thread pauser([&] {
    source.Pause();
    // Set only after Pause has returned, so false means that the pauser has not got through yet.
    paused = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(paused.load());  // the callback still runs
  // Lets the callback return, which ends the delivery Pause waits for. It must come before Stop,
  // whose join would otherwise never finish.
  held.unlock();
  pauser.join();
  // Ten periods, enough for a source that was still delivering to call back and be counted.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(afterPause.load(), 0);
  source.Stop();
}

TEST(PacedFrameSourceTest, StartRefusesARateThatIsNotPositive) {
  // A rate of 0 becomes a zero period, which Start refuses before it makes a thread.
  PacedFrameSource source(std::make_unique<SyntheticPattern>(16, 16), 0.0);
  EXPECT_EQ(source.Start([](std::shared_ptr<SampleBuffer>) {}), media_status::kInvalidArgument);
}

}  // namespace
}  // namespace tarvex::platform
