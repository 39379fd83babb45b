/*
 * Builds, copies and compares format descriptors; a lookup returns the first entry whose id,
 * media, aspect and index fit, whatever its name, size or data.
 */
#include "messaging/clipboard/clipboard_format.h"

#include <utility>

namespace tarvex::messaging {

ClipboardFormat::ClipboardFormat(uint16_t id, std::optional<std::string> name, int32_t index, bool isLocal,
                                 int32_t tymed, int32_t aspect)
    : Name(id >= kFirstRegisteredId ? std::move(name) : std::optional<std::string>(std::string())),
      Id(id),
      Aspect(aspect),
      Tymed(tymed),
      Index(index),
      IsLocal(isLocal) {}

// Resetting the pointer gives up only this entry's share, so a reader that took the data earlier
// keeps it.
void ClipboardFormat::CopyFrom(const ClipboardFormat& other) {
  Id = other.Id;
  Name = other.Name;
  Aspect = other.Aspect;
  Tymed = other.Tymed;
  Size = other.Size;
  Index = other.Index;
  IsLocal = other.IsLocal;
  RegisteredId = other.RegisteredId;
  Data.reset();
}

bool ClipboardFormat::Matches(const ClipboardFormat& other) const {
  // Index -1 against 0 counts as the same item, while 3 against 0 does not; 3 matches only 3.
  const bool wholeData = (Index == -1 || Index == 0) && (other.Index == -1 || other.Index == 0);
  return Id == other.Id && (Tymed & other.Tymed) != 0 && Aspect == other.Aspect &&
         (Index == other.Index || wholeData);
}

std::shared_ptr<ClipboardFormat> ClipboardFormat::Find(const std::vector<std::shared_ptr<ClipboardFormat>>& list,
                                                       const ClipboardFormat& format) {
  for (const auto& entry : list) {
    if (entry->Matches(format)) return entry;
  }
  return nullptr;
}

}  // namespace tarvex::messaging
