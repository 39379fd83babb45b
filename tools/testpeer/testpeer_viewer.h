#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/common/shared_task.h"
#include "netclient/common/blocking_byte_ring.h"
#include "netclient/protocol/protocol_session.h"
#include "tools/testpeer/testpeer_annexb.h"

namespace tarvex::host {
class StreamRecord;
}  // namespace tarvex::host

namespace tarvex::tools {

// The viewer's side of a connection the host opened for a viewer: it answers the host's version notice with
// its own version, then reads the host's data stream (compressed) as typed records and prints one line per
// record, in the order they arrive, and one when the stream ends, with the frames, key frames and timestamps
// received. The video goes to an Annex B file as it arrives.
class PeerViewer : public std::enable_shared_from_this<PeerViewer> {
 public:
  using Print = std::function<void(const std::string& line)>;

  // video: where the received video goes, and its tally (shared by the viewers of one peer); null: a tally of
  // this viewer's own. readTimes: each record's line ends with ", read at N ns", the CLOCK_MONOTONIC time at
  // which the reader had the record's last byte.
  PeerViewer(std::weak_ptr<netclient::ProtocolSession> session, uint8_t answerChannel, int32_t version, Print print,
             std::shared_ptr<AnnexBFile> video = nullptr, bool readTimes = false);
  ~PeerViewer();
  PeerViewer(const PeerViewer&) = delete;
  PeerViewer& operator=(const PeerViewer&) = delete;

  // A channel-text record from the host: the version notice is answered (once per notice).
  void OnNotice(int32_t value, uint16_t value16, std::string_view text);
  // The host opened its data channel: its bytes arrive in the ring.
  void Take(std::shared_ptr<netclient::BlockingByteRing> ring);
  // The session ended: the reader sees the end of the stream.
  void Ended();

  // One line for a record: its kind and the fields a reader checks.
  static std::string Describe(const host::StreamRecord& record);

 private:
  std::weak_ptr<netclient::ProtocolSession> session_;
  const uint8_t answerChannel_;
  const int32_t version_;
  Print print_;
  std::shared_ptr<AnnexBFile> video_;
  const bool readTimes_;
  std::mutex mutex_;
  std::shared_ptr<netclient::BlockingByteRing> ring_;  // guarded by mutex_
  std::optional<foundation::SharedTask<void>> reader_;  // guarded by mutex_
};

}  // namespace tarvex::tools
