#pragma once

#include <filesystem>

#include "foundation/common/byte_stream.h"

namespace tarvex::messaging {

// The destination of one streamed clipboard format. What was written becomes good data only through
// Finish(true); Finish(false), or destruction without Finish, throws it away, so a transfer that fails
// or comes out shorter or longer than announced never leaves a file that looks whole.
class ClipboardWriteStream : public foundation::ByteStream {
 public:
  // Ends the stream once: keeps what was written (true) or removes it (false). Later calls do nothing.
  virtual void Finish(bool keep) = 0;
  // Where the data goes: the file's path.
  virtual std::filesystem::path Path() const = 0;
};

}  // namespace tarvex::messaging
