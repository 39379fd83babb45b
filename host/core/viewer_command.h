#pragma once

#include <cstdint>
#include <memory>

#include "host/recordstream/stream_record.h"

namespace tarvex::host {

// The kinds of a viewer session's commands. Values not named here are skipped by the worker.
enum class ViewerCommandKind : int32_t {
  kBegin = 0,
  kStop = 2,
  kRestart = 4,
  kReset = 5,
  kDescriptor = 6,
  kFrame = 7,
  kData = 8,
  kTagged = 9,
};

// One queued command of a viewer session: its kind and, for the four send kinds, the record to send.
// Argument is carried for the posting side; no kind reads it.
struct ViewerCommand {
  ViewerCommand() = default;
  ViewerCommand(ViewerCommandKind kind, int32_t argument) : Kind(kind), Argument(argument) {}
  ViewerCommand(ViewerCommandKind kind, std::shared_ptr<const StreamRecord> value)
      : Value(std::move(value)), Kind(kind) {}

  std::shared_ptr<const StreamRecord> Value;
  ViewerCommandKind Kind = ViewerCommandKind::kBegin;
  int32_t Argument = 0;
};

}  // namespace tarvex::host
