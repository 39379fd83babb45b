/*
 * Writes the video in a series of stream records to a file as raw bytes and keeps a running tally
 * of the frames. The public call takes the mutex and passes the record to a helper that chooses by
 * type and calls itself for the records inside a composite. Bytes leave through one write
 * function, which reports success without doing anything when there is no file. Reading the tally
 * copies it under the same mutex.
 */
#include "tools/testpeer/testpeer_annexb.h"

#include <cerrno>
#include <cstring>

#include "host/recordstream/composite_record.h"
#include "host/recordstream/descriptor_record.h"
#include "host/recordstream/payload_record.h"

namespace tarvex::tools {
namespace {

constexpr uint8_t kStartCode[4] = {0, 0, 0, 1};

// Both the three-byte and the four-byte start code count. The size is tested first, so a short set
// is not read past its end.
bool StartsWithStartCode(const std::vector<uint8_t>& set) {
  if (set.size() >= 3 && set[0] == 0 && set[1] == 0 && set[2] == 1) return true;
  return set.size() >= 4 && set[0] == 0 && set[1] == 0 && set[2] == 0 && set[3] == 1;
}

}  // namespace

std::unique_ptr<AnnexBFile> AnnexBFile::Create(const std::string& path, std::string& error) {
  std::FILE* file = nullptr;
  if (!path.empty()) {
    file = std::fopen(path.c_str(), "wb");
    if (!file) {
      error = "cannot create " + path + ": " + std::strerror(errno);
      return nullptr;
    }
  }
  return std::unique_ptr<AnnexBFile>(new AnnexBFile(file));
}

AnnexBFile::~AnnexBFile() {
  if (file_) std::fclose(file_);
}

bool AnnexBFile::Add(const host::StreamRecord& record) {
  std::lock_guard lock(mutex_);
  return AddLocked(record);
}

// Needs mutex_ held. Inner records come back here and not to Add, since a thread must not lock a
// std::mutex it already holds.
bool AnnexBFile::AddLocked(const host::StreamRecord& record) {
  switch (record.Type()) {
    case host::StreamRecordType::kDescriptorRecord: {
      const auto& d = static_cast<const host::DescriptorRecord&>(record);
      if (!d.BlocksPresent) return true;
      bool written = true;
      for (const auto* set : {&d.ParameterSetA, &d.ParameterSetB}) {
        if (set->empty()) continue;
        // The write stands left of the &&, so it is tried even after an earlier failure, while the
        // result stays false.
        if (!StartsWithStartCode(*set)) written = Write(kStartCode, sizeof kStartCode) && written;
        written = Write(set->data(), set->size()) && written;
      }
      return written;
    }
    case host::StreamRecordType::kPayloadRecord: {
      const auto& p = static_cast<const host::PayloadRecord&>(record);
      // Counted before the write, so a frame that could not be written is in the tally too.
      ++tally_.Frames;
      // Both bits have to be set: flags 3 and 7 count as a key frame, 1 and 2 do not.
      if ((p.Flags() & kKeyFrameFlags) == kKeyFrameFlags) ++tally_.KeyFrames;
      if (tally_.LastTimestamp && p.Timestamp() <= *tally_.LastTimestamp) tally_.Increasing = false;
      if (!tally_.FirstTimestamp) tally_.FirstTimestamp = p.Timestamp();
      tally_.LastTimestamp = p.Timestamp();
      const auto bytes = p.Bytes();
      return Write(bytes.data(), bytes.size());
    }
    case host::StreamRecordType::kCompositeRecord: {
      bool written = true;
      for (const auto& inner : static_cast<const host::CompositeRecord&>(record).GetRecords()) {
        if (inner) written = AddLocked(*inner) && written;
      }
      return written;
    }
    default:
      return true;
  }
}

bool AnnexBFile::Write(const uint8_t* data, size_t size) {
  if (!file_ || size == 0) return true;
  return std::fwrite(data, 1, size, file_) == size && std::fflush(file_) == 0;
}

AnnexBFile::Tally AnnexBFile::Counts() const {
  std::lock_guard lock(mutex_);
  return tally_;
}

std::string AnnexBFile::Summary() const {
  // Works on a copy; Counts takes the lock itself, so it must not be held here.
  const Tally t = Counts();
  std::string line = std::to_string(t.Frames) + " frames, " + std::to_string(t.KeyFrames) + " key frames";
  if (t.FirstTimestamp) {
    line += ", timestamps " + std::to_string(*t.FirstTimestamp) + " to " + std::to_string(*t.LastTimestamp) +
            (t.Increasing ? " (increasing)" : " (not increasing)");
  }
  return line;
}

}  // namespace tarvex::tools
