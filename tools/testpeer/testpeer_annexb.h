#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace tarvex::host {
class StreamRecord;
}  // namespace tarvex::host

namespace tarvex::tools {

// What a viewer keeps of the video it receives: the descriptor's parameter sets and each payload's data, in
// the order they arrive, as one H.264 Annex B byte stream that a decoder reads as it is; and a tally of the
// frames, for the line the viewer prints at the end.
class AnnexBFile {
 public:
  // The flags of a payload that holds a key frame.
  static constexpr uint16_t kKeyFrameFlags = 3;

  struct Tally {
    uint64_t Frames = 0;
    uint64_t KeyFrames = 0;
    std::optional<uint64_t> FirstTimestamp;
    std::optional<uint64_t> LastTimestamp;
    // False once a payload's timestamp was not above the one before.
    bool Increasing = true;
  };

  // Empty path: the records are only counted. Null, with error set, when the file cannot be created.
  static std::unique_ptr<AnnexBFile> Create(const std::string& path, std::string& error);
  ~AnnexBFile();
  AnnexBFile(const AnnexBFile&) = delete;
  AnnexBFile& operator=(const AnnexBFile&) = delete;

  // A descriptor adds its parameter sets (each with a start code, when it has none), a payload its data and
  // one to the tally, a composite its inner records; other records add nothing. Written at once, so that a
  // viewer stopped by a signal leaves every frame it received. False when the file could not be written.
  bool Add(const host::StreamRecord& record);

  Tally Counts() const;
  // "N frames, K key frames, timestamps A to B (increasing|not increasing)".
  std::string Summary() const;

 private:
  explicit AnnexBFile(std::FILE* file) : file_(file) {}
  bool AddLocked(const host::StreamRecord& record);
  bool Write(const uint8_t* data, size_t size);

  mutable std::mutex mutex_;
  std::FILE* file_;  // null: counting only
  Tally tally_;      // guarded by mutex_
};

}  // namespace tarvex::tools
