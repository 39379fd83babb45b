#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "messaging/clipboard/clipboard_data_object.h"
#include "messaging/clipboard/clipboard_transfer_folder.h"
#include "platform/clipboard/device_clipboard.h"

namespace tarvex::messaging {

// The platform's clipboard object over the device clipboard (platform::DeviceClipboard).
//
// Captured (Capture), it holds a snapshot of the device items as formats with their data: held formats carry
// their bytes; the items of the stream format (the contents of virtual files, one item per file, indexed
// 0, 1, ...) are streamed in chunks through BeginStream/ReadStream/EndStream instead. Object rows list the
// snapshot's items: tag 0 the format's name (empty for a standard format), tag 1 its id, tag 2 its size.
//
// Receiving, it registers the peer's named formats with the device clipboard and writes streamed files into
// a transfer folder of its own (made on first use in the data folder given), never larger than the format's
// size limit.
//
// Driven by one task at a time (one row request, one receive); the format list itself is thread-safe.
class DeviceClipboardDataObject : public ClipboardDataObject {
 public:
  // Media bits of the formats it announces: held data, and the streamed files.
  static constexpr int32_t kHeldTymed = 1;
  static constexpr int32_t kStreamTymed = 4;

  // dataFolder: where transfer folders are made; none refuses every streamed file.
  DeviceClipboardDataObject(std::shared_ptr<platform::DeviceClipboard> clipboard,
                            std::optional<std::filesystem::path> dataFolder);
  ~DeviceClipboardDataObject() override;

  // A data object of the device clipboard's items as they are now.
  static std::shared_ptr<DeviceClipboardDataObject> Capture(std::shared_ptr<platform::DeviceClipboard> clipboard,
                                                            std::optional<std::filesystem::path> dataFolder);

  const foundation::LogSource& Log() const override { return log_; }
  // A file of the transfer folder, named after the peer's name cut to a safe base name; none when there is no
  // data folder or the file cannot be made.
  std::unique_ptr<foundation::ByteStream> OpenWriteStream(const std::string& name) override;
  int32_t BeginObjects() override;
  int32_t NextObject(std::vector<uint8_t>& row) override;
  void EndObjects() override;
  // Starts reading the stream-format item of the format's index and fills its Size; 0x80004005 when there is
  // no such item.
  int32_t BeginStream(ClipboardFormat& format) override;
  std::vector<uint8_t> ReadStream(int32_t count) override;
  void EndStream() override;
  int32_t RegisterFormatName(const std::string& name) override;
  int32_t FindFormatName(const std::string& name) override;
  int32_t GetFormatId(const platform::DeviceClipboardItem& item) override;

  // The path of the last streamed file that was opened.
  std::optional<std::filesystem::path> LastStoredFile() const { return lastFile_; }
  // The transfer folder, once a streamed file was opened.
  std::optional<std::filesystem::path> TransferFolderPath() const;
  const std::shared_ptr<platform::DeviceClipboard>& Clipboard() const { return clipboard_; }

 private:
  std::shared_ptr<platform::DeviceClipboard> clipboard_;
  std::optional<std::filesystem::path> dataFolder_;
  foundation::LogSource log_;
  std::vector<platform::DeviceClipboardItem> snapshot_;
  size_t objectCursor_ = 0;
  std::vector<uint8_t> stream_;
  size_t streamPosition_ = 0;
  std::unique_ptr<ClipboardTransferFolder> transferFolder_;
  std::optional<std::filesystem::path> lastFile_;
};

}  // namespace tarvex::messaging
