/*
 * Turns a received byte stream, cut at arbitrary places, back into records and hands those it
 * knows to the owner's callbacks. DecodeAsync drives a state machine that keeps its lead, lengths
 * and partial record in members, so a record may begin in one buffer and end in a later one. Data
 * chunks go out in runs, unparsed; any other record goes by its lead to an On handler, which
 * decodes it and calls the owner directly or through a Deliver method that asks the shared pairing
 * table. Callbacks run one at a time in stream order; the first exception ends decoding.
 */
#include "netclient/protocol/protocol_reader.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/logging/log.h"
#include "netclient/errors/message_format_exception.h"
#include "netclient/errors/net_client_log.h"
#include "netclient/errors/net_client_strings.h"
#include "netclient/wire/record_lead.h"

namespace tarvex::netclient {

namespace {

using foundation::log_category::kProtocol;
using foundation::log_category::kRecordLead;

// The complete data chunks at the start of `bytes`: appends each body to `parts` and returns the bytes they
// take, leads included. A plain function, so that the loop keeps its cursor in registers rather than in the
// coroutine's frame.
size_t CollectChunkRun(std::span<const uint8_t> bytes, std::vector<std::span<const uint8_t>>& parts) {
  // parts is not cleared here, as DecodeLoop may already have put a chunk there. The spans point
  // into bytes, so they last only as long as that buffer.
  constexpr size_t kFull = RecordLead::kMaxDataChunk;
  const uint8_t* const begin = bytes.data();
  const uint8_t* const end = begin + bytes.size();
  const uint8_t* at = begin;
  while (at != end) {
    const uint8_t lead = *at;
    if (lead == kFull) {
      // A full chunk, nearly every one in bulk data: the next lead's address is known without this load's
      // value, so the processor fetches the following leads while this one is still on its way.
      if (static_cast<size_t>(end - at) <= kFull) break;
      parts.emplace_back(at + 1, kFull);
      at += kFull + 1;
      continue;
    }
    // A chunk needs its lead and its body: with lead 3, four bytes must be left. At a cut chunk or
    // another kind of record the run ends before that lead, which the state machine then reads.
    if (!RecordLead::IsData(lead) || static_cast<size_t>(end - at) <= lead) break;
    parts.emplace_back(at + 1, lead);
    at += size_t{lead} + 1;
  }
  return static_cast<size_t>(at - begin);
}

// Picks out the two control records whose callbacks are awaitable. The size is tested before the
// code is read; a control record too short for a code yields false and so reaches HandleControl,
// which refuses it.
bool IsAwaitedControl(std::span<const uint8_t> record) {
  return record.size() >= 3 && record[0] == RecordLead::kLeadControl &&
         (record[2] == 0x14 || record[2] == 0x4E);
}

}  // namespace

// The owner is held by reference and must outlive the reader.
ProtocolReader::ProtocolReader(ProtocolReaderOwner& owner)
    : owner_(owner), log_(foundation::LogSource::For(NetClientLog::Component(), this)) {
  log_.Trace(kProtocol, "record reader created");
}

// Attaching copies nothing by itself: bytes reach the tap only while forwardRaw_ is set, which a
// control 07 record with a non-zero value does. Null detaches. The pointer is used at every later
// copy, so the stream must stay alive while attached.
void ProtocolReader::AttachStream(TapStream* stream) {
  log_.Trace(kProtocol, "tap stream attached: {0}", static_cast<const void*>(stream));
  tap_ = stream;
}

// Guards trace lines whose arguments cost something to build, such as a formatted Guid, since
// arguments are evaluated even if the line is not written.
bool ProtocolReader::Tracing() const {
  return foundation::Log::IsWritten(foundation::LogLevel::kDebug, kProtocol);
}

// Returns once every callback the buffer caused has completed. The caller keeps the buffer
// unchanged until then, since data goes out as views into it, and starts no second call meanwhile,
// since both would work on the same state and parts_.
asio::awaitable<void> ProtocolReader::DecodeAsync(std::span<const uint8_t> buffer) {
  // Nothing in these methods clears failed_, so after one failure every later call throws before
  // looking at its bytes.
  if (failed_) throw MessageFormatException("the record stream failed earlier and cannot resume");
  try {
    co_await DecodeLoop(buffer);
  } catch (...) {
    // Whatever failed, the stream position is lost: never continue from the middle of a record.
    failed_ = true;
    state_ = kStateLead;
    lead_ = -1;
    totalLength_ = 0;
    remaining_ = 0;
    throw;
  }
}

asio::awaitable<void> ProtocolReader::DecodeLoop(std::span<const uint8_t> buffer) {
  // Pass-through copies each consumed range before its record is handled, so a switch record in the middle
  // of a buffer decides exactly the bytes after it, however the stream was cut.
  size_t copied = 0;
  // Copies from the last mark up to end. The mark moves even while pass-through is off, so bytes
  // consumed before the switch are not copied later. Control 07 changes forwardRaw_ after its own
  // bytes went through here: the record that turns copying on is not copied, the one that turns it
  // off is.
  const auto copyConsumed = [&](size_t end) {
    if (forwardRaw_ && tap_ != nullptr && end > copied) tap_->Copy(buffer.subspan(copied, end - copied));
    copied = end;
  };
  size_t position = 0;
  while (position < buffer.size()) {
    // Only at a record boundary can the byte be taken for a lead; in the other states it belongs
    // to the record in progress.
    if (state_ == kStateLead && RecordLead::IsData(buffer[position])) {
      // Fast path: a whole run of complete chunks goes out in one call, each body where it lies.
      parts_.clear();
      const size_t consumed = CollectChunkRun(buffer.subspan(position), parts_);
      if (consumed != 0) {
        position += consumed;
        copyConsumed(position);
        co_await owner_.HandleDataAsync(parts_);
        continue;
      }
    }
    bool complete = false;
    switch (state_) {
      case kStateLead:
        position = ReadLeadByte(buffer, position);
        break;
      case kStateLength:
        position = ReadLengthByte(buffer, position);
        // True at once for the two-byte FB, FC and FD records, and for a record whose length byte
        // is 0: such a control or typed record has no code and is refused by HandleControl or
        // DispatchTyped.
        complete = remaining_ == 0;
        break;
      case kStateRecord:
      case kStateData:
        position = ReadRest(buffer, position);
        complete = remaining_ == 0;
        break;
      default:
        throw std::invalid_argument(std::string(NetClientStrings::Text09()));
    }
    if (!complete) continue;
    copyConsumed(position);
    // A record that ends on the buffer's last byte is handled now, not when the next buffer arrives.
    const bool data = state_ == kStateData;
    // The view must be taken before totalLength_ is cleared. It points into record_, which the
    // loop does not write again until the callback is done. The state is reset before the
    // callback, which therefore finds the reader at a record boundary.
    const auto record = std::span<const uint8_t>(record_.data(), static_cast<size_t>(totalLength_));
    state_ = kStateLead;
    lead_ = -1;
    totalLength_ = 0;
    remaining_ = 0;
    if (data) {
      // A chunk completed at the start of a buffer goes out with the run of whole chunks after it: one
      // call per buffer, not two.
      parts_.clear();
      // This body lies in record_, the ones after it in the buffer; the owner sees one list in
      // stream order. If a 200-byte chunk had 80 bytes in the previous buffer, its last 120
      // complete it here and the whole chunks behind it go out in the same call.
      parts_.push_back(record);
      position += CollectChunkRun(buffer.subspan(position), parts_);
      copyConsumed(position);
      co_await owner_.HandleDataAsync(parts_);
    } else if (IsAwaitedControl(record)) {
      co_await DispatchControlAsync(record);
    } else {
      DispatchRecord(record);
    }
  }
  // The start of a record that the next buffer completes.
  copyConsumed(buffer.size());
}

// Decides from the lead alone how the length is found: a data lead is the body's length, FE and FF
// have fixed sizes, and other leads are followed by a byte that ReadLengthByte interprets.
size_t ProtocolReader::ReadLeadByte(std::span<const uint8_t> buffer, size_t position) {
  const uint8_t lead = buffer[position];
  lead_ = lead;
  if (RecordLead::IsData(lead)) {
    // The lead is not stored, so the body starts at index 0 of record_ and totalLength_ counts the
    // body only. In the other branches the lead goes to index 0 and is counted.
    totalLength_ = remaining_ = lead;
    state_ = kStateData;
  } else if (lead == RecordLead::kLeadFF) {
    record_[0] = lead;
    // Fixed form: the lead and one value byte, which ReadRest puts at index 2 - 1 = 1.
    totalLength_ = 2;
    remaining_ = 1;
    state_ = kStateRecord;
  } else if (lead == RecordLead::kLeadFE) {
    log_.Trace(kRecordLead, "lead {0:X2}", lead);
    record_[0] = lead;
    totalLength_ = 5;
    remaining_ = 4;
    state_ = kStateRecord;
  } else {
    log_.Trace(kRecordLead, "lead {0:X2}", lead);
    record_[0] = lead;
    // A lead without a handler comes here too: it is taken to carry a length byte, so its record
    // can be skipped whole and the stream stays aligned.
    state_ = kStateLength;
  }
  return position + 1;
}

size_t ProtocolReader::ReadLengthByte(std::span<const uint8_t> buffer, size_t position) {
  const uint8_t value = buffer[position];
  record_[1] = value;
  if (lead_ == RecordLead::kLeadFB || lead_ == RecordLead::kLeadFC || lead_ == RecordLead::kLeadFD) {
    // The byte is the record's value: the two-byte record is complete.
    totalLength_ = 2;
    remaining_ = 0;
  } else {
    // The length byte counts what follows it, the two header bytes excluded: 6 means 8 bytes in
    // all, the size of the short typed 42 record. The greatest value, 255, gives 257, which
    // record_ must have room for.
    totalLength_ = value + 2;
    remaining_ = value;
  }
  state_ = kStateRecord;
  return position + 1;
}

// Takes what the buffer has, up to the end of the record, and appends it where the last call
// stopped. With 8 bytes in all and 6 remaining, a buffer holding 4 of them fills indexes 2 to 5
// and leaves 2; the next call starts at 8 - 2 = 6. A data body starts at 0, since its total equals
// its remainder.
size_t ProtocolReader::ReadRest(std::span<const uint8_t> buffer, size_t position) {
  const size_t count = std::min(static_cast<size_t>(remaining_), buffer.size() - position);
  std::copy_n(buffer.begin() + position, count, record_.begin() + (totalLength_ - remaining_));
  remaining_ -= static_cast<int32_t>(count);
  return position + count;
}

// Joins the complete chunks from index on and returns the bytes they take in the buffer, leads
// included in either mode. From 02 AA BB 01 CC it returns 5; joined holds AA BB CC, or all five
// bytes with keepLeads. An index outside the buffer, or no complete chunk, gives 0 and an empty
// joined, since earlier content is cleared.
int32_t ProtocolReader::JoinDataChunks(std::span<const uint8_t> buffer, int32_t index,
                                       std::vector<uint8_t>& joined, bool keepLeads) {
  joined.clear();
  if (index < 0 || static_cast<size_t>(index) >= buffer.size()) return 0;
  const size_t start = static_cast<size_t>(index);
  size_t consumed = 0;
  size_t count = 0;
  // First pass: only measures, so that the vector's space is reserved once. A chunk cut off by the
  // buffer's end stops it and is not counted.
  while (start + consumed < buffer.size()) {
    const size_t n = buffer[start + consumed];
    if (!RecordLead::IsData(static_cast<uint8_t>(n)) || start + consumed + n + 1 > buffer.size()) break;
    consumed += n + 1;
    ++count;
  }
  if (count == 0) return 0;
  joined.reserve(keepLeads ? consumed : consumed - count);
  for (size_t at = start; at < start + consumed;) {
    const size_t n = buffer[at];
    joined.insert(joined.end(), buffer.begin() + at + (keepLeads ? 0 : 1), buffer.begin() + at + 1 + n);
    at += n + 1;
  }
  return static_cast<int32_t>(consumed);
}

// Joins into a caller's fixed range and stops at the first chunk that does not fit whole. The
// result is the bytes consumed, written the bytes stored; they differ when leads are stripped.
// From 02 AA BB 01 CC with room for 4, stripping stores 3 and returns 5, while keeping the leads
// stores 3 and returns 3, because both chunks would need 5.
int32_t ProtocolReader::JoinDataChunksInto(std::span<const uint8_t> buffer, int32_t index,
                                           std::span<uint8_t> target, int32_t targetOffset, int32_t capacity,
                                           int32_t& written, bool stripLeads) {
  written = 0;
  // targetOffset may equal the target's size: that leaves no room but is a valid position.
  // Negative numbers are sorted out before the casts to size_t, which would turn them into huge
  // ones.
  if (index < 0 || static_cast<size_t>(index) >= buffer.size() || targetOffset < 0 || capacity < 0 ||
      static_cast<size_t>(targetOffset) > target.size()) {
    return 0;
  }
  const size_t room =
      std::min(static_cast<size_t>(capacity), target.size() - static_cast<size_t>(targetOffset));
  size_t at = static_cast<size_t>(index);
  size_t out = static_cast<size_t>(targetOffset);
  while (at < buffer.size()) {
    const size_t n = buffer[at];
    if (!RecordLead::IsData(static_cast<uint8_t>(n)) || at + n + 1 > buffer.size()) break;
    const size_t size = stripLeads ? n : n + 1;
    if (static_cast<size_t>(written) + size > room) break;
    std::copy_n(buffer.begin() + at + (stripLeads ? 1 : 0), size, target.begin() + out);
    out += size;
    written += static_cast<int32_t>(size);
    at += n + 1;
  }
  return static_cast<int32_t>(at - static_cast<size_t>(index));
}

// Never returns. The lead and code are logged as -1 where the record is too short to have them.
// The exception passes up through DecodeAsync, which then refuses all further input.
void ProtocolReader::Refuse(std::span<const uint8_t> record, const char* what) const {
  const int lead = record.empty() ? -1 : record[0];
  const int code = record.size() > 2 ? record[2] : -1;
  log_.Error(kProtocol, "refused record: {0} (lead {1}, code {2}, {3} bytes)", what, lead, code,
             record.size());
  throw MessageFormatException(what);
}

template <class T>
T ProtocolReader::Decode(std::span<const uint8_t> record) const {
  // A minimum, not an exact size: a longer record passes, so variable parts and additional bytes
  // get through. FromBytes runs only once the fixed fields are known to be there.
  if (record.size() < T::kFixedSize) Refuse(record, "record too short for its fields");
  return T::FromBytes(record);
}

void ProtocolReader::DispatchRecord(std::span<const uint8_t> record) {
  const uint8_t lead = record[0];
  log_.Trace(kRecordLead, "dispatch lead {0:X2}", lead);
  if (lead == RecordLead::kLeadControl) {
    HandleControl(record);
  } else if (lead == RecordLead::kLeadTyped) {
    DispatchTyped(record);
  } else if (lead >= RecordLead::kLeadFB) {
    DispatchLead(record);
  } else {
    // Dropping is enough: the whole record was already taken from the stream by its length byte.
    log_.Trace(kProtocol, "unknown lead {0:X2}, {1} bytes dropped", lead, record.size());
  }
}

// The counterpart of HandleControl for the codes 14 and 4E, whose callbacks are awaited: no later
// record is decoded until the owner has finished. IsAwaitedControl has checked that record[2]
// exists.
asio::awaitable<void> ProtocolReader::DispatchControlAsync(std::span<const uint8_t> record) {
  log_.Trace(kRecordLead, "dispatch lead {0:X2}", record[0]);
  log_.Trace(kProtocol, "control {0:X2}", record[2]);
  if (record[2] == 0x14) {
    co_await OnCtl14();
  } else {
    co_await OnCtl4E();
  }
}

// Records whose handler calls its callback directly: the shared table must pair them the same way.
static_assert(PairedCallback(RecordFamily::kControl, 0x01) == SessionCallback::kHandlePeerVersion);
// The compiler checks these: changing a pairing in the table without changing the handler here
// stops the build.
static_assert(PairedCallback(RecordFamily::kControl, 0x02) == SessionCallback::kHandlePeerName);
static_assert(PairedCallback(RecordFamily::kControl, 0x10) == SessionCallback::kHandleEvent25Record);
static_assert(PairedCallback(RecordFamily::kControl, 0x12) == SessionCallback::kHandlePeerIdentity);
static_assert(PairedCallback(RecordFamily::kControl, 0x40) == SessionCallback::kHandleServerVersion);
static_assert(PairedCallback(RecordFamily::kControl, 0x45) == SessionCallback::kHandleEvent12Values);
static_assert(PairedCallback(RecordFamily::kControl, 0x49) == SessionCallback::kHandleEvent14Data);
static_assert(PairedCallback(RecordFamily::kControl, 0x4C) == SessionCallback::kHandleEvent07Values);
static_assert(PairedCallback(RecordFamily::kControl, 0x4D) == SessionCallback::kHandlePeerGuid);
static_assert(PairedCallback(RecordFamily::kControl, 0x80) == SessionCallback::kHandleEvent09Record);
static_assert(PairedCallback(RecordFamily::kControl, 0x81) == SessionCallback::kHandleEvent10Record);
static_assert(PairedCallback(RecordFamily::kTyped, 0x03) == SessionCallback::kHandleChannelRecord);
static_assert(PairedCallback(RecordFamily::kTyped, 0x40) == SessionCallback::kHandleMsg40);
// Typed 42 is paired by its size in bytes as well, as OnMsg42 chooses between the two callbacks by
// it.
static_assert(PairedCallback(RecordFamily::kTyped, 0x42, 8) == SessionCallback::kHandleMsg42Short);
static_assert(PairedCallback(RecordFamily::kTyped, 0x42, 12) == SessionCallback::kHandleMsg42Long);
static_assert(PairedCallback(RecordFamily::kTyped, 0x80) == SessionCallback::kHandleEvent24Record);
static_assert(PairedCallback(RecordFamily::kTyped, 0x81) == SessionCallback::kHandleEvent30Record);
static_assert(PairedCallback(RecordFamily::kTyped, 0x87) == SessionCallback::kHandleEvent27Record);
static_assert(PairedCallback(RecordFamily::kTyped, 0x88) == SessionCallback::kLogMsg88);
static_assert(PairedCallback(RecordFamily::kTyped, 0x89) == SessionCallback::kLogMsg89);
static_assert(PairedCallback(RecordFamily::kTyped, 0x8A) == SessionCallback::kLogMsg8A);
static_assert(PairedCallback(RecordFamily::kTyped, 0xA0) == SessionCallback::kHandleEvent17Value);
static_assert(PairedCallback(RecordFamily::kTyped, 0xA1) == SessionCallback::kHandleEvent17Object);
static_assert(PairedCallback(RecordFamily::kLead, 0xFE) == SessionCallback::kHandleEvent15Value);

// Codes 14 and 4E are not in this switch because DecodeLoop sends them to DispatchControlAsync.
void ProtocolReader::HandleControl(std::span<const uint8_t> record) {
  if (record.size() < 3) Refuse(record, "control record without its code");
  const uint8_t code = record[2];
  log_.Trace(kProtocol, "control {0:X2}", code);
  switch (code) {
    case 0x01:
      OnCtl01(record);
      return;
    case 0x02:
      OnCtl02(record);
      return;
    case 0x07:
      OnCtl07(record);
      return;
    case 0x08:
      OnCtl08(record);
      return;
    case 0x09:
      OnCtl09(record);
      return;
    case 0x0A:
      OnCtl0A(record);
      return;
    case 0x0D:
      OnCtl0D();
      return;
    case 0x10:
      OnCtl10(record);
      return;
    case 0x11:
      OnCtl11(record);
      return;
    case 0x12:
      OnCtl12(record);
      return;
    case 0x40:
      OnCtl40(record);
      return;
    case 0x41:
      OnCtl41(record);
      return;
    case 0x42:
      OnCtl42(record);
      return;
    case 0x43:
      OnCtl43();
      return;
    case 0x44:
      OnCtl44(record);
      return;
    case 0x45:
      OnCtl45(record);
      return;
    case 0x46:
      OnCtl46(record);
      return;
    case 0x47:
      OnCtl47(record);
      return;
    case 0x49:
      OnCtl49(record);
      return;
    case 0x4A:
      OnCtl4A(record);
      return;
    case 0x4C:
      OnCtl4C(record);
      return;
    case 0x4D:
      OnCtl4D(record);
      return;
    case 0x80:
      OnCtl80(record);
      return;
    case 0x81:
      OnCtl81(record);
      return;
    case 0x82:
      OnCtl82(record);
      return;
    case 0x83:
      OnCtl83(record);
      return;
    case 0x84:
      OnCtl84(record);
      return;
    case 0x85:
      OnCtl85(record);
      return;
    default:
      // An unknown code is skipped and not treated as a failure, so a peer may send codes this
      // side does not handle.
      log_.Trace(kProtocol, "control {0:X2} has no handler; dropped", code);
      return;
  }
}

void ProtocolReader::DispatchTyped(std::span<const uint8_t> record) {
  // The handlers rely on this check when they trace record[3] before decoding.
  if (record.size() < MsgRecord::kFixedSize) Refuse(record, "typed record without its type and subtype");
  const uint8_t type = record[2];
  log_.Trace(kProtocol, "typed {0:X2} subtype {1:X2}", type, record[3]);
  switch (type) {
    case 0x01:
      OnMsg01(record);
      return;
    case 0x02:
      OnMsg02(record);
      return;
    case 0x03:
      OnMsg03(record);
      return;
    case 0x04:
      OnMsg04(record);
      return;
    case 0x40:
      OnMsg40(record);
      return;
    case 0x42:
      OnMsg42(record);
      return;
    case 0x80:
      OnMsg80(record);
      return;
    case 0x81:
      OnMsg81(record);
      return;
    case 0x86:
      OnMsg86(record);
      return;
    case 0x87:
      OnMsg87(record);
      return;
    case 0x88:
      OnMsg88(record);
      return;
    case 0x89:
      OnMsg89(record);
      return;
    case 0x8A:
      OnMsg8A(record);
      return;
    case 0xA0:
      OnMsgA0(record);
      return;
    case 0xA1:
      OnMsgA1(record);
      return;
    default:
      log_.Trace(kProtocol, "typed {0:X2} subtype {1:X2} has no handler; dropped", type, record[3]);
      return;
  }
}

void ProtocolReader::DispatchLead(std::span<const uint8_t> record) {
  switch (record[0]) {
    case 0xFB:
      OnLeadFB(record);
      return;
    case 0xFC:
      OnLeadFC(record);
      return;
    case 0xFD:
      OnLeadFD(record);
      return;
    case 0xFE:
      OnLeadFE(record);
      return;
    case 0xFF:
      OnLeadFF(record);
      return;
    default:
      log_.Trace(kProtocol, "lead {0:X2} has no handler; dropped", record[0]);
      return;
  }
}

// ---- the callbacks of records whose pairing is ours to choose, taken from the shared table

void ProtocolReader::DeliverFlag(const Ctl07Record& r) {
  // Codes 07 and 08 share one layout, so the record type cannot tell which callback is meant; the
  // table is asked by code. The other Deliver methods work the same way: each lists the callbacks
  // that take its record type, and a pairing with a callback of another shape ends in Unpaired.
  switch (PairedCallback(RecordFamily::kControl, r.Code())) {
    case SessionCallback::kHandleEvent19Flag:
      owner_.HandleEvent19Flag(r);
      return;
    case SessionCallback::kHandleEvent20Flag:
      owner_.HandleEvent20Flag(r);
      return;
    default:
      Unpaired(r.Code());
  }
}

void ProtocolReader::DeliverText(const ControlTextRecord& r) {
  switch (PairedCallback(RecordFamily::kControl, r.Code())) {
    case SessionCallback::kHandleEvent02Text:
      owner_.HandleEvent02Text(r);
      return;
    case SessionCallback::kHandleEvent03Text:
      owner_.HandleEvent03Text(r);
      return;
    default:
      Unpaired(r.Code());
  }
}

void ProtocolReader::DeliverValue32(const CtlValue32Record& r) {
  switch (PairedCallback(RecordFamily::kControl, r.Code())) {
    case SessionCallback::kHandleEvent04Value:
      owner_.HandleEvent04Value(r);
      return;
    case SessionCallback::kHandleEvent06Value:
      owner_.HandleEvent06Value(r);
      return;
    case SessionCallback::kHandlePeerCodePage:
      owner_.HandlePeerCodePage(r);
      return;
    case SessionCallback::kHandleEvent11Value:
      owner_.HandleEvent11Value(r);
      return;
    default:
      Unpaired(r.Code());
  }
}

void ProtocolReader::DeliverValue64(const CtlValue64Record& r) {
  switch (PairedCallback(RecordFamily::kControl, r.Code())) {
    case SessionCallback::kHandlePeerNumber:
      owner_.HandlePeerNumber(r);
      return;
    case SessionCallback::kHandleEvent26Record:
      owner_.HandleEvent26Record(r);
      return;
    default:
      Unpaired(r.Code());
  }
}

// Takes the code itself, because the handlers of these records decode no object that could carry
// it.
void ProtocolReader::DeliverBare(uint8_t code) {
  switch (PairedCallback(RecordFamily::kControl, code)) {
    case SessionCallback::kHandleEvent13:
      owner_.HandleEvent13();
      return;
    case SessionCallback::kHandleUnexpected:
      owner_.HandleUnexpected();
      return;
    default:
      Unpaired(code);
  }
}

// The code is passed beside info because ToInfo's result replaces the record. 82 and 83 come here;
// the overload for Ctl84Info takes 84 and 85.
void ProtocolReader::DeliverWide(uint8_t code, const Ctl82Info& info) {
  switch (PairedCallback(RecordFamily::kControl, code)) {
    case SessionCallback::kHandleWideRecordA1:
      owner_.HandleWideRecordA1(info);
      return;
    case SessionCallback::kHandleWideRecordA2:
      owner_.HandleWideRecordA2(info);
      return;
    default:
      Unpaired(code);
  }
}

void ProtocolReader::DeliverWide(uint8_t code, const Ctl84Info& info) {
  switch (PairedCallback(RecordFamily::kControl, code)) {
    case SessionCallback::kHandleWideRecordB1:
      owner_.HandleWideRecordB1(info);
      return;
    case SessionCallback::kHandleWideRecordB2:
      owner_.HandleWideRecordB2(info);
      return;
    default:
      Unpaired(code);
  }
}

void ProtocolReader::DeliverValue16(const MsgValue16Record& r) {
  switch (PairedCallback(RecordFamily::kTyped, r.Code())) {
    case SessionCallback::kHandleChannelValue:
      owner_.HandleChannelValue(r);
      return;
    case SessionCallback::kHandleSecurityStart:
      owner_.HandleSecurityStart(r);
      return;
    default:
      Unpaired(r.Code());
  }
}

// Typed 02 and typed 86 must both be paired with this single callback; it receives the record and
// can tell them apart by its code.
void ProtocolReader::DeliverBareTyped(const MsgRecord& r) {
  switch (PairedCallback(RecordFamily::kTyped, r.Code())) {
    case SessionCallback::kHandleSecurityRecord:
      owner_.HandleSecurityRecord(r);
      return;
    default:
      Unpaired(r.Code());
  }
}

// These records have no code, so the lead itself is the key. FE is not among them: it has a value
// of four bytes and a record type of its own.
void ProtocolReader::DeliverLead(const LeadRecord& r) {
  switch (PairedCallback(RecordFamily::kLead, r.Lead())) {
    case SessionCallback::kHandleEvent16Value:
      owner_.HandleEvent16Value(r);
      return;
    case SessionCallback::kLogLeadFC:
      owner_.LogLeadFC(r);
      return;
    case SessionCallback::kHandleChannelEnd:
      owner_.HandleChannelEnd(r);
      return;
    case SessionCallback::kHandleChannelSelect:
      owner_.HandleChannelSelect(r);
      return;
    default:
      Unpaired(r.Lead());
  }
}

// Thrown during decoding, this ends the reader as a bad record does, through the catch in
// DecodeAsync.
void ProtocolReader::Unpaired(uint8_t code) const {
  // Only a pairing table that lost a record of this shape gets here.
  throw std::logic_error("record " + std::to_string(code) +
                         " has no callback of its shape in the pairing table");
}

// ---- control record handlers

void ProtocolReader::OnCtl01(std::span<const uint8_t> record) {
  const auto r = Decode<Ctl01Record>(record);
  if (Tracing()) {
    const auto values = r.Values();
    log_.Trace(kProtocol, "control 01: {0}, {1}, name {2}, first unit {3:X4}", r.A(), r.B(), r.Name(),
               values.empty() ? 0 : values[0]);
  }
  owner_.HandlePeerVersion(r);
}

void ProtocolReader::OnCtl02(std::span<const uint8_t> record) {
  const auto r = Decode<Ctl02Record>(record);
  if (Tracing()) log_.Trace(kProtocol, "control 02: {0} {1}", r.Text(), FormatGuid(r.Id()));
  owner_.HandlePeerName(r);
}

void ProtocolReader::OnCtl07(std::span<const uint8_t> record) {
  const auto r = Decode<Ctl07Record>(record);
  // The pass-through switch of the receiving side.
  forwardRaw_ = r.Value() != 0;
  // The owner is told only after the switch is set, so its callback already finds the new mode.
  log_.Trace(kProtocol, "control 07: pass-through {0}", forwardRaw_);
  DeliverFlag(r);
}

void ProtocolReader::OnCtl08(std::span<const uint8_t> record) {
  log_.Trace(kProtocol, "control 08 received");
  // 08 has the layout of 07 but leaves forwardRaw_ alone.
  DeliverFlag(Decode<Ctl07Record>(record));
}

void ProtocolReader::OnCtl09(std::span<const uint8_t> record) {
  OnText(record, Ctl09Record::kTextCapacity);
}
void ProtocolReader::OnCtl0A(std::span<const uint8_t> record) {
  OnText(record, Ctl0ARecord::kTextCapacity);
}
void ProtocolReader::OnCtl47(std::span<const uint8_t> record) {
  OnText(record, Ctl47Record::kTextCapacity);
}

// The three text handlers differ only in the capacity they give. Reading record[2] is covered by
// HandleControl's size check.
void ProtocolReader::OnText(std::span<const uint8_t> record, size_t capacity) {
  log_.Trace(kProtocol, "text record {0:X2} received", record[2]);
  DeliverText(ControlTextRecord::FromBytes(record, capacity));
}

void ProtocolReader::OnCtl0D() {
  DeliverBare(0x0D);
}

void ProtocolReader::OnCtl43() {
  log_.Trace(kProtocol, "control 43 received");
  DeliverBare(0x43);
}

void ProtocolReader::OnCtl10(std::span<const uint8_t> record) {
  log_.Trace(kProtocol, "control 10 received");
  owner_.HandleEvent25Record(Decode<Ctl10Record>(record));
}

void ProtocolReader::OnCtl11(std::span<const uint8_t> record) {
  log_.Trace(kProtocol, "control 11 received");
  DeliverValue64(Decode<CtlValue64Record>(record));
}

void ProtocolReader::OnCtl41(std::span<const uint8_t> record) {
  log_.Trace(kProtocol, "control 41 received");
  DeliverValue64(Decode<CtlValue64Record>(record));
}

void ProtocolReader::OnCtl12(std::span<const uint8_t> record) {
  const auto r = Decode<Ctl12Record>(record);
  if (Tracing()) {
    log_.Trace(kProtocol, "control 12: {0} {1} {2} {3}", r.Text(), FormatGuid(r.FirstId()),
               FormatGuid(r.SecondId()), r.SecondText());
  }
  owner_.HandlePeerIdentity(r);
}

asio::awaitable<void> ProtocolReader::OnCtl14() {
  log_.Trace(kProtocol, "control 14 received");
  co_await owner_.HandleCtl14Async();
}

asio::awaitable<void> ProtocolReader::OnCtl4E() {
  log_.Trace(kProtocol, "control 4E received");
  co_await owner_.HandleCtl4EAsync();
}

void ProtocolReader::OnCtl40(std::span<const uint8_t> record) {
  const auto r = Decode<Ctl40Record>(record);
  log_.Trace(kProtocol, "control 40: {0}", r.Value());
  owner_.HandleServerVersion(r);
}

void ProtocolReader::OnCtl42(std::span<const uint8_t> record) {
  log_.Trace(kProtocol, "control 42 received");
  DeliverValue32(Decode<CtlValue32Record>(record));
}

void ProtocolReader::OnCtl44(std::span<const uint8_t> record) {
  const auto r = Decode<CtlValue32Record>(record);
  // Traced as signed, since this code can carry a negative value such as -7; 46 is traced through
  // Value() instead.
  log_.Trace(kProtocol, "control 44: {0}", r.SignedValue());
  DeliverValue32(r);
}

void ProtocolReader::OnCtl46(std::span<const uint8_t> record) {
  const auto r = Decode<CtlValue32Record>(record);
  log_.Trace(kProtocol, "control 46: {0}", r.Value());
  DeliverValue32(r);
}

void ProtocolReader::OnCtl4A(std::span<const uint8_t> record) {
  log_.Trace(kProtocol, "control 4A received");
  DeliverValue32(Decode<CtlValue32Record>(record));
}

void ProtocolReader::OnCtl45(std::span<const uint8_t> record) {
  log_.Trace(kProtocol, "control 45 received");
  owner_.HandleEvent12Values(Decode<Ctl45Record>(record));
}

void ProtocolReader::OnCtl49(std::span<const uint8_t> record) {
  log_.Trace(kProtocol, "control 49 received");
  owner_.HandleEvent14Data(Decode<Ctl49Record>(record));
}

void ProtocolReader::OnCtl4C(std::span<const uint8_t> record) {
  log_.Trace(kProtocol, "control 4C received");
  owner_.HandleEvent07Values(Decode<Ctl4CRecord>(record));
}

void ProtocolReader::OnCtl4D(std::span<const uint8_t> record) {
  log_.Trace(kProtocol, "control 4D received");
  owner_.HandlePeerGuid(Decode<Ctl4DRecord>(record));
}

void ProtocolReader::OnCtl80(std::span<const uint8_t> record) {
  log_.Trace(kProtocol, "control 80 received");
  const auto r = Decode<Ctl80Record>(record);
  std::vector<TaggedBlock> items;
  // The fixed size says nothing about the list's items, so the list is parsed to its end before
  // the owner is called: it gets all items, or the record is refused.
  if (!TaggedBlock::TryParseList(r.List(), items)) Refuse(record, "block list item runs past its end");
  owner_.HandleEvent09Record(r, items);
}

void ProtocolReader::OnCtl81(std::span<const uint8_t> record) {
  log_.Trace(kProtocol, "control 81 received");
  const auto r = Decode<Ctl81Record>(record);
  // Local to this call, so the owner must copy what it wants to keep past the callback.
  std::vector<TaggedBlock> items;
  if (!TaggedBlock::TryParseList(r.List(), items)) Refuse(record, "block list item runs past its end");
  owner_.HandleEvent10Record(r, items);
}

void ProtocolReader::OnCtl82(std::span<const uint8_t> record) {
  log_.Trace(kProtocol, "control 82 received");
  DeliverWide(0x82, Decode<Ctl82Record>(record).ToInfo());
}

void ProtocolReader::OnCtl83(std::span<const uint8_t> record) {
  log_.Trace(kProtocol, "control 83 received");
  // 83 is decoded with the record type of 82; the literal code is what separates their callbacks.
  // 84 and 85 below share a type in the same way.
  DeliverWide(0x83, Decode<Ctl82Record>(record).ToInfo());
}

void ProtocolReader::OnCtl84(std::span<const uint8_t> record) {
  log_.Trace(kProtocol, "control 84 received");
  DeliverWide(0x84, Decode<Ctl84Record>(record).ToInfo());
}

void ProtocolReader::OnCtl85(std::span<const uint8_t> record) {
  log_.Trace(kProtocol, "control 85 received");
  DeliverWide(0x85, Decode<Ctl84Record>(record).ToInfo());
}

// ---- typed record handlers

void ProtocolReader::OnMsg01(std::span<const uint8_t> record) {
  log_.Trace(kProtocol, "typed 01 subtype {0}", record[3]);
  DeliverValue16(Decode<MsgValue16Record>(record));
}

void ProtocolReader::OnMsg02(std::span<const uint8_t> record) {
  log_.Trace(kProtocol, "typed 02 subtype {0}", record[3]);
  DeliverBareTyped(Decode<MsgRecord>(record));
}

void ProtocolReader::OnMsg86(std::span<const uint8_t> record) {
  log_.Trace(kProtocol, "typed 86 subtype {0}", record[3]);
  DeliverBareTyped(Decode<MsgRecord>(record));
}

void ProtocolReader::OnMsg03(std::span<const uint8_t> record) {
  const auto r = Decode<Msg03Record>(record);
  log_.Trace(kProtocol, "typed 03 subtype {0}: {1} {2}", r.Subtype(), r.A(), r.B());
  owner_.HandleChannelRecord(r);
}

void ProtocolReader::OnMsg04(std::span<const uint8_t> record) {
  const auto r = Decode<MsgValue16Record>(record);
  log_.Trace(kProtocol, "typed 04 subtype {0}: {1}", r.Subtype(), r.Value());
  DeliverValue16(r);
}

void ProtocolReader::OnMsg40(std::span<const uint8_t> record) {
  const auto r = Decode<Msg40Record>(record);
  if (Tracing()) log_.Trace(kProtocol, "typed 40 subtype {0}: {1}", r.Subtype(), r.Text());
  owner_.HandleMsg40(r);
}

void ProtocolReader::OnMsg42(std::span<const uint8_t> record) {
  // Here the size must match exactly, because it alone tells the two forms apart: a length byte of
  // 6 gives the 8-byte form, 10 the 12-byte form. Any other size is refused, where Decode alone
  // would accept additional bytes.
  if (record.size() == Msg42ShortRecord::kFullSize) {
    const auto r = Decode<Msg42ShortRecord>(record);
    log_.Trace(kProtocol, "typed 42 subtype {0}: {1}", r.Subtype(), r.Value());
    owner_.HandleMsg42Short(r);
  } else if (record.size() == Msg42Record::kFullSize) {
    const auto r = Decode<Msg42Record>(record);
    log_.Trace(kProtocol, "typed 42 subtype {0}: {1} {2}", r.Subtype(), r.First(), r.Second());
    owner_.HandleMsg42Long(r);
  } else {
    Refuse(record, "typed record 42 of neither 8 nor 12 bytes");
  }
}

void ProtocolReader::OnMsg80(std::span<const uint8_t> record) {
  const auto r = Decode<Msg80Record>(record);
  log_.Trace(kProtocol, "typed 80: {0} {1} {2} {3}", r.Value16(), r.A(), r.B(), r.C());
  owner_.HandleEvent24Record(r);
}

void ProtocolReader::OnMsg81(std::span<const uint8_t> record) {
  // Checked before FromBytes, and needed for the trace line too, which reads Payload()[0] whether
  // or not tracing is on.
  if (record.size() < Msg81Record::kFixedSize) Refuse(record, "typed record 81 without payload");
  const auto r = Msg81Record::FromBytes(record);
  log_.Trace(kProtocol, "typed 81 subtype {0}: first byte {1}", r.Subtype(), r.Payload()[0]);
  owner_.HandleEvent30Record(r.Subtype(), r);
}

void ProtocolReader::OnMsg87(std::span<const uint8_t> record) {
  const auto r = Decode<Msg87Record>(record);
  log_.Trace(kProtocol, "typed 87: {0} {1} {2} {3} {4}", r.RawFlagB(), r.Value(0), r.Value(1), r.Value(2),
             static_cast<int32_t>(r.Value(5)));
  owner_.HandleEvent27Record(r);
}

void ProtocolReader::OnMsg88(std::span<const uint8_t> record) {
  const auto r = Decode<Msg88Record>(record);
  if (Tracing()) {
    log_.Trace(kProtocol, "typed 88 subtype {0}: {1} {2} {3} {4} {5} {6} {7}", r.Subtype(), r.Flag(),
               r.Value(0), r.Value(1), r.Value(2), r.Value(3), r.Value(4), r.Value(5));
  }
  // The owner is called whatever the log level; only the trace line above is conditional.
  owner_.LogMsg88(r);
}

void ProtocolReader::OnMsg89(std::span<const uint8_t> record) {
  const auto r = Decode<Msg89Record>(record);
  log_.Trace(kProtocol, "typed 89 subtype {0}", r.Subtype());
  log_.HexDump(kProtocol, "typed 89 area", r.Area(), 0, -1);
  owner_.LogMsg89(r);
}

void ProtocolReader::OnMsg8A(std::span<const uint8_t> record) {
  const auto r = Decode<Msg8ARecord>(record);
  log_.Trace(kProtocol, "typed 8A subtype {0}: {1} {2} {3}", r.Subtype(), r.Value(0), r.Value(1), r.Value(2));
  owner_.LogMsg8A(r);
}

void ProtocolReader::OnMsgA0(std::span<const uint8_t> record) {
  const auto r = Decode<MsgA0Record>(record);
  log_.Trace(kProtocol, "typed A0 subtype {0}: {1}", r.Subtype(), r.Value());
  owner_.HandleEvent17Value(r);
}

void ProtocolReader::OnMsgA1(std::span<const uint8_t> record) {
  const auto r = Decode<MsgA1Record>(record);
  if (Tracing()) log_.Trace(kProtocol, "typed A1 subtype {0}: {1}", r.Subtype(), FormatGuid(r.Id()));
  owner_.HandleEvent17Object(r);
}

// ---- two-byte and five-byte record handlers

void ProtocolReader::OnLeadFB(std::span<const uint8_t> record) {
  const auto r = Decode<LeadRecord>(record);
  log_.Trace(kProtocol, "lead FB: {0}", r.Value());
  DeliverLead(r);
}

void ProtocolReader::OnLeadFC(std::span<const uint8_t> record) {
  const auto r = Decode<LeadRecord>(record);
  log_.Trace(kProtocol, "lead FC: {0}", r.Value());
  DeliverLead(r);
}

void ProtocolReader::OnLeadFD(std::span<const uint8_t> record) {
  const auto r = Decode<LeadRecord>(record);
  log_.Trace(kProtocol, "lead FD: {0}", r.Value());
  DeliverLead(r);
}

void ProtocolReader::OnLeadFE(std::span<const uint8_t> record) {
  // Called directly: the five-byte record has a type of its own, so there is no callback to
  // choose; a static_assert above holds the table to this.
  owner_.HandleEvent15Value(Decode<LeadFERecord>(record));
}

void ProtocolReader::OnLeadFF(std::span<const uint8_t> record) {
  // FF reaches its second byte through ReadRest and not through ReadLengthByte, but ends up in the
  // same two-byte layout as FB, FC and FD and so shares their record type and DeliverLead.
  DeliverLead(Decode<LeadRecord>(record));
}

}  // namespace tarvex::netclient
