#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include <asio/awaitable.hpp>

#include "foundation/common/byte_stream.h"
#include "foundation/logging/log_source.h"
#include "foundation/shared/reentrant_lock.h"
#include "messaging/clipboard/clipboard_format.h"
#include "messaging/server/property_descriptor.h"
#include "platform/clipboard/device_clipboard.h"

namespace tarvex::messaging {

class MessageServer;

// One side's clipboard as an ordered list of formats with their data; the base of the platform's clipboard
// object. The platform-neutral half (the list, its enumeration, storing data) lives here; the platform half
// is the set of virtual members below, which a platform subclass supplies. The providers and the channel
// reach the platform only through them.
//
// Thread-safety: the list, the cursor and every data assignment are guarded by one ReentrantLock, which is
// never held across an await. The platform members are called without it.
class ClipboardDataObject {
 public:
  // Format mask table of MatchesAnyMask: text, picture, file-list and sound formats, by standard id bit.
  static constexpr uint32_t kTextMask = (1u << 1) | (1u << 7) | (1u << 13) | (1u << 16);
  static constexpr uint32_t kPictureMask = (1u << 2) | (1u << 3) | (1u << 6) | (1u << 8) | (1u << 14) | (1u << 17);
  static constexpr uint32_t kFileMask = 1u << 15;
  static constexpr uint32_t kSoundMask = (1u << 11) | (1u << 12);
  // The largest data the object takes for a format unless SetSizeLimit says otherwise.
  static constexpr int32_t kDefaultSizeLimit = 64 * 1024 * 1024;
  // The most format rows taken from a peer's list; further rows are dropped.
  static constexpr int32_t kMaxPeerFormats = 1024;
  // FetchDataAsync's own failures: an announced size beyond the format's limit (nothing is asked or
  // allocated), and data shorter or longer than announced (nothing is stored).
  static constexpr int32_t kSizeOverLimit = static_cast<int32_t>(0x80070057u);
  static constexpr int32_t kIncompleteTransfer = static_cast<int32_t>(0x8007000Du);

  // The row schemas of the three clipboard providers: formats (6 columns), data (1) and objects (2).
  static const std::vector<PropertyDescriptor>& FormatSchema();
  static const std::vector<PropertyDescriptor>& DataSchema();
  static const std::vector<PropertyDescriptor>& ObjectSchema();
  // The Index of the first column of that name; 0 when there is none.
  static int32_t GetColumnIndex(const std::vector<PropertyDescriptor>& schema, std::string_view name);

  ClipboardDataObject() = default;
  virtual ~ClipboardDataObject() = default;
  ClipboardDataObject(const ClipboardDataObject&) = delete;
  ClipboardDataObject& operator=(const ClipboardDataObject&) = delete;

  // ---- Platform members: a subclass must supply these.
  virtual const foundation::LogSource& Log() const = 0;
  // The destination of streamed data for the named file, or none to refuse it.
  virtual std::unique_ptr<foundation::ByteStream> OpenWriteStream(const std::string& name) = 0;
  virtual void EndObjects() = 0;

  // ---- Platform members that fail with NotImplementedError unless a subclass overrides them.
  // The next object row as the bytes of a PropertyList; 0 when one was produced.
  virtual int32_t NextObject(std::vector<uint8_t>& row);
  virtual int32_t BeginObjects();
  virtual void EndStream();
  // The next `count` bytes of the streamed data.
  virtual std::vector<uint8_t> ReadStream(int32_t count);
  // Starts a streamed read of the format and fills its Size.
  virtual int32_t BeginStream(ClipboardFormat& format);
  // The local id of the named format; 0 when it cannot be registered.
  virtual int32_t RegisterFormatName(const std::string& name);
  // The local id of a name that is already registered, 0 for any other; a name a peer asks for is looked up
  // with it, never registered. RegisterFormatName unless overridden.
  virtual int32_t FindFormatName(const std::string& name) { return RegisterFormatName(name); }
  // The clipboard format id of a platform clipboard item.
  virtual int32_t GetFormatId(const platform::DeviceClipboardItem& item);

  // ---- The format list.
  // A matching entry takes the format's fields (and loses its data); otherwise the format is appended.
  int32_t AddFormat(std::shared_ptr<ClipboardFormat> format);
  // The same with a format of exactly these values (the name is kept for every id) and no data.
  int32_t AddFormat(uint16_t id, std::optional<std::string> name, int32_t aspect, int32_t tymed, int32_t size,
                    int32_t index, bool isLocal);
  // Stores the data in the matching entry; nothing when there is none. An HTML payload with its header is
  // stored from its StartHTML offset on (ExtractHtml); an error there leaves the entry as it was and
  // reaches the caller. Always 0 otherwise.
  int32_t SetData(const ClipboardFormat& format, std::vector<uint8_t> data);
  std::shared_ptr<const std::vector<uint8_t>> GetData(const ClipboardFormat& format) const;
  std::shared_ptr<ClipboardFormat> GetFormat(const ClipboardFormat& format) const;
  // A copy of the list, in insertion order.
  std::vector<std::shared_ptr<ClipboardFormat>> Formats() const;

  // ---- The peer's clipboard, through its providers.
  // Keeps the server as the source and adds the peer's formats (not local), each under the peer's id; a
  // named one's name is registered on this side only when its data is fetched. Rows whose id is not a format
  // id (0, or above 0xFFFF), named rows outside the registered range (below 0xC000) or with a name longer
  // than ClipboardFormat::kMaxNameLength are skipped, and rows beyond kMaxPeerFormats dropped. 0, or the
  // query's failure.
  asio::awaitable<int32_t> LoadFormatsAsync(std::shared_ptr<MessageServer> server);
  // Fetches the format's data from the source in chunks and stores it: into memory, or for the stream
  // format into OpenWriteStream(the format's own data as text). A named format's name is registered first
  // (the entry's RegisteredId). 1 for a format that is not in the list, is empty, whose name could not be
  // registered, or whose stream was refused; kSizeOverLimit for an announced size beyond SizeLimitFor;
  // kIncompleteTransfer when the data came out shorter or longer than announced; else the query's result.
  asio::awaitable<int32_t> FetchDataAsync(const ClipboardFormat& format);
  const std::shared_ptr<MessageServer>& Source() const { return source_; }

  // Enumeration over one shared cursor: Next yields nothing until the first Reset.
  bool Reset();
  bool Next(std::shared_ptr<ClipboardFormat>& format);

  // The largest data taken from the peer for a format: its own limit, else the default one.
  void SetSizeLimit(uint16_t formatId, int32_t limit);
  void SetDefaultSizeLimit(int32_t limit);
  int32_t SizeLimitFor(uint16_t formatId) const;

  // The bytes of an HTML clipboard payload from the character that its StartHTML header value names on.
  // Returns the input unchanged when the key or the end of its line is missing. Throws std::invalid_argument
  // for a value that is not a decimal number and std::out_of_range for one beyond the end of the text.
  static std::vector<uint8_t> ExtractHtml(std::span<const uint8_t> bytes);

  // Bit `id` for every item whose id is 1 to 31; registered ids (0xC000 on) missing from `registered` are
  // added to it with their item, when a map is given.
  uint32_t BuildFormatMask(const std::vector<platform::DeviceClipboardItem>& items,
                           std::map<int32_t, platform::DeviceClipboardItem>* registered);
  static bool IsFormatBitSet(int32_t bit, uint32_t mask);
  static void SetFormatBit(uint32_t& mask, int32_t bit);
  static bool IsImpliedFormat(int32_t id, uint32_t mask,
                              const std::map<int32_t, platform::DeviceClipboardItem>* registered);
  static bool MatchesAnyMask(uint32_t value);

 protected:
  foundation::ReentrantLock& Lock() const { return lock_; }

 private:
  std::shared_ptr<MessageServer> source_;
  mutable foundation::ReentrantLock lock_;
  std::vector<std::shared_ptr<ClipboardFormat>> formats_;  // guarded by lock_
  int32_t cursor_ = -1;                                     // guarded by lock_
  int32_t defaultSizeLimit_ = kDefaultSizeLimit;            // guarded by lock_
  std::unordered_map<uint16_t, int32_t> sizeLimits_;        // guarded by lock_
};

}  // namespace tarvex::messaging
