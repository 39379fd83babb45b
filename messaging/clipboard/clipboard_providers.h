#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "messaging/clipboard/clipboard_data_object.h"
#include "messaging/server/message_interfaces.h"
#include "messaging/server/provider_registry.h"
#include "messaging/server/row_provider.h"

namespace tarvex::messaging {

// The three row providers that publish a clipboard channel's data object to the peer. Each serves one row
// request: the row service makes it through the factory registered under its name, opens it, steps it with
// MoveNext/GetRow and closes it, from one task at a time. The data object is looked up in Open from the
// session that asked (a ClipboardDataHolder) and dropped in Close. Members 5 to 9 answer 0x80004001.

// Lists the formats of the data object, one six-item row per format (FormatSchema). Without a data object the
// list is empty.
class ClipboardFormatProvider : public IRowProvider {
 public:
  ClipboardFormatProvider(std::string path, IMessageSink& sink);
  static std::shared_ptr<IRowProvider> Create(const std::string& path, IMessageSink& sink);
  static void Register(ProviderRegistry& registry);

  int32_t Open(const foundation::PropertyList* parameters) override;
  int32_t MoveNext() override;
  int32_t GetRow(std::optional<foundation::PropertyList>& row) override;
  int32_t Close() override;

 private:
  std::string path_;
  IMessageSink& sink_;
  std::shared_ptr<ClipboardDataObject> dataObject_;
  std::shared_ptr<ClipboardFormat> current_;
};

// Delivers one format's data as rows of at most 8192 bytes (DataSchema). The path is the format id, then
// optionally its registered name and the item index, separated by backslashes. The stream format is read
// through the data object's BeginStream/ReadStream/EndStream, one chunk at a time; every other format is
// held whole and sliced.
class ClipboardDataProvider : public IRowProvider {
 public:
  static constexpr int32_t kChunkSize = 8192;

  ClipboardDataProvider(std::string path, IMessageSink& sink);
  static std::shared_ptr<IRowProvider> Create(const std::string& path, IMessageSink& sink);
  static void Register(ProviderRegistry& registry);

  int32_t Open(const foundation::PropertyList* parameters) override;
  int32_t MoveNext() override;
  int32_t GetRow(std::optional<foundation::PropertyList>& row) override;
  int32_t Close() override;

  // What the path named (the id before any local registration of the name).
  int32_t FormatId() const { return formatId_; }
  const std::optional<std::string>& Name() const { return name_; }
  int32_t Index() const { return index_; }

 private:
  bool StreamMode() const;

  std::string path_;
  IMessageSink& sink_;
  std::shared_ptr<ClipboardDataObject> dataObject_;
  std::optional<std::string> name_;
  std::shared_ptr<const std::vector<uint8_t>> buffer_;
  int32_t formatId_ = 0;
  int32_t index_ = -1;
  int32_t remaining_ = 0;
  int32_t chunkOffset_ = 0;
  int32_t position_ = 0;
  int32_t chunkLength_ = 0;
  bool streaming_ = false;
};

// Delivers the object rows that the data object's NextObject produces, as they stand (ObjectSchema).
class ClipboardObjectProvider : public IRowProvider {
 public:
  ClipboardObjectProvider(std::string path, IMessageSink& sink);
  static std::shared_ptr<IRowProvider> Create(const std::string& path, IMessageSink& sink);
  static void Register(ProviderRegistry& registry);

  int32_t Open(const foundation::PropertyList* parameters) override;
  int32_t MoveNext() override;
  int32_t GetRow(std::optional<foundation::PropertyList>& row) override;
  int32_t Close() override;

 private:
  std::string path_;
  IMessageSink& sink_;
  std::shared_ptr<ClipboardDataObject> dataObject_;
  std::optional<std::vector<uint8_t>> current_;
};

}  // namespace tarvex::messaging
