// Feeds arbitrary bytes, in reads of a size taken from the first byte, to a viewer session's receive loop:
// whatever the viewer sends, the loop ends (at the end of the stream or at the first refused record) without
// a fault, and never reads past what it was given.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>

#include "host/core/viewer_session.h"
#include "netclient/testing/recording_viewer_session_manager.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // Up to 4336 bytes a read: more than the loop's buffer.
  const size_t readSize = 1 + static_cast<size_t>(data[0]) * 17;
  auto session = std::make_shared<tarvex::netclient::RecordingViewerSessionManager>();
  session->Stream().Feed(std::span<const uint8_t>(data + 1, size - 1));
  session->Stream().SetReadSizes({readSize});
  auto viewer = tarvex::host::ViewerSession::Create(session, nullptr, nullptr);
  session->StreamOpened.Raise();
  const auto task = viewer->ReceiveTask();
  if (!task || !task->Wait(std::chrono::seconds(20)) || !task->IsCompletedSuccessfully()) std::abort();
  return 0;
}
