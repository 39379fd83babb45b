#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/testing/memory_byte_stream.h"
#include "netclient/connection/viewer_session_manager.h"

namespace tarvex::netclient {

// A viewer's session for tests: records every call as one text line ("SetVersion 3", "Close C004C002"), in
// order; its data stream is an in-memory stream that keeps each write and serves queued input. A call named
// in FailOn throws. WaitUntil waits, bounded, for a condition on what was recorded (calls or writes).
class RecordingViewerSessionManager final : public ViewerSessionManager {
 public:
  RecordingViewerSessionManager() : stream_(std::make_shared<foundation::MemoryByteStream>()) {
    stream_->OnWrite = [this](std::span<const uint8_t>) { Notify(); };
  }

  void SetInfo(std::optional<Information> info) {
    std::lock_guard lock(mutex_);
    info_ = std::move(info);
  }
  // The viewer announces its version: the information is set, then VersionKnown is raised.
  void AnnounceVersion(int32_t version, int32_t recordContext = 0) {
    SetInfo(Information{version, recordContext, "viewer"});
    VersionKnown.Raise();
  }
  void SetFailOn(std::string call) {
    std::lock_guard lock(mutex_);
    failOn_ = std::move(call);
  }

  foundation::MemoryByteStream& Stream() { return *stream_; }
  // Another data stream in place of the in-memory one.
  void SetDataStream(std::shared_ptr<foundation::ByteStream> stream) {
    std::lock_guard lock(mutex_);
    dataStream_ = std::move(stream);
  }
  std::vector<std::string> Calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  void ClearCalls() {
    std::lock_guard lock(mutex_);
    calls_.clear();
  }
  // Re-checks on every call and write, and at least every few milliseconds (for conditions on other objects).
  bool WaitUntil(const std::function<bool()>& condition,
                 std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (condition()) return true;
      std::unique_lock lock(waitMutex_);
      if (changed_.wait_until(lock, std::min(deadline, std::chrono::steady_clock::now() +
                                                           std::chrono::milliseconds(5))) ==
              std::cv_status::timeout &&
          std::chrono::steady_clock::now() >= deadline) {
        return condition();
      }
    }
  }

  std::optional<Information> Info() const override {
    std::lock_guard lock(mutex_);
    return info_;
  }
  std::shared_ptr<foundation::ByteStream> DataStream() override {
    std::lock_guard lock(mutex_);
    if (dataStream_) return dataStream_;
    return stream_;
  }
  void Close(uint32_t status) override {
    char text[16];
    std::snprintf(text, sizeof text, "%08X", status);
    Record("Close " + std::string(text));
  }
  void Release(int32_t value) override { Record("Release " + std::to_string(value)); }
  void Activate() override { Record("Activate"); }
  void PrepareStream1() override { Record("PrepareStream1"); }
  void PrepareStream2() override { Record("PrepareStream2"); }
  void SetVersion(int32_t version) override { Record("SetVersion " + std::to_string(version)); }
  void OpenStream() override { Record("OpenStream"); }
  void SendHostInfo(int32_t kind, int32_t platformValue,
                    std::span<const uint16_t, kVersionParts> parts) override {
    Record("SendHostInfo " + std::to_string(kind) + " " + std::to_string(platformValue) + " " +
           std::to_string(parts[0]) + "." + std::to_string(parts[1]) + "." + std::to_string(parts[2]) + "." +
           std::to_string(parts[3]));
  }
  void SetChannel(const Value16& channelId) override { Record("SetChannel " + Hex(channelId)); }
  void SetContext(const Value16& context) override { Record("SetContext " + Hex(context)); }

  static std::string Hex(const Value16& value) {
    std::string text;
    char digits[3];
    for (uint8_t b : value) {
      std::snprintf(digits, sizeof digits, "%02x", b);
      text += digits;
    }
    return text;
  }

 private:
  void Record(std::string call) {
    bool fail;
    {
      std::lock_guard lock(mutex_);
      fail = !failOn_.empty() && call.rfind(failOn_, 0) == 0;
      calls_.push_back(call);
    }
    Notify();
    if (fail) throw std::runtime_error(call + " failed");
  }
  void Notify() {
    { std::lock_guard lock(waitMutex_); }
    changed_.notify_all();
  }

  std::shared_ptr<foundation::MemoryByteStream> stream_;
  mutable std::mutex mutex_;
  std::optional<Information> info_;  // guarded by mutex_, as are the three below
  std::shared_ptr<foundation::ByteStream> dataStream_;
  std::vector<std::string> calls_;
  std::string failOn_;
  std::mutex waitMutex_;
  std::condition_variable changed_;
};

}  // namespace tarvex::netclient
