#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>

namespace tarvex::platform {

using AttachmentValue = std::variant<bool, int64_t, double, std::string>;

// Whether an attachment travels on to buffers made from this one (a copy, a buffer created alike).
enum class AttachmentMode { kShouldNotPropagate, kShouldPropagate };

// Key/value attachments of a pixel or sample buffer, each with its propagate mode. Not thread-safe: the
// owner of the buffer sets them before handing it on.
class Attachments {
 public:
  void Set(const std::string& key, AttachmentValue value, AttachmentMode mode);
  bool Remove(const std::string& key);
  std::optional<AttachmentValue> Get(const std::string& key) const;
  // The attachments of one mode (the ones that propagate, for a buffer created alike).
  std::map<std::string, AttachmentValue> OfMode(AttachmentMode mode) const;
  bool Empty() const { return entries_.empty(); }

 private:
  struct Entry {
    AttachmentValue value;
    AttachmentMode mode;
  };
  std::map<std::string, Entry> entries_;
};

}  // namespace tarvex::platform
