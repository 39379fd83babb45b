#pragma once

#include <memory>

#include "host/recordstream/stream_record.h"

namespace tarvex::extensions {

// What the frame encoder's events deliver: one record that the receiver may keep and queue as it is.
struct EncoderRecordEventArgs {
  std::shared_ptr<const host::StreamRecord> Record;
};

}  // namespace tarvex::extensions
