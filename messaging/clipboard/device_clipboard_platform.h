#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "messaging/clipboard/clipboard_platform.h"
#include "platform/clipboard/device_clipboard.h"

namespace tarvex::messaging {

class DeviceClipboardDataObject;

// The clipboard platform over the device clipboard (platform::DeviceClipboard).
//
// Capture takes a snapshot of the device items. Receive loads the peer's formats, fetches every one and,
// only when all arrived whole, replaces the device items with them: held formats with their bytes, each
// streamed file (the peer's FileContents items, named by its FileGroupDescriptorW) with the UTF-8 path of the
// file stored in a transfer folder of the data folder. Replacing the items from the peer is not reported as
// a local change, so a received clipboard is not sent back.
//
// Listening: only kind 3 (TCP) has a listening transport here; GetListenParameters answers it with the
// configured port (0 for any), or false when none is configured.
//
// Thread-safe.
class DeviceClipboardPlatform : public IClipboardPlatform {
 public:
  static constexpr int32_t kListenKind = 3;
  static constexpr const char* kFileGroupFormat = "FileGroupDescriptorW";

  DeviceClipboardPlatform(std::shared_ptr<platform::DeviceClipboard> clipboard,
                          std::optional<std::filesystem::path> dataFolder);
  ~DeviceClipboardPlatform() override;

  asio::awaitable<std::shared_ptr<ClipboardDataObject>> CaptureAsync() override;
  asio::awaitable<int32_t> ReceiveAsync(std::shared_ptr<ClipboardChannel> channel) override;
  void SetWatching(bool watching) override;
  int32_t ChangeCount() const override;
  bool GetListenParameters(int32_t& kind, int32_t& port) override;
  void PeerAccepted(const std::string& name) override;

  void SetListenPort(std::optional<int32_t> port);
  // The largest data taken from a peer: per format id, else the default.
  void SetSizeLimit(uint16_t formatId, int32_t limit);
  void SetDefaultSizeLimit(int32_t limit);

  bool IsWatching() const { return watching_; }
  std::vector<std::string> AcceptedPeers() const;
  const std::shared_ptr<platform::DeviceClipboard>& Clipboard() const { return clipboard_; }

 private:
  void OnDeviceChanged();

  std::shared_ptr<platform::DeviceClipboard> clipboard_;
  std::optional<std::filesystem::path> dataFolder_;
  foundation::EventToken deviceToken_;
  std::atomic<bool> watching_{false};
  std::atomic<int> applying_{0};
  mutable std::mutex mutex_;  // guards the fields below
  std::optional<int32_t> listenPort_;
  std::map<uint16_t, int32_t> sizeLimits_;
  std::optional<int32_t> defaultSizeLimit_;
  std::vector<std::string> acceptedPeers_;
};

}  // namespace tarvex::messaging
