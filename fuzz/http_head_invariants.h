// What every HTTP head the reader accepts or refuses must satisfy, whatever the input and however it
// arrives: the same outcome for every split of the bytes into reads, and the limits never exceeded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "transport/websocket/awaitable_runner.h"
#include "transport/websocket/http_head.h"
#include "foundation/testing/memory_byte_stream.h"

namespace tarvex::transport {

using foundation::MemoryByteStream;

// The outcome of one read of a head: the error's type name, or the lines it gave; and how many input bytes
// the reader took.
struct HeadOutcome {
  std::string Failure;
  HttpHeaderLines Lines;
  std::size_t Taken = 0;
  bool operator==(const HeadOutcome&) const = default;
};

inline HeadOutcome ReadHead(std::span<const uint8_t> bytes, std::vector<std::size_t> readSizes) {
  MemoryByteStream source(bytes);
  source.SetReadSizes(std::move(readSizes));
  HeadOutcome outcome;
  try {
    outcome.Lines = AwaitableRunner::Run(HttpHead::ReadLines(source));
  } catch (const std::exception& e) {
    outcome.Failure = typeid(e).name();
  }
  outcome.Taken = bytes.size() - source.InputLeft();
  return outcome;
}

// Aborts (a finding) when an invariant fails; answers the outcome of the byte-at-a-time read.
inline HeadOutcome CheckHeadInvariants(std::span<const uint8_t> bytes) {
  const HeadOutcome one = ReadHead(bytes, {1});
  for (const auto& sizes : {std::vector<std::size_t>{2, 3, 1}, std::vector<std::size_t>{4096}}) {
    if (!(ReadHead(bytes, sizes) == one)) std::abort();
  }
  // Never more than the head's limit is taken, never more than the limit of lines or line length given.
  if (one.Taken > HttpHead::kMaxHeadBytes) std::abort();
  if (one.Lines.size() > HttpHead::kMaxLines) std::abort();
  for (const auto& line : one.Lines) {
    if (line.size() > static_cast<std::size_t>(HttpHead::kMaxLineBytes)) std::abort();
  }
  return one;
}

}  // namespace tarvex::transport
