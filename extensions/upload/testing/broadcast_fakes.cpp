/*
 * Test doubles for the broadcast code: a dispatcher that queues main-thread steps until told to
 * run them, recorders for platform errors, saved statuses and viewer calls, and a scripted video
 * encoder. Recorded lists sit behind a mutex and are handed out as copies, so a test can inspect
 * them while other threads still record. Callbacks run with no lock held, which lets them call
 * back into the same fake. For the encoder, a session made by the factory reports through the
 * callback that Emit and Finish also use.
 */
#include "extensions/upload/testing/broadcast_fakes.h"

#include <utility>

#include "host/recordstream/payload_record.h"

namespace tarvex::extensions::testing_support {

bool ManualMainDispatcher::Post(std::function<void()> step) {
  std::lock_guard lock(mutex_);
  steps_.push_back(std::move(step));
  return true;
}

// Each step is moved out and run after the lock is released, because a step may call Post, which
// takes the same non-recursive mutex. A step that posts itself every time keeps this loop from
// ending.
void ManualMainDispatcher::RunPending() {
  for (;;) {
    std::function<void()> step;
    {
      std::lock_guard lock(mutex_);
      if (steps_.empty()) return;
      step = std::move(steps_.front());
      steps_.pop_front();
    }
    step();
  }
}

size_t ManualMainDispatcher::PendingCount() const {
  std::lock_guard lock(mutex_);
  return steps_.size();
}

void RecordingPlatform::FinishBroadcastWithError(const PlatformError& error) {
  std::lock_guard lock(mutex_);
  errors_.push_back(error);
}

void RecordingPlatform::Clear() {
  std::lock_guard lock(mutex_);
  errors_.clear();
}

std::vector<PlatformError> RecordingPlatform::Errors() const {
  std::lock_guard lock(mutex_);
  return errors_;
}

void RecordingStore::SaveBroadcastStatus(const foundation::BroadcastStatus& status) {
  // Throws before recording, so a failed save leaves no entry in Published.
  if (failSaves) throw std::runtime_error("store unavailable");
  std::lock_guard lock(mutex_);
  published_.push_back(status);
}

std::vector<foundation::BroadcastStatus> RecordingStore::Published() const {
  std::lock_guard lock(mutex_);
  return published_;
}

std::vector<int32_t> RecordingStore::States() const {
  std::vector<int32_t> states;
  for (const auto& status : Published()) {
    // Only neighbours are merged: states 1, 1, 2, 1 give 1, 2, 1.
    if (states.empty() || states.back() != status.State()) states.push_back(status.State());
  }
  return states;
}

void FakeHostSession::Start(int32_t mode, int32_t flags) {
  ++starts;
  startMode = mode;
  // Runs last, so the hook already sees the new count and mode.
  if (onStart) onStart();
}

void FakeViewer::ResetStream() {
  std::lock_guard lock(mutex_);
  calls_.push_back("reset");
}

void FakeViewer::SendDescriptor(std::shared_ptr<const host::StreamRecord> record) {
  std::lock_guard lock(mutex_);
  calls_.push_back("descriptor");
}

void FakeViewer::SendFrame(std::shared_ptr<const host::StreamRecord> record) {
  std::lock_guard lock(mutex_);
  calls_.push_back("frame");
  // Other record types still log "frame" but add no timestamp, so the two lists can differ in
  // length.
  if (auto payload = std::dynamic_pointer_cast<const host::PayloadRecord>(record)) {
    timestamps_.push_back(payload->Timestamp());
  }
}

std::vector<uint64_t> FakeViewer::FrameTimestamps() const {
  std::lock_guard lock(mutex_);
  return timestamps_;
}

void FakeViewer::Close() {
  std::lock_guard lock(mutex_);
  calls_.push_back("close");
}

std::vector<std::string> FakeViewer::Calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

struct ScriptedCompression::Shared {
  std::mutex mutex;
  std::vector<int64_t> times;
  size_t made = 0;
  platform::CompressionOutputCallback output;
};

ScriptedCompression::ScriptedCompression() : shared_(std::make_shared<Shared>()) {}
ScriptedCompression::~ScriptedCompression() = default;

namespace {

class ScriptedSession final : public platform::CompressionSession {
 public:
  ScriptedSession(ScriptedCompression& owner, std::shared_ptr<ScriptedCompression::Shared> shared)
      : owner_(owner), shared_(std::move(shared)) {}
  int32_t SetProperty(platform::CompressionProperty, platform::CompressionPropertyValue) override { return 0; }
  int32_t EncodeFrame(std::shared_ptr<platform::PixelBuffer>, platform::MediaTime time,
                      platform::MediaTime) override;
  int32_t CompleteFrames() override { return 0; }
  void Invalidate() override {}

 private:
  // The factory and its sessions refer back to the owner, which must outlive them.
  ScriptedCompression& owner_;
  std::shared_ptr<ScriptedCompression::Shared> shared_;
};

int32_t ScriptedSession::EncodeFrame(std::shared_ptr<platform::PixelBuffer>, platform::MediaTime time,
                                     platform::MediaTime) {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->times.push_back(time.In(1000));
  }
  // The hook runs before the status is taken, so it can still script the answer for this very
  // frame.
  if (owner_.duringEncode) owner_.duringEncode();
  int32_t status = 0;
  if (!owner_.statuses.empty()) {
    status = owner_.statuses.front();
    owner_.statuses.pop_front();
  }
  // A nonzero status triggers no callback. With statuses {-1, 0}, the first encode returns -1
  // silently, the second returns 0 and finishes its frame, and later ones do the same.
  if (status == 0 && !owner_.holdFrames) owner_.Finish();
  return status;
}

}  // namespace

platform::CompressionSessionFactory ScriptedCompression::Factory() {
  return [this](int32_t, int32_t, uint32_t, platform::CompressionOutputCallback output,
                std::unique_ptr<platform::CompressionSession>& out) {
    {
      std::lock_guard lock(shared_->mutex);
      ++shared_->made;
      // A newer session replaces the callback, while recorded times carry on across sessions.
      shared_->output = std::move(output);
    }
    out = std::make_unique<ScriptedSession>(*this, shared_);
    return 0;
  };
}

void ScriptedCompression::Emit(std::shared_ptr<platform::SampleBuffer> sample) { Output(0, std::move(sample)); }

// Reports success with the dropped flag and no sample.
void ScriptedCompression::Finish() { Output(platform::kEncodeInfoFrameDropped, nullptr); }

void ScriptedCompression::Output(uint32_t infoFlags, std::shared_ptr<platform::SampleBuffer> sample) {
  platform::CompressionOutputCallback output;
  {
    std::lock_guard lock(shared_->mutex);
    // Copied so the call happens unlocked; before the first session it is empty and nothing is
    // delivered.
    output = shared_->output;
  }
  if (output) output(0, infoFlags, std::move(sample));
}

std::vector<int64_t> ScriptedCompression::EncodedTimes() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->times;
}

size_t ScriptedCompression::SessionsMade() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->made;
}

}  // namespace tarvex::extensions::testing_support
