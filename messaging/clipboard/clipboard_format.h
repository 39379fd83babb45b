#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarvex::messaging {

// The descriptor of one clipboard format, with the format's data once it is stored. Instances live in a
// ClipboardDataObject's list and are shared through std::shared_ptr; the data is immutable once stored, so a
// reader keeps what it took even when the entry gets new data.
class ClipboardFormat {
 public:
  // Ids from here on are registered (named) formats.
  static constexpr uint32_t kFirstRegisteredId = 0xC000;

  std::optional<std::string> Name;
  std::shared_ptr<const std::vector<uint8_t>> Data;
  uint16_t Id = 0;
  // Formats match only when their aspects are equal; queries use 1.
  int32_t Aspect = 0;
  // A bit set of storage media; formats match when they share a bit; queries use 5.
  int32_t Tymed = 0;
  // The data's byte size as announced by the side that holds it.
  int32_t Size = 0;
  // -1 and 0 both mean the whole data.
  int32_t Index = -1;
  // Cleared for formats taken from the peer's list.
  bool IsLocal = true;
  // A named format of the peer's list carries the peer's id; this side registers the name (and sets this
  // id) only when it fetches the format's data. 0 until then, and when the name could not be registered.
  uint16_t RegisteredId = 0;

  // The longest format name taken from a peer, in bytes.
  static constexpr size_t kMaxNameLength = 255;

  ClipboardFormat() = default;
  // Keeps the name only for a registered id; a standard format has the empty name.
  ClipboardFormat(uint16_t id, std::optional<std::string> name, int32_t index, bool isLocal, int32_t tymed,
                  int32_t aspect);

  // Takes every field of `other` but the data, and drops this entry's data.
  void CopyFrom(const ClipboardFormat& other);

  // Id equal, tymed sharing a bit, aspect equal, index equal or both of -1 and 0.
  bool Matches(const ClipboardFormat& other) const;

  // The first entry of the list that matches, or none.
  static std::shared_ptr<ClipboardFormat> Find(const std::vector<std::shared_ptr<ClipboardFormat>>& list,
                                               const ClipboardFormat& format);
};

}  // namespace tarvex::messaging
