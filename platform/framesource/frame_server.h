#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/framesource/frame_generator.h"

namespace tarvex::platform {

// Frames made in a process of their own, as the system's screen capture makes them for a broadcast: the
// server renders each frame into one of the client's slots of shared memory, and the client hands it on
// until someone lets its image go. The source's buffers and its work stay in the server's process; the
// client's memory holds its slots, as many frames as it asked for.
//
// The two sides speak over a sequenced-packet socket: the server's hello (the frames' geometry), the
// client's frame slots (shared memory, one frame each), then one request and one reply per frame.
class FrameServerClient final : public FrameGenerator {
 public:
  static constexpr size_t kMaxSlots = 8;
  // The server's end of the socket in a spawned server.
  static constexpr int kServerDescriptor = 3;

  // Starts `program` with `arguments` (argv[0] first) and the server's end of the socket as descriptor 3;
  // the program must answer with RunFrameServer on it. kOk and the client, or the server's own status when
  // it could not open its source, or kNotAvailable when it could not be started or did not answer.
  static int32_t Spawn(const std::string& program, const std::vector<std::string>& arguments, size_t slots,
                       std::unique_ptr<FrameServerClient>& out);
  // The same over a connected socket whose other end serves (a thread of a test). Takes the socket.
  static int32_t Connect(int socket, size_t slots, std::unique_ptr<FrameServerClient>& out);

  ~FrameServerClient() override;

  // The next frame, in its slot until the image is let go. Waits for a free slot (kNotAvailable
  // when none comes free in time) and for the server's reply (kNotAvailable when it is gone or silent);
  // otherwise the server's status (kEndOfData at the end of a file source).
  int32_t Next(std::shared_ptr<PixelBuffer>& out) override;
  int32_t Width() const override { return width_; }
  int32_t Height() const override { return height_; }

  struct Slots;

 private:
  FrameServerClient() = default;
  // Takes the socket (and the child, when one was spawned) and shakes hands over it.
  static int32_t Start(int socket, pid_t child, size_t slots, std::unique_ptr<FrameServerClient>& out);
  int32_t Handshake(size_t slots);

  int socket_ = -1;
  pid_t child_ = -1;
  int32_t width_ = 0;
  int32_t height_ = 0;
  uint32_t format_ = 0;
  size_t frameSize_ = 0;
  std::shared_ptr<Slots> slots_;
};

// Serves frames on `socket` (the server's end) until the client goes: opens the source through `open` and
// says hello with the first frame's geometry (or with the failure status when it cannot be opened), takes
// the client's slots, then renders one frame into the asked slot per request. Answers the process's exit
// status: 0 once the client has gone, 1 when the source could not be opened or the client broke the protocol.
int RunFrameServer(int socket, const std::function<int32_t(std::unique_ptr<FrameGenerator>&)>& open);

}  // namespace tarvex::platform
