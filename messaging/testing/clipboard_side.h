#pragma once
// One end of a clipboard test: its device clipboard, its platform over it and its own service.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "messaging/clipboard/clipboard_service.h"
#include "messaging/clipboard/device_clipboard_platform.h"
#include "messaging/clipboard/drop_files.h"
#include "messaging/clipboard/utf16_le_text.h"
#include "platform/clipboard/device_clipboard.h"

namespace tarvex::messaging::test {

struct ClipboardSide {
  explicit ClipboardSide(const std::filesystem::path& data)
      : clipboard(std::make_shared<platform::DeviceClipboard>()),
        platform(std::make_shared<DeviceClipboardPlatform>(clipboard, data)),
        service(std::make_unique<ClipboardService>()) {
    service->RegisterProviders(platform);
  }
  // The items as (format name or id, data), so two sides with their own registered ids compare.
  std::vector<std::pair<std::string, std::vector<uint8_t>>> Named() const {
    std::vector<std::pair<std::string, std::vector<uint8_t>>> named;
    for (const auto& item : clipboard->Items()) {
      named.emplace_back(clipboard->FormatName(item.FormatId).value_or(std::to_string(item.FormatId)), item.Data);
    }
    return named;
  }
  uint32_t Id(std::string_view name) { return clipboard->RegisterFormat(name); }

  std::shared_ptr<platform::DeviceClipboard> clipboard;
  std::shared_ptr<DeviceClipboardPlatform> platform;
  std::unique_ptr<ClipboardService> service;
};

// A file list in the wide layout: the list header, then each name in UTF-16LE ending with a zero character,
// then one more zero character.
inline std::vector<uint8_t> WideFileList(const std::vector<std::string>& names) {
  DropFiles header;
  header.Wide = 1;
  auto bytes = header.ToBytes();
  for (const auto& name : names) {
    const auto wide = Utf16LeText::Encode(name);
    bytes.insert(bytes.end(), wide.begin(), wide.end());
    bytes.insert(bytes.end(), {0, 0});
  }
  bytes.insert(bytes.end(), {0, 0});
  return bytes;
}

}  // namespace tarvex::messaging::test
