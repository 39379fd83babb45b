#pragma once

#include <memory>

namespace tarvex::messaging {

class ClipboardDataObject;

// What the clipboard row providers ask of the session that serves them (the clipboard channel): the data
// object this side currently offers the peer, or none while there is none or the channel is disabled.
class ClipboardDataHolder {
 public:
  virtual ~ClipboardDataHolder() = default;
  virtual std::shared_ptr<ClipboardDataObject> OfferedDataObject() const = 0;
};

}  // namespace tarvex::messaging
