#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "extensions/upload/broadcast_host_session.h"
#include "extensions/upload/broadcast_platform.h"
#include "extensions/upload/broadcast_store.h"
#include "extensions/upload/served_viewer.h"
#include "platform/compression/compression_session.h"
#include "platform/mainthread/main_dispatcher.h"

namespace tarvex::extensions::testing_support {

// The test's thread is the main thread: run-and-wait runs inline, posts queue until RunPending.
class ManualMainDispatcher final : public platform::MainDispatcher {
 public:
  bool Post(std::function<void()> step) override;
  void RunAndWait(std::function<void()> step) override { step(); }
  bool IsMainThread() const override { return true; }
  // Runs queued steps, also those they post, until none is left.
  void RunPending();
  size_t PendingCount() const;

 private:
  mutable std::mutex mutex_;
  std::deque<std::function<void()>> steps_;
};

class RecordingPlatform final : public BroadcastPlatform {
 public:
  void FinishBroadcastWithError(const PlatformError& error) override;
  std::vector<PlatformError> Errors() const;
  void Clear();

 private:
  mutable std::mutex mutex_;
  std::vector<PlatformError> errors_;
};

// Keeps every published status; the timeouts and quality are set by the test.
class RecordingStore final : public BroadcastStore {
 public:
  void SaveBroadcastStatus(const foundation::BroadcastStatus& status) override;
  int32_t WaitTimeoutMinutes() override { return waitMinutes; }
  int32_t IdleTimeoutMinutes() override { return idleMinutes; }
  host::VideoQuality Quality() override { return host::VideoQuality(2); }

  std::vector<foundation::BroadcastStatus> Published() const;
  // The published states, each run of one state as a single entry.
  std::vector<int32_t> States() const;

  int32_t waitMinutes = 5;
  int32_t idleMinutes = 1;
  bool failSaves = false;

 private:
  mutable std::mutex mutex_;
  std::vector<foundation::BroadcastStatus> published_;
};

class FakeHostSession final : public BroadcastHostSession {
 public:
  void Start(int32_t mode, int32_t flags) override;
  void Disconnect() override { ++disconnects; }
  std::optional<SelectedHostInfo> SelectedHost() const override { return selected; }

  int starts = 0;
  int32_t startMode = -1;
  int disconnects = 0;
  std::optional<SelectedHostInfo> selected;
  // Runs inside Start: the test plays the session's first reports here.
  std::function<void()> onStart;
};

class FakeViewer final : public ServedViewer {
 public:
  void ResetStream() override;
  void SendDescriptor(std::shared_ptr<const host::StreamRecord> record) override;
  void SendFrame(std::shared_ptr<const host::StreamRecord> record) override;
  size_t UndeliveredFrames() const override { return undelivered; }
  void Close() override;

  std::vector<std::string> Calls() const;
  // The timestamps of the payload records sent, in order.
  std::vector<uint64_t> FrameTimestamps() const;

  size_t undelivered = 0;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
  std::vector<uint64_t> timestamps_;
};

// Compression sessions whose encode the test scripts: each encode is recorded with its time and
// orientation-free image, may run a hook (the test acts while the frame is being encoded) and answers the
// next scripted status (0 once the script is used up). The test delivers output through Emit.
class ScriptedCompression {
 public:
  ScriptedCompression();
  ~ScriptedCompression();
  platform::CompressionSessionFactory Factory();
  void Emit(std::shared_ptr<platform::SampleBuffer> sample);
  // Tells the encoder that the session has finished a frame without output, as a held-back frame's end.
  void Finish();

  std::vector<int64_t> EncodedTimes() const;
  size_t SessionsMade() const;

  std::function<void()> duringEncode;
  // Unset, each accepted frame is finished (encoded to nothing) before EncodeFrame returns; set, the frame
  // stays in the session until the test calls Finish or Emit.
  bool holdFrames = false;
  std::deque<int32_t> statuses;

  struct Shared;

 private:
  // Runs the newest session's output callback, outside the lock.
  void Output(uint32_t infoFlags, std::shared_ptr<platform::SampleBuffer> sample);

  std::shared_ptr<Shared> shared_;
};

}  // namespace tarvex::extensions::testing_support
