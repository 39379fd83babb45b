#pragma once

#include <cstddef>
#include <memory>

#include "host/recordstream/stream_record.h"

namespace tarvex::extensions {

// The viewer a broadcast serves, as the frame path sees it: where the encoded stream goes. Each call only
// queues the record (it never waits for the network); any thread.
class ServedViewer {
 public:
  virtual ~ServedViewer() = default;

  // The viewer restarts its stream set-up; the next descriptor starts a new stream.
  virtual void ResetStream() = 0;
  virtual void SendDescriptor(std::shared_ptr<const host::StreamRecord> record) = 0;
  virtual void SendFrame(std::shared_ptr<const host::StreamRecord> record) = 0;
  // Frame records queued and not yet written to the viewer's socket.
  virtual size_t UndeliveredFrames() const = 0;
  // Ends the viewer's session.
  virtual void Close() = 0;
};

}  // namespace tarvex::extensions
