#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "messaging/server/session_connection.h"

namespace tarvex::messaging::test {

// A session connection over two given byte streams, driven by the test: Establish raises the session-ready
// and inbound-opened events as the session manager does at establishment; the test raises the other events
// itself. Calls made by the server are counted; Close and Release run OnEnd (which closes the streams).
class TestSessionConnection : public SessionConnection {
 public:
  TestSessionConnection(std::shared_ptr<foundation::ByteStream> inbound,
                        std::shared_ptr<foundation::ByteStream> outbound, int32_t attachValue = 0)
      : inbound_(std::move(inbound)), outbound_(std::move(outbound)), attachValue_(attachValue) {}

  std::function<void()> OnEnd;
  std::atomic<int> closeCalls{0};
  std::atomic<int32_t> lastCloseCause{0};
  std::atomic<int> releaseCalls{0};
  std::atomic<int> resetCalls{0};
  std::atomic<int> startDataCalls{0};
  std::atomic<int> releaseInboundCalls{0};
  std::atomic<int> completeOutboundCalls{0};
  std::atomic<bool> established{false};
  std::atomic<bool> parameterSent{false};
  SessionConnectRequest lastRequest;
  SessionConnectionSettings lastSettings;

  void Establish() {
    established = true;
    SessionReady.Raise();
    InboundOpened.Raise();
  }
  // New streams, as a reconnect or a reopened channel gives.
  void ReplaceStreams(std::shared_ptr<foundation::ByteStream> inbound,
                      std::shared_ptr<foundation::ByteStream> outbound) {
    std::lock_guard lock(mutex_);
    inbound_ = std::move(inbound);
    outbound_ = std::move(outbound);
  }
  void SetAttachValue(int32_t value) { attachValue_ = value; }

  std::shared_ptr<foundation::ByteStream> InboundReader() override {
    std::lock_guard lock(mutex_);
    return inbound_;
  }
  std::shared_ptr<foundation::ByteStream> OutboundWriter() override {
    std::lock_guard lock(mutex_);
    return outbound_;
  }
  int32_t AttachValue() const override { return attachValue_; }
  bool ParameterSent() const override { return parameterSent; }
  bool IsEstablished() const override { return established; }
  std::string DescriptorText() const override { return "test connection"; }
  void StartData() override { ++startDataCalls; }
  void Close(int32_t cause) override {
    ++closeCalls;
    lastCloseCause = cause;
    established = false;
    if (OnEnd) OnEnd();
  }
  void Release(int32_t) override {
    ++releaseCalls;
    established = false;
    if (OnEnd) OnEnd();
  }
  void Reset() override { ++resetCalls; }
  void ReleaseInbound() override { ++releaseInboundCalls; }
  void CompleteOutbound() override { ++completeOutboundCalls; }
  void ApplySettings(const SessionConnectionSettings& settings) override { lastSettings = settings; }
  int32_t Connect(const SessionConnectRequest& request) override {
    lastRequest = request;
    return 0;
  }

 private:
  std::mutex mutex_;  // guards the two streams
  std::shared_ptr<foundation::ByteStream> inbound_;
  std::shared_ptr<foundation::ByteStream> outbound_;
  std::atomic<int32_t> attachValue_;
};

}  // namespace tarvex::messaging::test
