// The client half of ClipboardDataObject: the peer's format list and data through its row providers.
#include <algorithm>

#include "foundation/common/shared_text_encoding.h"
#include "foundation/errors/result_code.h"
#include "foundation/logging/log_level.h"
#include "messaging/clipboard/clipboard_data_object.h"
#include "messaging/clipboard/clipboard_names.h"
#include "messaging/clipboard/clipboard_write_stream.h"
#include "messaging/server/message_server.h"
#include "messaging/server/row_client.h"
#include "messaging/server/row_data_sink.h"

namespace tarvex::messaging {

using foundation::PropertyList;
namespace log_category = foundation::log_category;

namespace {

// Collects the format rows of the peer, up to kMaxPeerFormats.
class FormatRowSink : public RowDataSink {
 public:
  // Rows past the bound are only counted, so memory stays bounded by row count while the
  // enumeration still runs to its end.
  void OnRow(const PropertyList& row) override {
    if (rows.size() < static_cast<size_t>(ClipboardDataObject::kMaxPeerFormats)) {
      rows.push_back(row);
    } else {
      ++dropped;
    }
    ++rowCount_;
  }
  std::vector<PropertyList> rows;
  int32_t dropped = 0;
};

}  // namespace

// The third value of each descriptor is the column's index, the key under which LoadFormatsAsync
// reads that value from a row. The static is built once, on the first call, and the returned
// reference stays valid until the program ends.
const std::vector<PropertyDescriptor>& ClipboardDataObject::FormatSchema() {
  static const std::vector<PropertyDescriptor> kSchema{
      {std::string(clipboard_names::kFormatProvider), u'i', 0}, {std::string(clipboard_names::kNameColumn), u's', 1},
      {std::string(clipboard_names::kAspectColumn), u'i', 2},   {std::string(clipboard_names::kTymedColumn), u'i', 3},
      {std::string(clipboard_names::kSizeColumn), u'i', 4},     {std::string(clipboard_names::kIndexColumn), u'i', 5}};
  return kSchema;
}

const std::vector<PropertyDescriptor>& ClipboardDataObject::DataSchema() {
  static const std::vector<PropertyDescriptor> kSchema{{std::string(clipboard_names::kDataProvider), u'p', 0}};
  return kSchema;
}

const std::vector<PropertyDescriptor>& ClipboardDataObject::ObjectSchema() {
  static const std::vector<PropertyDescriptor> kSchema{{std::string(clipboard_names::kObjectNameColumn), u's', 0},
                                                       {std::string(clipboard_names::kObjectValueColumn), u'i', 0}};
  return kSchema;
}

// Returns the index stored in the descriptor, not its position in the vector. A name that is not
// found gives 0, which is also the index of the first column, so a caller can take only a nonzero
// result as proof that the column exists.
int32_t ClipboardDataObject::GetColumnIndex(const std::vector<PropertyDescriptor>& schema, std::string_view name) {
  for (const auto& column : schema) {
    if (column.Name == name) return column.Index;
  }
  return 0;
}

// Keeps the server in source_ for later fetches, so FetchDataAsync depends on this call. A null
// server clears source_ and gives 0 without a request. A negative query result is returned before
// the rows are read, so rows that arrived ahead of the failure add no format.
asio::awaitable<int32_t> ClipboardDataObject::LoadFormatsAsync(std::shared_ptr<MessageServer> server) {
  source_ = std::move(server);
  if (!source_) co_return 0;
  auto client = std::make_shared<RowClient>(source_);
  client->SetProvider(std::string(clipboard_names::kFormatProvider), std::string(clipboard_names::kAllFormatsPath));

  const auto& schema = FormatSchema();
  const int32_t idColumn = GetColumnIndex(schema, clipboard_names::kFormatProvider);
  const int32_t nameColumn = GetColumnIndex(schema, clipboard_names::kNameColumn);
  const int32_t aspectColumn = GetColumnIndex(schema, clipboard_names::kAspectColumn);
  const int32_t tymedColumn = GetColumnIndex(schema, clipboard_names::kTymedColumn);
  const int32_t sizeColumn = GetColumnIndex(schema, clipboard_names::kSizeColumn);
  const int32_t indexColumn = GetColumnIndex(schema, clipboard_names::kIndexColumn);

  // The peer decides how many rows come: keep a bounded number, drop the rest.
  auto sink = std::make_shared<FormatRowSink>();
  co_await client->EnumerateAsync(sink);
  const std::vector<PropertyList>& rows = sink->rows;
  if (sink->dropped > 0) {
    Log().Warning("peer format list: {0} rows beyond {1} dropped", sink->dropped, kMaxPeerFormats);
  }
  if (client->Result() < 0) {
    Log().Trace(log_category::kClipboard, "format list failed: 0x{0:X}", client->Result());
    co_return client->Result();
  }
  for (const auto& row : rows) {
    // An id of 0 lies outside the accepted range, so a row that yields no id is skipped.
    int32_t id = 0, aspect = 0, tymed = 0, size = 0, index = -1;
    std::string name;
    row.TryGetInt32(idColumn, id);
    row.TryGetString(nameColumn, name);
    row.TryGetInt32(aspectColumn, aspect);
    row.TryGetInt32(tymedColumn, tymed);
    row.TryGetInt32(sizeColumn, size);
    // The index stays -1 when the schema has no such column and becomes 0 when the row has no
    // value. Both mean the whole data, but FetchDataAsync appends 0 to a named format's path and
    // leaves -1 out.
    if (indexColumn > 0 && !row.TryGetInt32(indexColumn, index)) index = 0;
    // A name is registered in a table of the whole process that nothing empties: a peer's name waits there
    // until its data is fetched, and a long one is not taken at all.
    const bool named = !name.empty();
    // An unnamed row passes. A named one needs an id from 0xC000 on as well, because the
    // ClipboardFormat constructor blanks the name of a lower id: 0x0020 with a name is skipped.
    const bool nameFits = !named || (name.size() <= ClipboardFormat::kMaxNameLength &&
                                     id >= static_cast<int32_t>(ClipboardFormat::kFirstRegisteredId));
    // A format id is 16 bits wide: a larger one would be cut to another format's id.
    if (id >= 1 && id <= 0xFFFF && nameFits) {
      AddFormat(static_cast<uint16_t>(id), name, aspect, tymed, size, index, false);
      Log().Trace(log_category::kClipboard, "peer format {0} '{1}' size {2} index {3}", id, name, size, index);
    } else {
      Log().Trace(log_category::kClipboard, "peer format skipped: {0} '{1}' ({2} bytes) size {3} index {4}", id,
                  name.substr(0, ClipboardFormat::kMaxNameLength), name.size(), size, index);
    }
  }
  co_return 0;
}

// The argument is only a query; the size, index and name used are those of the matching list
// entry. Gives 0 once the data is stored, 1 when there is nothing to fetch or this side cannot
// take it, and otherwise an error code.
asio::awaitable<int32_t> ClipboardDataObject::FetchDataAsync(const ClipboardFormat& format) {
  const auto entry = GetFormat(format);
  const int32_t size = entry ? entry->Size : 0;
  const int32_t index = entry ? entry->Index : -1;
  const std::string name = entry && entry->Name ? *entry->Name : std::string();
  Log().Trace(log_category::kClipboard, "fetch format {0} '{1}' index {2} size {3}", format.Id, name, index, size);
  if (!entry) co_return 1;
  uint16_t localId = entry->Id;
  if (!name.empty()) {
    // Registration comes before the size checks because the limit is looked up by this side's id.
    // A named format of size 0 is therefore registered too, although nothing is fetched for it.
    const int32_t registered = RegisterFormatName(name);
    if (registered < 1 || registered > 0xFFFF) {
      Log().Warning("peer format {0}: its name cannot be registered", entry->Id);
      co_return 1;
    }
    localId = static_cast<uint16_t>(registered);
    entry->RegisteredId = localId;
  }
  if (size == 0) co_return 1;
  // The peer announces the size; nothing is asked for or allocated beyond what this side accepts.
  if (size < 0 || size > SizeLimitFor(localId)) {
    Log().Warning("peer format {0} announces {1} bytes, over its limit", entry->Id, size);
    co_return kSizeOverLimit;
  }
  if (!source_) co_return foundation::ResultCode::kFailure;

  // Compared by name, since the id in the entry is the peer's own number for it.
  const bool streamed = name == clipboard_names::kStreamFormat;
  std::vector<uint8_t> destination;
  // The path carries the peer's id, not the local one. Id 0xC009 with name "Named" and index 2
  // gives "49161\Named\2"; with index -1 it ends after the name, and an unnamed format 13 gives
  // just "13".
  std::string path = std::to_string(entry->Id);
  if (!name.empty()) path += "\\" + name;
  if (!name.empty() && index >= 0) path += "\\" + std::to_string(index);
  auto client = std::make_shared<RowClient>(source_);
  client->SetProvider(std::string(clipboard_names::kDataProvider), path);

  std::unique_ptr<foundation::ByteStream> stream;
  std::shared_ptr<RowDataSink> sink;
  if (streamed) {
    // For the streamed format the entry's data is the encoded file name, stored there before the
    // fetch. Without it the stream is opened with an empty name.
    const auto own = entry->Data;
    const std::string fileName = own ? foundation::SharedTextEncoding::Decode(*own) : std::string();
    stream = OpenWriteStream(fileName);
    if (!stream) {
      Log().Trace(log_category::kClipboard, "stream refused for '{0}'", fileName);
      co_return 1;
    }
    sink = std::make_shared<StreamRowDataSink>(*stream);
    // The contents go to the stream, so the SetData call at the end puts the file name back as the
    // entry's data.
    if (own) destination = *own;
  } else {
    destination.resize(static_cast<size_t>(size));
    sink = std::make_shared<BufferRowDataSink>(destination);
  }

  Log().Trace(log_category::kClipboard, "fetch start {0}", client->ProviderPath());
  co_await client->EnumerateAsync(sink);
  int32_t result = client->Result();
  // A clean end of the rows is not enough: with 5 bytes announced, 4 received is an incomplete
  // transfer. Only a result of 0 is replaced, so an error from the query itself is kept.
  if (result == 0 && (sink->Failed() || sink->TotalBytes() != size)) {
    Log().Warning("peer format {0}: {1} bytes announced, {2} taken{3}", entry->Id, size, sink->TotalBytes(),
                  sink->Failed() ? ", more refused" : "");
    result = kIncompleteTransfer;
  }
  Log().Trace(log_category::kClipboard, "fetch result 0x{0:X}, {1} bytes", result, sink->TotalBytes());
  // The file learns the final outcome, after the byte count has been checked. The cast gives null
  // for buffered data, where there is no stream, and for other stream types.
  if (auto* file = dynamic_cast<ClipboardWriteStream*>(stream.get())) file->Finish(result == 0);
  // Stored only on success, so a failed fetch does not replace the data the entry already had.
  if (result == 0) SetData(*entry, std::move(destination));
  co_return result;
}

}  // namespace tarvex::messaging
