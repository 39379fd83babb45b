/*
 * Turns protocol records and data chunks into bytes and puts them in order on one output stream
 * shared by several senders. A Build method makes a record's bytes, and its Send forms pass them
 * to Write or WriteAsync, which hold writeLock_ so that records do not interleave. Under that hold
 * the bytes go to the tap if it is on, then to the output or, between BeginGatherAsync and
 * EndGatherAsync, into gathered_. writeLock_ also guards gathering_, gathered_ and staging_;
 * fieldsMutex_ guards the stream settings, is held only briefly, and is taken second where both
 * are needed.
 */
#include "netclient/protocol/protocol_writer.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "foundation/logging/log.h"
#include "netclient/errors/net_client_log.h"
#include "netclient/protocol/record_pairing.h"
#include "netclient/wire/control_records.h"
#include "netclient/wire/lead_records.h"
#include "netclient/wire/record_lead.h"
#include "netclient/wire/typed_records.h"

namespace tarvex::netclient {

namespace {

using foundation::log_category::kConnection;
using foundation::log_category::kProtocol;

}  // namespace

// SetOutput finds output_ still empty here, so previous_ stays empty until the output is replaced
// for the first time.
ProtocolWriter::ProtocolWriter(std::shared_ptr<foundation::ByteStream> output, uint8_t tag,
                               bool flushAfterWrite)
    : log_(foundation::LogSource::For(NetClientLog::Component(), this)) {
  SetOutput(std::move(output), tag, flushAfterWrite);
}

// Swaps the stream settings under fieldsMutex_ alone and leaves gathered_ and gathering_ as they
// are. Bytes gathered for the old output would therefore go to the new one; Rebind and RebindAsync
// spill them first, under writeLock_.
void ProtocolWriter::SetOutput(std::shared_ptr<foundation::ByteStream> output, uint8_t tag,
                               bool flushAfterWrite) {
  log_.Trace(kProtocol, "writer over {0}: tag {1}, flush after write {2}",
             static_cast<const void*>(output.get()), tag, flushAfterWrite);
  std::lock_guard guard(fieldsMutex_);
  // An empty output_ does not overwrite previous_. With outputs A, null, B set in turn, previous_
  // is A after the second call and still A after the third; with A, B, C it ends as B, and the
  // writer lets go of A.
  if (output_) previous_ = std::move(output_);
  output_ = std::move(output);
  // The tag is stored atomically, so the log lines can read it through Tag() without taking
  // fieldsMutex_.
  tag_.store(tag);
  flushAfterWrite_ = flushAfterWrite;
}

// Moves the writer to another output between two sends, never in the middle of one, because it
// waits for writeLock_. If the spill throws, SetOutput is not reached: the old output stays in
// place and the gathered bytes are dropped.
void ProtocolWriter::Rebind(std::shared_ptr<foundation::ByteStream> output, uint8_t tag,
                            bool flushAfterWrite) {
  auto hold = writeLock_.Lock();
  // What was gathered belongs to the old output.
  Spill(Snapshot());
  SetOutput(std::move(output), tag, flushAfterWrite);
  // Gathering and flush-after-write exclude each other: a flush after each record would push
  // nothing while the record itself still sat in gathered_. BeginGatherAsync keeps the same rule
  // from its side.
  if (flushAfterWrite) gathering_ = false;
}

// Same steps and order as Rebind, but waits for the lock and the spill without blocking the
// thread.
asio::awaitable<void> ProtocolWriter::RebindAsync(std::shared_ptr<foundation::ByteStream> output, uint8_t tag,
                                                  bool flushAfterWrite) {
  auto hold = co_await writeLock_.LockAsync();
  co_await SpillAsync(Snapshot());
  SetOutput(std::move(output), tag, flushAfterWrite);
  if (flushAfterWrite) gathering_ = false;
}

TapStream* ProtocolWriter::Stream() const {
  std::lock_guard guard(fieldsMutex_);
  return tap_;
}

// The writer keeps a bare pointer and frees nothing when it is replaced, so the owner must keep
// the tap alive for as long as sends may copy to it. Null detaches it.
void ProtocolWriter::SetStream(TapStream* stream) {
  std::lock_guard guard(fieldsMutex_);
  tap_ = stream;
}

// Attaching does not start the copying: CopyToTap also needs tapEnabled_, which the
// StartPassThrough methods set.
void ProtocolWriter::AttachStream(TapStream* stream) {
  log_.Trace(kProtocol, "[{0}] tap stream attached: {1}", Tag(), static_cast<const void*>(stream));
  SetStream(stream);
}

bool ProtocolWriter::TapEnabled() const {
  std::lock_guard guard(fieldsMutex_);
  return tapEnabled_;
}

void ProtocolWriter::StartPassThrough() {
  log_.Trace(kProtocol, "[{0}] pass-through starts", Tag());
  // Built before the lock is taken, so other senders do not wait while the record is put together
  // and logged.
  const auto record = BuildCtl07(true);
  // One hold for the switch record and the flag: a send of another caller goes either before the record and
  // untapped, or after it and tapped.
  auto hold = writeLock_.Lock();
  // WriteLocked and not Write, which would ask for writeLock_ again while this method holds it.
  // The write takes its snapshot before the flag is set, so on the first call the switch record
  // itself is not tapped. If it throws, the flag stays as it was.
  WriteLocked(record);
  std::lock_guard guard(fieldsMutex_);
  tapEnabled_ = true;
}

// While gathering, the switch record may only reach gathered_ here. The border between untapped
// and tapped bytes still holds, because the tap copy is made when bytes are gathered and not when
// they are spilled.
asio::awaitable<void> ProtocolWriter::StartPassThroughAsync() {
  log_.Trace(kProtocol, "[{0}] pass-through starts", Tag());
  const auto record = BuildCtl07(true);
  auto hold = co_await writeLock_.LockAsync();
  co_await WriteLockedAsync(record);
  // Taken only after the last co_await: a std::mutex must be unlocked by the thread that locked
  // it, and a coroutine may resume on another one.
  std::lock_guard guard(fieldsMutex_);
  tapEnabled_ = true;
}

// Reads the five settings under one lock, so that a send never pairs the output of one SetOutput
// call with the flush flag of another. It returns them by value, which lets the slow stream calls
// run without fieldsMutex_.
ProtocolWriter::Streams ProtocolWriter::Snapshot() const {
  std::lock_guard guard(fieldsMutex_);
  return {output_, previous_, tap_, tapEnabled_, flushAfterWrite_};
}

// Hands the tap the bytes of a send just before they go to the output or into gathered_, so the
// tap has seen them even if the write then fails. Bytes sent while no tap is attached are not kept
// for a later one.
void ProtocolWriter::CopyToTap(const Streams& streams, std::span<const asio::const_buffer> buffers) {
  if (!streams.tapEnabled || streams.tap == nullptr) return;
  for (const auto& buffer : buffers) {
    streams.tap->Copy({static_cast<const uint8_t*>(buffer.data()), buffer.size()});
  }
}

// Needs writeLock_ held by the caller. Even with gathering on, the bytes go straight out;
// gathering_ stays set, so later async sends gather again.
void ProtocolWriter::WriteRange(std::span<const uint8_t> bytes) {
  const auto streams = Snapshot();
  // A blocking writer's bytes leave before it returns, after what was gathered before them.
  Spill(streams);
  const asio::const_buffer buffer(bytes.data(), bytes.size());
  CopyToTap(streams, {&buffer, 1});
  if (streams.output) streams.output->Write({&buffer, 1});
}

// Needs writeLock_ held by the caller, and the bytes must stay alive until it completes. Unlike
// WriteRange it may return with the bytes only gathered; they then reach the output with a later
// spill.
asio::awaitable<void> ProtocolWriter::WriteRangeAsync(std::span<const uint8_t> bytes) {
  const auto streams = Snapshot();
  if (gathering_) {
    co_await GatherAsync(streams, bytes);
    co_return;
  }
  const asio::const_buffer buffer(bytes.data(), bytes.size());
  CopyToTap(streams, {&buffer, 1});
  if (streams.output) co_await streams.output->WriteAsync({&buffer, 1});
}

// Write plus optional flush for callers that already hold writeLock_, such as StartPassThrough,
// which has more to do under the same hold.
void ProtocolWriter::WriteLocked(std::span<const uint8_t> bytes) {
  WriteRange(bytes);
  // Read again after the write, because SetOutput called on its own needs only fieldsMutex_ and
  // may have changed the streams or the flag meanwhile. Rebind cannot have done so, since it waits
  // for writeLock_.
  const auto streams = Snapshot();
  if (streams.flushAfterWrite) {
    if (streams.output) streams.output->Flush();
    // The replaced stream is flushed too, since it may still buffer bytes written before the
    // switch.
    if (streams.previous) streams.previous->Flush();
  }
}

// Async form of WriteLocked. With gathering on, the flag is normally false, as BeginGatherAsync
// refuses and the Rebind methods end gathering when it is true, so a flush does not overtake
// gathered bytes.
asio::awaitable<void> ProtocolWriter::WriteLockedAsync(std::span<const uint8_t> bytes) {
  co_await WriteRangeAsync(bytes);
  const auto streams = Snapshot();
  if (streams.flushAfterWrite) {
    if (streams.output) co_await streams.output->FlushAsync();
    if (streams.previous) co_await streams.previous->FlushAsync();
  }
}

// Sends several records under one hold, so no other sender's record can land between them. Outside
// gathering they go out in a single WriteAsync call and are flushed at most once, after the last
// one.
asio::awaitable<void> ProtocolWriter::WriteRecordsAsync(std::span<const std::vector<uint8_t>> records) {
  auto hold = co_await writeLock_.LockAsync();
  const auto streams = Snapshot();
  if (gathering_) {
    for (const auto& record : records) co_await GatherAsync(streams, record);
    co_return;
  }
  // The list only points at the records' bytes, so the caller's vectors must live until the write
  // is done. The list itself sits in the coroutine frame and outlives the write.
  std::vector<asio::const_buffer> buffers;
  buffers.reserve(records.size());
  for (const auto& record : records) buffers.emplace_back(record.data(), record.size());
  CopyToTap(streams, buffers);
  if (streams.output) {
    auto write = streams.output->WriteAsync(buffers);
    // An asio awaitable can be awaited once and only as an rvalue, hence the move.
    co_await std::move(write);
  }
  if (streams.flushAfterWrite) {
    if (streams.output) co_await streams.output->FlushAsync();
    if (streams.previous) co_await streams.previous->FlushAsync();
  }
}

// Blocking entry point for a finished record. It shares writeLock_ with the async senders, so the
// two kinds can be mixed without their bytes interleaving.
void ProtocolWriter::Write(std::span<const uint8_t> bytes) {
  auto hold = writeLock_.Lock();
  WriteLocked(bytes);
}

// The span is not copied before the lock is obtained, so the caller must keep the bytes alive
// until the await ends. The Send methods do this by awaiting in the same expression that builds
// the record: the temporary vector lives until that expression is finished.
asio::awaitable<void> ProtocolWriter::WriteAsync(std::span<const uint8_t> bytes) {
  auto hold = co_await writeLock_.LockAsync();
  co_await WriteLockedAsync(bytes);
}

// Sends one chunk: a lead byte holding the count, then that many bytes from offset. With count 5
// the wire gets 05 and five bytes. The arguments are checked when the awaitable runs, so a bad
// range throws at the co_await. No flush follows, whatever flushAfterWrite says; FlushAsync does
// that.
asio::awaitable<void> ProtocolWriter::SendDataAsync(std::span<const uint8_t> buffer, int32_t offset,
                                                    int32_t count) {
  // A lead outside 1 to 240 would be read as another kind of record and corrupt the stream.
  if (count < 1 || count > RecordLead::kMaxDataChunk)
    throw std::invalid_argument("a data chunk holds 1 to 240 bytes");
  // The first two tests make the subtraction safe from wrapping below zero, and comparing count
  // with the remainder avoids an overflowing offset + count. For a 100-byte buffer and offset 90,
  // a count of 10 passes and 11 throws.
  if (offset < 0 || static_cast<size_t>(offset) > buffer.size() ||
      static_cast<size_t>(count) > buffer.size() - static_cast<size_t>(offset)) {
    throw std::invalid_argument("data chunk range outside its buffer");
  }
  // The check above keeps count within 240, so the cast loses nothing. The byte lives in the
  // coroutine frame because the buffer list points at it until the write completes.
  const uint8_t lead = static_cast<uint8_t>(count);
  const std::array<asio::const_buffer, 2> buffers{asio::const_buffer(&lead, 1),
                                                  asio::const_buffer(buffer.data() + offset, count)};
  auto hold = co_await writeLock_.LockAsync();
  const auto streams = Snapshot();
  if (gathering_) {
    // Lead and body are gathered one after the other under the same hold. Even if a spill falls
    // between them, nothing else can come between the lead and its body.
    co_await GatherAsync(streams, std::span<const uint8_t>(&lead, 1));
    co_await GatherAsync(streams, buffer.subspan(static_cast<size_t>(offset), static_cast<size_t>(count)));
    co_return;
  }
  CopyToTap(streams, buffers);
  if (streams.output) co_await streams.output->WriteAsync(buffers);
}

// Sends data of any length as chunks without a prefix; empty data sends nothing.
asio::awaitable<void> ProtocolWriter::SendDataChunksAsync(std::span<const uint8_t> data) {
  co_await SendPackedAsync({}, data);
}

// Sends the select record and its data under one hold, so another sender cannot select a different
// channel in between. With empty data the two select bytes still go out alone.
asio::awaitable<void> ProtocolWriter::SendSelectedDataAsync(uint8_t channel, std::span<const uint8_t> data) {
  // The select record's two bytes (as SendLeadFF writes them) on the frame: a bulk send allocates nothing.
  const std::array<uint8_t, 2> select{RecordLead::kLeadFF, channel};
  co_await SendPackedAsync(select, data);
}

// Counts the bytes that PackChunks produces in total: the prefix, the data and one lead for each
// started chunk. Data of 500 bytes with a 2-byte prefix needs (500 + 239) / 240 = 3 leads, 505
// bytes in all; 240 bytes need one lead and 241 need two.
size_t ProtocolWriter::PackedSize(std::span<const uint8_t> prefix, std::span<const uint8_t> data) {
  constexpr size_t kChunk = RecordLead::kMaxDataChunk;
  return prefix.size() + data.size() + (data.size() + kChunk - 1) / kChunk;
}

namespace {

// A full chunk's body in 16-byte moves, which the compiler inlines instead of a library call per chunk.
// Bodies sit at a stride of 241 bytes, so most start off a 16-byte boundary: the moves are aligned on the
// target instead (a store across two cache lines costs far more than such a load): one move for the head,
// aligned moves, one for the tail, overlapping where needed.
inline void CopyFullChunk(uint8_t* to, const uint8_t* from) {
  constexpr size_t kChunk = RecordLead::kMaxDataChunk;
  constexpr size_t kMove = 16;
  std::memcpy(to, from, kMove);
  // Distance to the next 16-byte boundary of the target, from 1 to 16, so the head move has
  // already covered everything before it. For an address 5 past a boundary it is 11: the aligned
  // moves then cover bytes 11 to 234 and the tail move covers 224 to 239.
  size_t at = kMove - (reinterpret_cast<uintptr_t>(to) & (kMove - 1));
  for (; at + kMove <= kChunk; at += kMove) std::memcpy(to + at, from + at, kMove);
  std::memcpy(to + kChunk - kMove, from + kChunk - kMove, kMove);
}

}  // namespace

// Writes a slice of the packed form, starting at its byte number from, into out and returns how
// many bytes it wrote. It keeps no state between calls: the position alone says where to go on, so
// a caller adds up the results and passes the sum back. Prefix 2, data 500 and out 300 give 300
// bytes (prefix, a full chunk, then a lead and 56 body bytes); a call with from 300 gives the
// other 205.
size_t ProtocolWriter::PackChunks(std::span<uint8_t> out, std::span<const uint8_t> prefix,
                                  std::span<const uint8_t> data, size_t from) {
  constexpr size_t kChunk = RecordLead::kMaxDataChunk;
  constexpr size_t kStride = kChunk + 1;
  uint8_t* const begin = out.data();
  uint8_t* const end = begin + out.size();
  uint8_t* to = begin;
  // Also covers a prefix split over two calls, as from may point into the middle of it.
  if (from < prefix.size()) {
    const size_t n = std::min(out.size(), prefix.size() - from);
    std::memcpy(to, prefix.data() + from, n);
    to += n;
    from += n;
    if (to == end) return out.size();
  }
  // Every chunk before the last is full, so a position in the chunks maps to its chunk by division.
  const size_t position = from - prefix.size();
  // A stride is the lead plus 240 body bytes. With prefix 2 and from 300 the position is 298, so
  // chunk is 1 and within is 57: the lead and 56 body bytes of the second chunk are already out. A
  // within of 0 means that the chunk's lead is still to be written.
  size_t chunk = position / kStride;
  const size_t within = position % kStride;
  if (within != 0) {
    // The rest of a chunk that an earlier call left open (its lead already written).
    const size_t start = chunk * kChunk;
    if (start >= data.size()) return 0;
    const size_t size = std::min(kChunk, data.size() - start);
    if (within > size) return 0;  // past the shorter last chunk
    // within counts the lead, so within - 1 body bytes are done. In the example 240 - 56 = 184
    // bytes are left, read from data offset 240 + 56 = 296.
    const size_t n = std::min(size - (within - 1), static_cast<size_t>(end - to));
    std::memcpy(to, data.data() + start + within - 1, n);
    to += n;
    // Out is full before the chunk is complete, so the next call resumes inside this same chunk.
    if (within - 1 + n < size) return static_cast<size_t>(to - begin);
    ++chunk;
  }
  // Whole full chunks, as many as fit.
  const size_t fullChunks = data.size() / kChunk;
  // Only chunks whose whole 241 bytes fit are counted, which is what lets CopyFullChunk write its
  // 240 bytes without a bounds check. With 298 bytes of room one chunk fits, and 57 bytes are left
  // for the code after the loop.
  const size_t last = std::min(fullChunks, chunk + static_cast<size_t>(end - to) / kStride);
  const uint8_t* source = data.data() + chunk * kChunk;
  for (; chunk < last; ++chunk) {
    *to++ = static_cast<uint8_t>(kChunk);
    CopyFullChunk(to, source);
    to += kChunk;
    source += kChunk;
  }
  // Then the start of a chunk that does not fit whole, or the shorter last chunk.
  const size_t start = chunk * kChunk;
  if (to < end && start < data.size()) {
    // The lead states the chunk's full size even if only part of the body fits in this call; the
    // rest follows at the start of the next one. In the example the lead is 240 with 56 bytes
    // behind it.
    const size_t size = std::min(kChunk, data.size() - start);
    *to++ = static_cast<uint8_t>(size);
    // Computed after the lead was written, so it can be 0: a lead may be the last byte of one
    // write and its body the start of the next.
    const size_t n = std::min(size, static_cast<size_t>(end - to));
    std::memcpy(to, source, n);
    to += n;
  }
  return static_cast<size_t>(to - begin);
}

// Common path of the bulk senders. One hold covers all the writes, so a chunk split over two of
// them is not cut by another sender's bytes. Both spans must stay alive until it completes. It
// does not flush.
asio::awaitable<void> ProtocolWriter::SendPackedAsync(std::span<const uint8_t> prefix,
                                                      std::span<const uint8_t> data) {
  // Checked before locking, so an empty send does not wait for other senders.
  if (data.empty() && prefix.empty()) co_return;
  auto hold = co_await writeLock_.LockAsync();
  const auto streams = Snapshot();
  // The prefix, then leads and bodies, packed into one reused buffer and written in writes of exactly
  // kPackedWriteSize bytes (the last one shorter); a chunk may straddle two writes. On a socket a system write
  // costs far more than copying the bytes.
  const size_t total = PackedSize(prefix, data);
  if (gathering_) {
    // Small sends join the gathered bytes as long as the buffer stays within kPackedWriteSize.
    if (gathered_.size() + total <= kPackedWriteSize) {
      // Packed straight behind what was gathered.
      const size_t at = gathered_.size();
      gathered_.resize(at + total);
      PackChunks(std::span<uint8_t>(gathered_).subspan(at), prefix, data, 0);
      // Only the part just added goes to the tap; what lies before it was copied when it was
      // gathered.
      const asio::const_buffer buffer(gathered_.data() + at, total);
      CopyToTap(streams, {&buffer, 1});
      co_return;
    }
    // The gathered bytes are older and must go out first. This send then bypasses gathered_, while
    // gathering stays on for the next one.
    co_await SpillAsync(streams);
  }
  // The size is the same each time, so only the first large send allocates. Sharing the buffer is
  // possible because writeLock_ is held until the last write has finished.
  staging_.resize(kPackedWriteSize);
  for (size_t from = 0; from < total;) {
    // Capping the target at what remains makes the last write shorter. Since from is below total,
    // each pass packs at least one byte and the loop ends.
    const size_t used = PackChunks(std::span<uint8_t>(staging_).first(std::min(staging_.size(), total - from)),
                                   prefix, data, from);
    from += used;
    const asio::const_buffer buffer(staging_.data(), used);
    CopyToTap(streams, {&buffer, 1});
    if (streams.output) co_await streams.output->WriteAsync({&buffer, 1});
  }
}

// Gathered bytes are handed to the output before it is flushed, otherwise the flush would leave
// them behind. Gathering itself stays on.
asio::awaitable<void> ProtocolWriter::FlushAsync() {
  auto hold = co_await writeLock_.LockAsync();
  const auto streams = Snapshot();
  co_await SpillAsync(streams);
  if (streams.output) co_await streams.output->FlushAsync();
  if (streams.previous) co_await streams.previous->FlushAsync();
}

// Starts collecting async sends in gathered_ so that many small ones share a write. Returns false
// and changes nothing if each write must be flushed, in which case sends keep going out directly.
// A true result should be paired with EndGatherAsync, or the last bytes stay in memory until
// something else spills them.
asio::awaitable<bool> ProtocolWriter::BeginGatherAsync() {
  auto hold = co_await writeLock_.LockAsync();
  if (Snapshot().flushAfterWrite) co_return false;
  gathering_ = true;
  co_return true;
}

// The flag is cleared before the spill, so gathering is over even if the write throws. The
// remaining bytes are written but not flushed.
asio::awaitable<void> ProtocolWriter::EndGatherAsync() {
  auto hold = co_await writeLock_.LockAsync();
  gathering_ = false;
  co_await SpillAsync(Snapshot());
}

// Appends to gathered_ and keeps it at or below kPackedWriteSize by spilling first when the new
// bytes would not fit. Needs writeLock_ held and gets the snapshot from its caller.
asio::awaitable<void> ProtocolWriter::GatherAsync(const Streams& streams, std::span<const uint8_t> bytes) {
  const asio::const_buffer buffer(bytes.data(), bytes.size());
  CopyToTap(streams, {&buffer, 1});
  if (gathered_.size() + bytes.size() > kPackedWriteSize) co_await SpillAsync(streams);
  // Bytes that would fill the buffer by themselves are written directly, without a copy. Nothing
  // older can be waiting at this point: if gathered_ held even one byte, the sum was above the
  // limit and it has just been spilled.
  if (bytes.size() >= kPackedWriteSize) {
    if (streams.output) co_await streams.output->WriteAsync({&buffer, 1});
    co_return;
  }
  gathered_.insert(gathered_.end(), bytes.begin(), bytes.end());
}

// Writes out everything gathered and empties the buffer. The bytes are not tapped here, as that
// happened when they were added. Without an output they are simply discarded.
asio::awaitable<void> ProtocolWriter::SpillAsync(const Streams& streams) {
  if (gathered_.empty()) co_return;
  const asio::const_buffer buffer(gathered_.data(), gathered_.size());
  std::exception_ptr failure;
  try {
    if (streams.output) co_await streams.output->WriteAsync({&buffer, 1});
  } catch (...) {
    failure = std::current_exception();
  }
  // Cleared on failure as well: part of the bytes may already be on the wire, and a later spill
  // would send them a second time. It has to wait until the write is over because the buffer
  // points into gathered_. clear keeps the capacity for the next round.
  gathered_.clear();
  if (failure) std::rethrow_exception(failure);
}

// Blocking twin of SpillAsync, used by the blocking writes and Rebind. It likewise empties the
// buffer before an error is passed on.
void ProtocolWriter::Spill(const Streams& streams) {
  if (gathered_.empty()) return;
  const asio::const_buffer buffer(gathered_.data(), gathered_.size());
  std::exception_ptr failure;
  try {
    if (streams.output) streams.output->Write({&buffer, 1});
  } catch (...) {
    failure = std::current_exception();
  }
  gathered_.clear();
  if (failure) std::rethrow_exception(failure);
}

// Reads exactly count bytes, however the stream splits them, and uses none of the writer's state.
// Each read is offered only the part still missing, so bytes of the next record stay in the
// stream: for a count of 10, a read of 4 is followed by a request for 6. A count of 0 returns at
// once without reading.
asio::awaitable<std::vector<uint8_t>> ProtocolWriter::ReadExactAsync(foundation::ByteStream& stream,
                                                                     int32_t count,
                                                                     foundation::CancellationToken token) {
  if (count < 0) throw std::invalid_argument("negative read count");
  std::vector<uint8_t> buffer(static_cast<size_t>(count));
  size_t filled = 0;
  while (filled < buffer.size()) {
    const size_t n = co_await stream.ReadAsync(std::span(buffer).subspan(filled), token);
    // A read of 0 bytes means the end of the stream; without this exit the loop would never
    // finish. The bytes received so far are lost with the exception.
    if (n == 0) {
      NetClientLog::Component().Trace(kConnection, "stream ended after {0} of {1} bytes", filled, count);
      throw std::system_error(std::make_error_code(std::errc::io_error),
                              "the stream ended before the expected bytes arrived");
    }
    filled += n;
  }
  co_return buffer;
}

// Builds control 01 from the three fixed HelloRecords values and the caller's text converted to
// UTF-16.
std::vector<uint8_t> ProtocolWriter::BuildVersionRecord(std::string_view text) const {
  Ctl01Record record(Ctl01Record::ToUtf16(text));
  record.SetA(HelloRecords::kVersionRecordA);
  record.SetB(HelloRecords::kVersionRecordB);
  record.SetName(HelloRecords::kVersionRecordName);
  // The check keeps the fields from being read back out of the record when no log line is wanted.
  if (foundation::Log::IsWritten(foundation::LogLevel::kDebug, kProtocol)) {
    log_.Trace(kProtocol, "[{0}] send control 01: {1}, {2}, {3}, first unit {4:X4}", Tag(), record.A(),
               record.B(), record.Name(), record.U16(25));
  }
  return record.ToBytes();
}

// The log line takes its four values from the record and not from the span, so it does not index a
// span that may hold fewer.
std::vector<uint8_t> ProtocolWriter::BuildCtl45Record(uint16_t a, uint16_t b,
                                                      std::span<const uint16_t> values) const {
  Ctl45Record record(a, b, values);
  log_.Trace(kProtocol, "[{0}] send control 45: {1} {2}, {3} {4} {5} {6}", Tag(), a, b, record.Value(0),
             record.Value(1), record.Value(2), record.Value(3));
  return record.ToBytes();
}

// Control 0D consists of its code alone and has only an async form, as does 4E below.
asio::awaitable<void> ProtocolWriter::SendCtl0DAsync() {
  log_.Trace(kProtocol, "[{0}] send control 0D", Tag());
  co_await WriteAsync(CtlRecord(0x0D).ToBytes());
}

asio::awaitable<void> ProtocolWriter::SendCtl4EAsync() {
  log_.Trace(kProtocol, "[{0}] send control 4E", Tag());
  co_await WriteAsync(CtlRecord(0x4E).ToBytes());
}

// Differs from BuildMsg81 only in the first payload byte, 07 in place of 05; the last byte carries
// the flag, so true gives 07 01 00 01. The second log line appears only if the write did not
// throw, and while gathering it can mean that the record was gathered, not yet written.
asio::awaitable<void> ProtocolWriter::SendMsg81AltAsync(bool flag) {
  const auto bytes =
      Msg81Record(1, std::array<uint8_t, 4>{0x07, 0x01, 0x00, static_cast<uint8_t>(flag ? 1 : 0)}).ToBytes();
  log_.Debug("[{0}] sending typed 81 alternative: {1}", Tag(), flag);
  co_await WriteAsync(bytes);
  log_.Debug("[{0}] sent typed 81 alternative: {1}", Tag(), flag);
}

// Pattern for the record groups from here on: Build logs and serialises, the plain Send form
// blocks and the Async form awaits, and both send the same bytes. Build runs before writeLock_ is
// taken, so with several senders the order of log lines can differ from the order on the wire.
std::vector<uint8_t> ProtocolWriter::BuildMsg01(uint8_t subtype, uint16_t value) const {
  log_.Trace(kProtocol, "[{0}] send typed 01 subtype {1}: {2}", Tag(), subtype, value);
  return Msg01Record(subtype, value).ToBytes();
}

void ProtocolWriter::SendMsg01(uint8_t subtype, uint16_t value) {
  Write(BuildMsg01(subtype, value));
}

asio::awaitable<void> ProtocolWriter::SendMsg01Async(uint8_t subtype, uint16_t value) {
  co_await WriteAsync(BuildMsg01(subtype, value));
}

std::vector<uint8_t> ProtocolWriter::BuildMsg02(uint8_t subtype) const {
  log_.Trace(kProtocol, "[{0}] send typed 02 subtype {1}", Tag(), subtype);
  return Msg02Record(subtype).ToBytes();
}

void ProtocolWriter::SendMsg02(uint8_t subtype) {
  Write(BuildMsg02(subtype));
}

asio::awaitable<void> ProtocolWriter::SendMsg02Async(uint8_t subtype) {
  co_await WriteAsync(BuildMsg02(subtype));
}

std::vector<uint8_t> ProtocolWriter::BuildMsg03(uint8_t subtype, uint16_t a, int32_t b) const {
  log_.Trace(kProtocol, "[{0}] send typed 03 subtype {1}: {2} {3}", Tag(), subtype, a, b);
  return Msg03Record(subtype, a, b).ToBytes();
}

void ProtocolWriter::SendMsg03(uint8_t subtype, uint16_t a, int32_t b) {
  Write(BuildMsg03(subtype, a, b));
}

asio::awaitable<void> ProtocolWriter::SendMsg03Async(uint8_t subtype, uint16_t a, int32_t b) {
  co_await WriteAsync(BuildMsg03(subtype, a, b));
}

// The record's first argument is fixed at 1, so callers choose only the value.
std::vector<uint8_t> ProtocolWriter::BuildMsg04(uint16_t value) const {
  log_.Trace(kProtocol, "[{0}] send typed 04: {1}", Tag(), value);
  return Msg04Record(1, value).ToBytes();
}

void ProtocolWriter::SendMsg04(uint16_t value) {
  Write(BuildMsg04(value));
}

asio::awaitable<void> ProtocolWriter::SendMsg04Async(uint16_t value) {
  co_await WriteAsync(BuildMsg04(value));
}

// The log line gives the numbers but not the text.
std::vector<uint8_t> ProtocolWriter::BuildMsg40(uint8_t subtype, uint32_t a, uint16_t b,
                                                std::string_view text) const {
  log_.Trace(kProtocol, "[{0}] send typed 40 subtype {1}: {2} {3}", Tag(), subtype, a, b);
  return Msg40Record(subtype, a, b, text).ToBytes();
}

void ProtocolWriter::SendMsg40(uint8_t subtype, uint32_t a, uint16_t b, std::string_view text) {
  Write(BuildMsg40(subtype, a, b, text));
}

// The coroutine holds only a view of the text and starts when it is awaited, so the text must
// still exist then. Once the record is built, the bytes are in a vector of their own.
asio::awaitable<void> ProtocolWriter::SendMsg40Async(uint8_t subtype, uint32_t a, uint16_t b,
                                                     std::string_view text) {
  co_await WriteAsync(BuildMsg40(subtype, a, b, text));
}

// The flag becomes the last of four payload bytes: false gives 05 01 00 00 and true gives 05 01 00
// 01.
std::vector<uint8_t> ProtocolWriter::BuildMsg81(bool flag) const {
  log_.Trace(kProtocol, "[{0}] send typed 81", Tag());
  return Msg81Record(1, std::array<uint8_t, 4>{0x05, 0x01, 0x00, static_cast<uint8_t>(flag ? 1 : 0)})
      .ToBytes();
}

void ProtocolWriter::SendMsg81(bool flag) {
  Write(BuildMsg81(flag));
}

asio::awaitable<void> ProtocolWriter::SendMsg81Async(bool flag) {
  co_await WriteAsync(BuildMsg81(flag));
}

std::vector<uint8_t> ProtocolWriter::BuildMsg84(uint8_t subtype, bool flag) const {
  log_.Trace(kProtocol, "[{0}] send typed 84 subtype {1}: {2}", Tag(), subtype, flag);
  return Msg84Record(subtype, flag).ToBytes();
}

void ProtocolWriter::SendMsg84(uint8_t subtype, bool flag) {
  Write(BuildMsg84(subtype, flag));
}

asio::awaitable<void> ProtocolWriter::SendMsg84Async(uint8_t subtype, bool flag) {
  co_await WriteAsync(BuildMsg84(subtype, flag));
}

std::vector<uint8_t> ProtocolWriter::BuildMsg85(uint8_t subtype) const {
  log_.Trace(kProtocol, "[{0}] send typed 85 subtype {1}", Tag(), subtype);
  return Msg85Record(subtype).ToBytes();
}

void ProtocolWriter::SendMsg85(uint8_t subtype) {
  Write(BuildMsg85(subtype));
}

asio::awaitable<void> ProtocolWriter::SendMsg85Async(uint8_t subtype) {
  co_await WriteAsync(BuildMsg85(subtype));
}

std::vector<uint8_t> ProtocolWriter::BuildMsg86(uint8_t subtype) const {
  log_.Trace(kProtocol, "[{0}] send typed 86", Tag());
  return Msg86Record(subtype).ToBytes();
}

void ProtocolWriter::SendMsg86(uint8_t subtype) {
  Write(BuildMsg86(subtype));
}

asio::awaitable<void> ProtocolWriter::SendMsg86Async(uint8_t subtype) {
  co_await WriteAsync(BuildMsg86(subtype));
}

std::vector<uint8_t> ProtocolWriter::BuildMsg88(uint8_t subtype, bool flag,
                                                const std::array<uint32_t, 6>& values) const {
  log_.Trace(kProtocol, "[{0}] send typed 88", Tag());
  return Msg88Record(subtype, flag, values).ToBytes();
}

void ProtocolWriter::SendMsg88(uint8_t subtype, bool flag, const std::array<uint32_t, 6>& values) {
  Write(BuildMsg88(subtype, flag, values));
}

// values is a reference, and the coroutine reads it only once awaited. Await the call directly, or
// keep the array alive until then.
asio::awaitable<void> ProtocolWriter::SendMsg88Async(uint8_t subtype, bool flag,
                                                     const std::array<uint32_t, 6>& values) {
  co_await WriteAsync(BuildMsg88(subtype, flag, values));
}

std::vector<uint8_t> ProtocolWriter::BuildMsgA1(uint8_t subtype, const Guid& id) const {
  log_.Trace(kProtocol, "[{0}] send typed A1 subtype {1}: {2}", Tag(), subtype, FormatGuid(id));
  return MsgA1Record(subtype, id).ToBytes();
}

void ProtocolWriter::SendMsgA1(uint8_t subtype, const Guid& id) {
  Write(BuildMsgA1(subtype, id));
}

// The id is held by reference too, so a temporary Guid works only if the call is awaited in the
// same expression.
asio::awaitable<void> ProtocolWriter::SendMsgA1Async(uint8_t subtype, const Guid& id) {
  co_await WriteAsync(BuildMsgA1(subtype, id));
}

std::vector<uint8_t> ProtocolWriter::BuildLeadFB(uint8_t value) const {
  log_.Trace(kProtocol, "[{0}] send lead FB: {1}", Tag(), value);
  return LeadFBRecord(value).ToBytes();
}

void ProtocolWriter::SendLeadFB(uint8_t value) {
  Write(BuildLeadFB(value));
}

asio::awaitable<void> ProtocolWriter::SendLeadFBAsync(uint8_t value) {
  co_await WriteAsync(BuildLeadFB(value));
}

std::vector<uint8_t> ProtocolWriter::BuildLeadFD(uint8_t value) const {
  log_.Trace(kProtocol, "[{0}] send lead FD: {1}", Tag(), value);
  return LeadFDRecord(value).ToBytes();
}

void ProtocolWriter::SendLeadFD(uint8_t value) {
  Write(BuildLeadFD(value));
}

asio::awaitable<void> ProtocolWriter::SendLeadFDAsync(uint8_t value) {
  co_await WriteAsync(BuildLeadFD(value));
}

// The one Build method here that neither logs nor calls one that does. SendSelectedDataAsync
// writes the same two bytes without going through it.
std::vector<uint8_t> ProtocolWriter::BuildLeadFF(uint8_t value) const {
  return LeadFFRecord(value).ToBytes();
}

void ProtocolWriter::SendLeadFF(uint8_t value) {
  Write(BuildLeadFF(value));
}

asio::awaitable<void> ProtocolWriter::SendLeadFFAsync(uint8_t value) {
  co_await WriteAsync(BuildLeadFF(value));
}

std::vector<uint8_t> ProtocolWriter::BuildLeadFE(uint32_t value) const {
  log_.Trace(kProtocol, "[{0}] send lead FE: {1}", Tag(), value);
  return LeadFERecord(value).ToBytes();
}

void ProtocolWriter::SendLeadFE(uint32_t value) {
  Write(BuildLeadFE(value));
}

asio::awaitable<void> ProtocolWriter::SendLeadFEAsync(uint32_t value) {
  co_await WriteAsync(BuildLeadFE(value));
}

// Logging happens in BuildVersionRecord, so adding a line here would log the record twice.
std::vector<uint8_t> ProtocolWriter::BuildCtl01(std::string_view text) const {
  return BuildVersionRecord(text);
}

void ProtocolWriter::SendCtl01(std::string_view text) {
  Write(BuildCtl01(text));
}

asio::awaitable<void> ProtocolWriter::SendCtl01Async(std::string_view text) {
  co_await WriteAsync(BuildCtl01(text));
}

// Only the id is logged, not the text.
std::vector<uint8_t> ProtocolWriter::BuildCtl02(std::string_view text, const Guid& id) const {
  log_.Trace(kProtocol, "[{0}] send control 02: {1}", Tag(), FormatGuid(id));
  return Ctl02Record(text, id).ToBytes();
}

void ProtocolWriter::SendCtl02(std::string_view text, const Guid& id) {
  Write(BuildCtl02(text, id));
}

asio::awaitable<void> ProtocolWriter::SendCtl02Async(std::string_view text, const Guid& id) {
  co_await WriteAsync(BuildCtl02(text, id));
}

std::vector<uint8_t> ProtocolWriter::BuildCtl03(uint16_t value, std::string_view text) const {
  log_.Trace(kProtocol, "[{0}] send control 03: {1}", Tag(), value);
  return Ctl03Record(value, text).ToBytes();
}

void ProtocolWriter::SendCtl03(uint16_t value, std::string_view text) {
  Write(BuildCtl03(value, text));
}

asio::awaitable<void> ProtocolWriter::SendCtl03Async(uint16_t value, std::string_view text) {
  co_await WriteAsync(BuildCtl03(value, text));
}

std::vector<uint8_t> ProtocolWriter::BuildCtl05(uint32_t value) const {
  log_.Trace(kProtocol, "[{0}] send control 05: {1}", Tag(), value);
  return Ctl05Record(value).ToBytes();
}

void ProtocolWriter::SendCtl05(uint32_t value) {
  Write(BuildCtl05(value));
}

asio::awaitable<void> ProtocolWriter::SendCtl05Async(uint32_t value) {
  co_await WriteAsync(BuildCtl05(value));
}

std::vector<uint8_t> ProtocolWriter::BuildCtl06(uint32_t value) const {
  log_.Trace(kProtocol, "[{0}] send control 06: {1}", Tag(), value);
  return Ctl06Record(value).ToBytes();
}

void ProtocolWriter::SendCtl06(uint32_t value) {
  Write(BuildCtl06(value));
}

asio::awaitable<void> ProtocolWriter::SendCtl06Async(uint32_t value) {
  co_await WriteAsync(BuildCtl06(value));
}

// Controls 07 and 08 share Ctl07Record; its second argument chooses between them, true here and
// false in BuildCtl08. Sending 07 through SendCtl07 does not switch on the tap: only the
// StartPassThrough methods tie the record to the flag.
std::vector<uint8_t> ProtocolWriter::BuildCtl07(bool flag) const {
  log_.Trace(kProtocol, "[{0}] send control 07: {1}", Tag(), flag);
  return Ctl07Record(flag ? 1 : 0, true).ToBytes();
}

void ProtocolWriter::SendCtl07(bool flag) {
  Write(BuildCtl07(flag));
}

asio::awaitable<void> ProtocolWriter::SendCtl07Async(bool flag) {
  co_await WriteAsync(BuildCtl07(flag));
}

std::vector<uint8_t> ProtocolWriter::BuildCtl08(bool flag) const {
  log_.Trace(kProtocol, "[{0}] send control 08: {1}", Tag(), flag);
  return Ctl07Record(flag ? 1 : 0, false).ToBytes();
}

void ProtocolWriter::SendCtl08(bool flag) {
  Write(BuildCtl08(flag));
}

asio::awaitable<void> ProtocolWriter::SendCtl08Async(bool flag) {
  co_await WriteAsync(BuildCtl08(flag));
}

std::vector<uint8_t> ProtocolWriter::BuildCtl09(std::string_view text) const {
  log_.Trace(kProtocol, "[{0}] send control 09", Tag());
  return Ctl09Record(text).ToBytes();
}

void ProtocolWriter::SendCtl09(std::string_view text) {
  Write(BuildCtl09(text));
}

asio::awaitable<void> ProtocolWriter::SendCtl09Async(std::string_view text) {
  co_await WriteAsync(BuildCtl09(text));
}

std::vector<uint8_t> ProtocolWriter::BuildCtl0A(std::string_view text) const {
  log_.Trace(kProtocol, "[{0}] send control 0A", Tag());
  return Ctl0ARecord(text).ToBytes();
}

void ProtocolWriter::SendCtl0A(std::string_view text) {
  Write(BuildCtl0A(text));
}

asio::awaitable<void> ProtocolWriter::SendCtl0AAsync(std::string_view text) {
  co_await WriteAsync(BuildCtl0A(text));
}

std::vector<uint8_t> ProtocolWriter::BuildCtl0C(std::string_view text) const {
  log_.Trace(kProtocol, "[{0}] send control 0C", Tag());
  return Ctl0CRecord(text).ToBytes();
}

void ProtocolWriter::SendCtl0C(std::string_view text) {
  Write(BuildCtl0C(text));
}

asio::awaitable<void> ProtocolWriter::SendCtl0CAsync(std::string_view text) {
  co_await WriteAsync(BuildCtl0C(text));
}

std::vector<uint8_t> ProtocolWriter::BuildCtl0E(std::string_view text) const {
  log_.Trace(kProtocol, "[{0}] send control 0E", Tag());
  return Ctl0ERecord(text).ToBytes();
}

void ProtocolWriter::SendCtl0E(std::string_view text) {
  Write(BuildCtl0E(text));
}

asio::awaitable<void> ProtocolWriter::SendCtl0EAsync(std::string_view text) {
  co_await WriteAsync(BuildCtl0E(text));
}

std::vector<uint8_t> ProtocolWriter::BuildCtl0F(uint32_t value) const {
  log_.Trace(kProtocol, "[{0}] send control 0F: {1}", Tag(), value);
  return Ctl0FRecord(value).ToBytes();
}

void ProtocolWriter::SendCtl0F(uint32_t value) {
  Write(BuildCtl0F(value));
}

asio::awaitable<void> ProtocolWriter::SendCtl0FAsync(uint32_t value) {
  co_await WriteAsync(BuildCtl0F(value));
}

// secondText is handed on as an optional, so a missing text stays distinct from an empty one up to
// the record.
std::vector<uint8_t> ProtocolWriter::BuildCtl12(std::string_view firstText, const Guid& firstId,
                                                const Guid& secondId,
                                                std::optional<std::string_view> secondText) const {
  log_.Trace(kProtocol, "[{0}] send control 12: {1} {2}", Tag(), FormatGuid(firstId), FormatGuid(secondId));
  return Ctl12Record(firstText, firstId, secondId, secondText).ToBytes();
}

void ProtocolWriter::SendCtl12(std::string_view firstText, const Guid& firstId, const Guid& secondId,
                               std::optional<std::string_view> secondText) {
  Write(BuildCtl12(firstText, firstId, secondId, secondText));
}

// Both ids are references and the texts are views, so all of them must outlive the start of the
// coroutine.
asio::awaitable<void> ProtocolWriter::SendCtl12Async(std::string_view firstText, const Guid& firstId,
                                                     const Guid& secondId,
                                                     std::optional<std::string_view> secondText) {
  co_await WriteAsync(BuildCtl12(firstText, firstId, secondId, secondText));
}

std::vector<uint8_t> ProtocolWriter::BuildCtl14() const {
  log_.Trace(kProtocol, "[{0}] send control 14", Tag());
  return CtlRecord(0x14).ToBytes();
}

void ProtocolWriter::SendCtl14() {
  Write(BuildCtl14());
}

asio::awaitable<void> ProtocolWriter::SendCtl14Async() {
  co_await WriteAsync(BuildCtl14());
}

// Uses the general text record with the code as an argument, where the other text controls have a
// record class each.
std::vector<uint8_t> ProtocolWriter::BuildCtl15(std::string_view text) const {
  log_.Trace(kProtocol, "[{0}] send control 15", Tag());
  return CtlTextRecord(0x15, text).ToBytes();
}

void ProtocolWriter::SendCtl15(std::string_view text) {
  Write(BuildCtl15(text));
}

asio::awaitable<void> ProtocolWriter::SendCtl15Async(std::string_view text) {
  co_await WriteAsync(BuildCtl15(text));
}

std::vector<uint8_t> ProtocolWriter::BuildCtl40(uint16_t value) const {
  log_.Trace(kProtocol, "[{0}] send control 40: {1}", Tag(), value);
  return Ctl40Record(value).ToBytes();
}

void ProtocolWriter::SendCtl40(uint16_t value) {
  Write(BuildCtl40(value));
}

asio::awaitable<void> ProtocolWriter::SendCtl40Async(uint16_t value) {
  co_await WriteAsync(BuildCtl40(value));
}

std::vector<uint8_t> ProtocolWriter::BuildCtl44(int32_t value) const {
  log_.Trace(kProtocol, "[{0}] send control 44: {1}", Tag(), value);
  return Ctl44Record(value).ToBytes();
}

void ProtocolWriter::SendCtl44(int32_t value) {
  Write(BuildCtl44(value));
}

asio::awaitable<void> ProtocolWriter::SendCtl44Async(int32_t value) {
  co_await WriteAsync(BuildCtl44(value));
}

// Forwards to BuildCtl45Record, which also writes the log line.
std::vector<uint8_t> ProtocolWriter::BuildCtl45(uint16_t a, uint16_t b,
                                                std::span<const uint16_t> values) const {
  return BuildCtl45Record(a, b, values);
}

void ProtocolWriter::SendCtl45(uint16_t a, uint16_t b, std::span<const uint16_t> values) {
  Write(BuildCtl45(a, b, values));
}

// The span is read when the record is built, at the start of the coroutine; the write afterwards
// no longer needs it.
asio::awaitable<void> ProtocolWriter::SendCtl45Async(uint16_t a, uint16_t b,
                                                     std::span<const uint16_t> values) {
  co_await WriteAsync(BuildCtl45(a, b, values));
}

std::vector<uint8_t> ProtocolWriter::BuildCtl46(uint32_t value) const {
  log_.Trace(kProtocol, "[{0}] send control 46: {1}", Tag(), value);
  return Ctl46Record(value).ToBytes();
}

void ProtocolWriter::SendCtl46(uint32_t value) {
  Write(BuildCtl46(value));
}

asio::awaitable<void> ProtocolWriter::SendCtl46Async(uint32_t value) {
  co_await WriteAsync(BuildCtl46(value));
}

// Controls 80 and 81 take the same kind of items but use separate record classes. The log lines do
// not show the items.
std::vector<uint8_t> ProtocolWriter::BuildCtl80(std::span<const TaggedBlock> items) const {
  log_.Trace(kProtocol, "[{0}] send control 80", Tag());
  return Ctl80Record(items).ToBytes();
}

void ProtocolWriter::SendCtl80(std::span<const TaggedBlock> items) {
  Write(BuildCtl80(items));
}

// The items must stay alive until the coroutine has started and built the record, as with the
// other views passed to Async forms.
asio::awaitable<void> ProtocolWriter::SendCtl80Async(std::span<const TaggedBlock> items) {
  co_await WriteAsync(BuildCtl80(items));
}

std::vector<uint8_t> ProtocolWriter::BuildCtl81(std::span<const TaggedBlock> items) const {
  log_.Trace(kProtocol, "[{0}] send control 81", Tag());
  return Ctl81Record(items).ToBytes();
}

void ProtocolWriter::SendCtl81(std::span<const TaggedBlock> items) {
  Write(BuildCtl81(items));
}

asio::awaitable<void> ProtocolWriter::SendCtl81Async(std::span<const TaggedBlock> items) {
  co_await WriteAsync(BuildCtl81(items));
}

}  // namespace tarvex::netclient
