/*
 * Turns a compressed byte stream into printed lines on a task pool. Take starts one reader task,
 * which unpacks the ring's bytes, reads records until none is left, describes each one and passes
 * it to the video file. Ended closes the ring for writing, and that is what lets the reader
 * finish; the destructor relies on it before it waits. The mutex covers the ring and the task
 * handle, while the reader itself works on captured copies. OnNotice stands apart from this path
 * and uses just the session and the print callback.
 */
#include "tools/testpeer/testpeer_viewer.h"

#include <time.h>

#include <chrono>
#include <cstdio>
#include <exception>

#include "foundation/common/spawn_shared.h"
#include "foundation/common/task_pool.h"
#include "host/recordstream/composite_record.h"
#include "host/recordstream/descriptor_record.h"
#include "host/recordstream/invalid_record_data.h"
#include "host/recordstream/payload_record.h"
#include "host/recordstream/record_stream.h"
#include "host/recordstream/text_record.h"
#include "netclient/common/zlib_decompressing_stream.h"
#include "netclient/connection/viewer_session_manager.h"

namespace tarvex::tools {
namespace {

using Notice = netclient::ViewerSessionManager;

// The buffer holds 255 characters and a terminator, and snprintf cuts longer output there. Text of
// unbounded length is therefore better appended to the result, as Describe does with a record's
// text.
std::string Format(const char* format, auto... args) {
  char line[256];
  std::snprintf(line, sizeof line, format, args...);
  return line;
}

int64_t MonotonicNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
}

}  // namespace

PeerViewer::PeerViewer(std::weak_ptr<netclient::ProtocolSession> session, uint8_t answerChannel, int32_t version,
                       Print print, std::shared_ptr<AnnexBFile> video, bool readTimes)
    : session_(std::move(session)),
      answerChannel_(answerChannel),
      version_(version),
      print_(std::move(print)),
      video_(std::move(video)),
      readTimes_(readTimes) {
  // The reader calls the video object without a null check, so a viewer given none gets its own
  // here.
  if (!video_) {
    std::string unused;
    video_ = AnnexBFile::Create("", unused);
  }
}

// Ended comes first because a reader still waiting for bytes would otherwise use up the whole
// wait. The handle is copied under the lock and waited on outside it, so the mutex is not held for
// up to 10 seconds.
PeerViewer::~PeerViewer() {
  Ended();
  std::optional<foundation::SharedTask<void>> reader;
  {
    std::lock_guard lock(mutex_);
    reader = reader_;
  }
  if (reader) reader->Wait(std::chrono::seconds(10));
}

// Code and text must both match; other notices are dropped silently. If the session is already
// gone, nothing is sent or printed. A failed send still prints a line, worded "could not
// announce".
void PeerViewer::OnNotice(int32_t value, uint16_t value16, std::string_view text) {
  if (value16 != Notice::kVersionNoticeCode || text != Notice::kVersionNoticeText) return;
  auto session = session_.lock();
  if (!session) return;
  const bool sent = session->SendChannelText(answerChannel_, static_cast<uint32_t>(version_),
                                             Notice::kVersionNoticeCode, Notice::kVersionNoticeText);
  print_(Format("viewer: host version %d, %s version %d", value, sent ? "announced" : "could not announce",
                version_));
}

void PeerViewer::Take(std::shared_ptr<netclient::BlockingByteRing> ring) {
  std::lock_guard lock(mutex_);
  // The first ring wins: once a reader exists, later rings are ignored, and a null ring leaves the
  // viewer free to take another.
  if (reader_ || !ring) return;
  ring_ = ring;
  // The task captures copies and not this, so it can go on after the viewer is destroyed. It calls
  // print from the pool while OnNotice may call it from elsewhere, so the callback must cope with
  // both.
  reader_ = foundation::SpawnShared(
      foundation::TaskPool::Executor(),
      [ring, print = print_, context = version_, video = video_, readTimes = readTimes_]() -> asio::awaitable<void> {
        auto stream = std::make_shared<netclient::ZlibDecompressingStream>(ring);
        int count = 0;
        // Kept when a read returns no record and also when RecordStreamEnded is caught; just the
        // other exceptions replace it with a failure text.
        std::string end = "the stream ended";
        try {
          for (;;) {
            const auto record = co_await host::RecordStream::ReadRecordAsync(*stream, context);
            if (!record) break;
            // Taken before the line is built and printed, so that work does not count towards the
            // record's read time.
            const int64_t readNs = readTimes ? MonotonicNs() : 0;
            ++count;
            std::string line = Format("viewer: record %d: ", count) + Describe(*record);
            if (readTimes) line += Format(", read at %lld ns", static_cast<long long>(readNs));
            print(line);
            // A failed write is reported and reading goes on, so the later records are still
            // printed and counted.
            if (!video->Add(*record)) print(Format("viewer: record %d could not be written to the video file", count));
          }
        } catch (const host::RecordStreamEnded&) {
        } catch (const std::exception& error) {
          end = std::string("the stream failed: ") + error.what();
        }
        print(Format("viewer: %s after %d records", end.c_str(), count));
        print("viewer: received " + video->Summary());
      });
}

// Without a ring this does nothing. The destructor calls it again after a session that has ended,
// so CompleteWriting can run twice on one ring.
void PeerViewer::Ended() {
  std::shared_ptr<netclient::BlockingByteRing> ring;
  {
    std::lock_guard lock(mutex_);
    ring = ring_;
  }
  if (ring) ring->CompleteWriting();
}

// Chooses the cast by the record's own type; a type without a case falls through to the numeric
// line at the end.
std::string PeerViewer::Describe(const host::StreamRecord& record) {
  switch (record.Type()) {
    case host::StreamRecordType::kTextRecord: {
      const auto& text = static_cast<const host::TextRecord&>(record);
      return Format("text code 0x%X \"", static_cast<unsigned>(text.Code())) + text.Text().value_or("") + "\"";
    }
    case host::StreamRecordType::kDescriptorRecord: {
      const auto& d = static_cast<const host::DescriptorRecord&>(record);
      return Format("descriptor %ux%u, rate %u, orientation %u, parameter sets %zu and %zu bytes",
                    static_cast<unsigned>(d.Width), static_cast<unsigned>(d.Height),
                    static_cast<unsigned>(d.FrameRate), static_cast<unsigned>(d.Orientation),
                    d.BlocksPresent ? d.ParameterSetA.size() : size_t{0},
                    d.BlocksPresent ? d.ParameterSetB.size() : size_t{0});
    }
    case host::StreamRecordType::kPayloadRecord: {
      const auto& p = static_cast<const host::PayloadRecord&>(record);
      return Format("payload channel %u, flags 0x%X, timestamp %llu, %zu bytes", static_cast<unsigned>(p.Channel()),
                    static_cast<unsigned>(p.Flags()), static_cast<unsigned long long>(p.Timestamp()),
                    p.Bytes().size());
    }
    case host::StreamRecordType::kCompositeRecord: {
      const auto& c = static_cast<const host::CompositeRecord&>(record);
      std::string line = Format("composite of %zu records", c.GetRecords().size());
      // Nested records are described by recursion. Null entries are skipped here but are in the
      // count above: three entries with one null give "composite of 3 records" and two brackets.
      for (const auto& inner : c.GetRecords()) {
        if (inner) line += " [" + Describe(*inner) + "]";
      }
      return line;
    }
  }
  return Format("record of type %u", static_cast<unsigned>(record.Type()));
}

}  // namespace tarvex::tools
