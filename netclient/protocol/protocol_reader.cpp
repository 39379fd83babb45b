#include "netclient/protocol/protocol_reader.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "foundation/logging/log.h"
#include "netclient/protocol/message_format_exception.h"
#include "netclient/protocol/net_client_log.h"
#include "netclient/protocol/net_client_strings.h"
#include "netclient/protocol/record_lead.h"

namespace tarvex::netclient {

namespace {

using foundation::log_category::kProtocol;
using foundation::log_category::kRecordLead;

size_t TextCapacityOf(uint8_t code) {
  switch (code) {
    case 0x09:
      return Ctl09Record::kTextCapacity;
    case 0x0A:
      return Ctl0ARecord::kTextCapacity;
    case 0x0C:
      return Ctl0CRecord::kTextCapacity;
    case 0x0E:
      return Ctl0ERecord::kTextCapacity;
    case 0x47:
      return Ctl47Record::kTextCapacity;
    default:
      return CtlTextRecord::kTextCapacity;
  }
}

bool IsAwaitedControl(std::span<const uint8_t> record) {
  if (record.size() < 3 || record[0] != RecordLead::kLeadControl) return false;
  const auto callback = PairedCallback(RecordFamily::kControl, record[2]);
  return callback == SessionCallback::kHandleCtl14Async || callback == SessionCallback::kHandleCtl4EAsync;
}

}  // namespace

ProtocolReader::ProtocolReader(ProtocolReaderOwner& owner)
    : owner_(owner), log_(foundation::LogSource::For(NetClientLog::Component(), this)) {
  log_.Trace(kProtocol, "record reader created");
}

void ProtocolReader::AttachStream(TapStream* stream) {
  log_.Trace(kProtocol, "tap stream attached: {0}", static_cast<const void*>(stream));
  tap_ = stream;
}

bool ProtocolReader::Tracing() const {
  return foundation::Log::IsWritten(foundation::LogLevel::kDebug, kProtocol);
}

asio::awaitable<void> ProtocolReader::DecodeAsync(std::span<const uint8_t> buffer) {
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
  bool forwarded = false;
  if (forwardRaw_ && tap_ != nullptr) {
    tap_->Copy(buffer);
    forwarded = true;
  }
  size_t position = 0;
  while (position < buffer.size()) {
    if (!forwarded && forwardRaw_ && tap_ != nullptr) {
      // A record earlier in this buffer switched pass-through on: the rest goes to the tap.
      tap_->Copy(buffer.subspan(position));
      forwarded = true;
    }
    if (state_ == kStateLead && RecordLead::IsData(buffer[position])) {
      // Fast path: a whole run of complete chunks goes out as one block. A single chunk needs no copy.
      size_t consumed = 0;
      size_t count = 0;
      while (position + consumed < buffer.size()) {
        const size_t n = buffer[position + consumed];
        if (!RecordLead::IsData(static_cast<uint8_t>(n)) || position + consumed + n + 1 > buffer.size())
          break;
        consumed += n + 1;
        ++count;
      }
      if (count == 1) {
        const auto body = buffer.subspan(position + 1, consumed - 1);
        position += consumed;
        co_await owner_.HandleDataAsync(body);
        continue;
      }
      if (count > 1) {
        JoinDataChunks(buffer, static_cast<int32_t>(position), joined_, false);
        position += consumed;
        co_await owner_.HandleDataAsync(joined_);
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
    // A record that ends on the buffer's last byte is handled now, not when the next buffer arrives.
    const bool data = state_ == kStateData;
    const auto record = std::span<const uint8_t>(record_.data(), static_cast<size_t>(totalLength_));
    state_ = kStateLead;
    lead_ = -1;
    totalLength_ = 0;
    remaining_ = 0;
    if (data) {
      co_await owner_.HandleDataAsync(record);
    } else if (IsAwaitedControl(record)) {
      co_await DispatchControlAsync(record);
    } else {
      DispatchRecord(record);
    }
  }
}

size_t ProtocolReader::ReadLeadByte(std::span<const uint8_t> buffer, size_t position) {
  const uint8_t lead = buffer[position];
  lead_ = lead;
  if (RecordLead::IsData(lead)) {
    totalLength_ = remaining_ = lead;
    state_ = kStateData;
  } else if (lead == RecordLead::kLeadFF) {
    record_[0] = lead;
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
    totalLength_ = value + 2;
    remaining_ = value;
  }
  state_ = kStateRecord;
  return position + 1;
}

size_t ProtocolReader::ReadRest(std::span<const uint8_t> buffer, size_t position) {
  const size_t count = std::min(static_cast<size_t>(remaining_), buffer.size() - position);
  std::copy_n(buffer.begin() + position, count, record_.begin() + (totalLength_ - remaining_));
  remaining_ -= static_cast<int32_t>(count);
  return position + count;
}

int32_t ProtocolReader::JoinDataChunks(std::span<const uint8_t> buffer, int32_t index,
                                       std::vector<uint8_t>& joined, bool keepLeads) {
  joined.clear();
  if (index < 0 || static_cast<size_t>(index) >= buffer.size()) return 0;
  const size_t start = static_cast<size_t>(index);
  size_t consumed = 0;
  size_t count = 0;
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

int32_t ProtocolReader::JoinDataChunksInto(std::span<const uint8_t> buffer, int32_t index,
                                           std::span<uint8_t> target, int32_t targetOffset, int32_t capacity,
                                           int32_t& written, bool stripLeads) {
  written = 0;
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

void ProtocolReader::Refuse(std::span<const uint8_t> record, const char* what) const {
  const int lead = record.empty() ? -1 : record[0];
  const int code = record.size() > 2 ? record[2] : -1;
  log_.Error(kProtocol, "refused record: {0} (lead {1}, code {2}, {3} bytes)", what, lead, code,
             record.size());
  throw MessageFormatException(what);
}

template <class T>
T ProtocolReader::Decode(std::span<const uint8_t> record) const {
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
    log_.Trace(kProtocol, "unknown lead {0:X2}, {1} bytes dropped", lead, record.size());
  }
}

asio::awaitable<void> ProtocolReader::DispatchControlAsync(std::span<const uint8_t> record) {
  log_.Trace(kRecordLead, "dispatch lead {0:X2}", record[0]);
  log_.Trace(kProtocol, "control {0:X2}", record[2]);
  if (PairedCallback(RecordFamily::kControl, record[2]) == SessionCallback::kHandleCtl14Async) {
    log_.Trace(kProtocol, "control 14 received");
    co_await owner_.HandleCtl14Async();
  } else {
    log_.Trace(kProtocol, "control 4E received");
    co_await owner_.HandleCtl4EAsync();
  }
}

void ProtocolReader::HandleControl(std::span<const uint8_t> record) {
  if (record.size() < 3) Refuse(record, "control record without its code");
  const uint8_t code = record[2];
  log_.Trace(kProtocol, "control {0:X2}", code);
  const bool tracing = Tracing();
  switch (PairedCallback(RecordFamily::kControl, code)) {
    case SessionCallback::kHandlePeerVersion: {
      const auto r = Decode<Ctl01Record>(record);
      if (tracing) {
        const auto values = r.Values();
        log_.Trace(kProtocol, "control 01: {0}, {1}, name {2}, first unit {3:X4}", r.A(), r.B(), r.Name(),
                   values.empty() ? 0 : values[0]);
      }
      owner_.HandlePeerVersion(r);
      return;
    }
    case SessionCallback::kHandlePeerName: {
      const auto r = Decode<Ctl02Record>(record);
      if (tracing) log_.Trace(kProtocol, "control 02: {0} {1}", r.Text(), FormatGuid(r.Id()));
      owner_.HandlePeerName(r);
      return;
    }
    case SessionCallback::kHandleEvent19Flag: {
      const auto r = Decode<Ctl07Record>(record);
      // The pass-through switch of the receiving side.
      forwardRaw_ = r.Value() != 0;
      log_.Trace(kProtocol, "control 07: pass-through {0}", forwardRaw_);
      owner_.HandleEvent19Flag(r);
      return;
    }
    case SessionCallback::kHandleEvent20Flag: {
      log_.Trace(kProtocol, "control 08 received");
      owner_.HandleEvent20Flag(Decode<Ctl07Record>(record));
      return;
    }
    case SessionCallback::kHandleEvent02Text:
    case SessionCallback::kHandleEvent03Text: {
      log_.Trace(kProtocol, "text record {0:X2} received", code);
      if (record.size() < ControlTextRecord::kFixedSize) Refuse(record, "record too short for its fields");
      const auto r = ControlTextRecord::FromBytes(record, TextCapacityOf(code));
      if (PairedCallback(RecordFamily::kControl, code) == SessionCallback::kHandleEvent02Text) {
        owner_.HandleEvent02Text(r);
      } else {
        owner_.HandleEvent03Text(r);
      }
      return;
    }
    case SessionCallback::kHandleEvent13:
      owner_.HandleEvent13();
      return;
    case SessionCallback::kHandleUnexpected:
      log_.Trace(kProtocol, "control 43 received");
      owner_.HandleUnexpected();
      return;
    case SessionCallback::kHandleEvent25Record:
      log_.Trace(kProtocol, "control 10 received");
      owner_.HandleEvent25Record(Decode<Ctl10Record>(record));
      return;
    case SessionCallback::kHandleEvent26Record:
      log_.Trace(kProtocol, "control 11 received");
      owner_.HandleEvent26Record(Decode<CtlValue64Record>(record));
      return;
    case SessionCallback::kHandlePeerNumber:
      log_.Trace(kProtocol, "control 41 received");
      owner_.HandlePeerNumber(Decode<CtlValue64Record>(record));
      return;
    case SessionCallback::kHandlePeerIdentity: {
      const auto r = Decode<Ctl12Record>(record);
      if (tracing) {
        log_.Trace(kProtocol, "control 12: {0} {1} {2} {3}", r.Text(), FormatGuid(r.FirstId()),
                   FormatGuid(r.SecondId()), r.SecondText());
      }
      owner_.HandlePeerIdentity(r);
      return;
    }
    case SessionCallback::kHandleServerVersion: {
      const auto r = Decode<Ctl40Record>(record);
      log_.Trace(kProtocol, "control 40: {0}", r.Value());
      owner_.HandleServerVersion(r);
      return;
    }
    case SessionCallback::kHandleEvent04Value:
      log_.Trace(kProtocol, "control 42 received");
      owner_.HandleEvent04Value(Decode<CtlValue32Record>(record));
      return;
    case SessionCallback::kHandleEvent06Value: {
      const auto r = Decode<CtlValue32Record>(record);
      log_.Trace(kProtocol, "control 44: {0}", r.SignedValue());
      owner_.HandleEvent06Value(r);
      return;
    }
    case SessionCallback::kHandlePeerCodePage: {
      const auto r = Decode<CtlValue32Record>(record);
      log_.Trace(kProtocol, "control 46: {0}", r.Value());
      owner_.HandlePeerCodePage(r);
      return;
    }
    case SessionCallback::kHandleEvent11Value:
      log_.Trace(kProtocol, "control 4A received");
      owner_.HandleEvent11Value(Decode<CtlValue32Record>(record));
      return;
    case SessionCallback::kHandleEvent12Values:
      log_.Trace(kProtocol, "control 45 received");
      owner_.HandleEvent12Values(Decode<Ctl45Record>(record));
      return;
    case SessionCallback::kHandleEvent14Data:
      log_.Trace(kProtocol, "control 49 received");
      owner_.HandleEvent14Data(Decode<Ctl49Record>(record));
      return;
    case SessionCallback::kHandleEvent07Values:
      log_.Trace(kProtocol, "control 4C received");
      owner_.HandleEvent07Values(Decode<Ctl4CRecord>(record));
      return;
    case SessionCallback::kHandlePeerGuid:
      log_.Trace(kProtocol, "control 4D received");
      owner_.HandlePeerGuid(Decode<Ctl4DRecord>(record));
      return;
    case SessionCallback::kHandleEvent09Record: {
      log_.Trace(kProtocol, "control 80 received");
      const auto r = Decode<Ctl80Record>(record);
      std::vector<TaggedBlock> items;
      if (!TaggedBlock::TryParseList(r.List(), items)) Refuse(record, "block list item runs past its end");
      owner_.HandleEvent09Record(r, items);
      return;
    }
    case SessionCallback::kHandleEvent10Record: {
      log_.Trace(kProtocol, "control 81 received");
      const auto r = Decode<Ctl81Record>(record);
      std::vector<TaggedBlock> items;
      if (!TaggedBlock::TryParseList(r.List(), items)) Refuse(record, "block list item runs past its end");
      owner_.HandleEvent10Record(r, items);
      return;
    }
    case SessionCallback::kHandleWideRecordA1:
      log_.Trace(kProtocol, "control 82 received");
      owner_.HandleWideRecordA1(Decode<Ctl82Record>(record).ToInfo());
      return;
    case SessionCallback::kHandleWideRecordA2:
      log_.Trace(kProtocol, "control 83 received");
      owner_.HandleWideRecordA2(Decode<Ctl82Record>(record).ToInfo());
      return;
    case SessionCallback::kHandleWideRecordB1:
      log_.Trace(kProtocol, "control 84 received");
      owner_.HandleWideRecordB1(Decode<Ctl84Record>(record).ToInfo());
      return;
    case SessionCallback::kHandleWideRecordB2:
      log_.Trace(kProtocol, "control 85 received");
      owner_.HandleWideRecordB2(Decode<Ctl84Record>(record).ToInfo());
      return;
    default:
      log_.Trace(kProtocol, "control {0:X2} has no handler; dropped", code);
      return;
  }
}

void ProtocolReader::DispatchTyped(std::span<const uint8_t> record) {
  if (record.size() < MsgRecord::kFixedSize) Refuse(record, "typed record without its type and subtype");
  const uint8_t type = record[2];
  const uint8_t subtype = record[3];
  log_.Trace(kProtocol, "typed {0:X2} subtype {1:X2}", type, subtype);
  if (type == Msg42Record::kType && record.size() != Msg42ShortRecord::kFullSize &&
      record.size() != Msg42Record::kFullSize) {
    Refuse(record, "typed record 42 of neither 8 nor 12 bytes");
  }
  const bool tracing = Tracing();
  switch (PairedCallback(RecordFamily::kTyped, type, record.size())) {
    case SessionCallback::kHandleChannelValue:
      log_.Trace(kProtocol, "typed 01 subtype {0}", subtype);
      owner_.HandleChannelValue(Decode<MsgValue16Record>(record));
      return;
    case SessionCallback::kHandleSecurityRecord:
      log_.Trace(kProtocol, "typed {0:X2} subtype {1}", type, subtype);
      owner_.HandleSecurityRecord(Decode<MsgRecord>(record));
      return;
    case SessionCallback::kHandleChannelRecord: {
      const auto r = Decode<Msg03Record>(record);
      log_.Trace(kProtocol, "typed 03 subtype {0}: {1} {2}", subtype, r.A(), r.B());
      owner_.HandleChannelRecord(r);
      return;
    }
    case SessionCallback::kHandleSecurityStart: {
      const auto r = Decode<MsgValue16Record>(record);
      log_.Trace(kProtocol, "typed 04 subtype {0}: {1}", subtype, r.Value());
      owner_.HandleSecurityStart(r);
      return;
    }
    case SessionCallback::kHandleMsg40: {
      const auto r = Decode<Msg40Record>(record);
      if (tracing) log_.Trace(kProtocol, "typed 40 subtype {0}: {1}", subtype, r.Text());
      owner_.HandleMsg40(r);
      return;
    }
    case SessionCallback::kHandleMsg42Short: {
      const auto r = Decode<Msg42ShortRecord>(record);
      log_.Trace(kProtocol, "typed 42 subtype {0}: {1}", subtype, r.Value());
      owner_.HandleMsg42Short(r);
      return;
    }
    case SessionCallback::kHandleMsg42Long: {
      const auto r = Decode<Msg42Record>(record);
      log_.Trace(kProtocol, "typed 42 subtype {0}: {1} {2}", subtype, r.First(), r.Second());
      owner_.HandleMsg42Long(r);
      return;
    }
    case SessionCallback::kHandleEvent24Record: {
      const auto r = Decode<Msg80Record>(record);
      log_.Trace(kProtocol, "typed 80: {0} {1} {2} {3}", r.Value16(), r.A(), r.B(), r.C());
      owner_.HandleEvent24Record(r);
      return;
    }
    case SessionCallback::kHandleEvent30Record: {
      if (record.size() < Msg81Record::kFixedSize) Refuse(record, "typed record 81 without payload");
      const auto r = Msg81Record::FromBytes(record);
      log_.Trace(kProtocol, "typed 81 subtype {0}: first byte {1}", subtype, r.Payload()[0]);
      owner_.HandleEvent30Record(subtype, r);
      return;
    }
    case SessionCallback::kHandleEvent27Record: {
      const auto r = Decode<Msg87Record>(record);
      log_.Trace(kProtocol, "typed 87: {0} {1} {2} {3} {4}", r.RawFlagB(), r.Value(0), r.Value(1), r.Value(2),
                 static_cast<int32_t>(r.Value(5)));
      owner_.HandleEvent27Record(r);
      return;
    }
    case SessionCallback::kLogMsg88: {
      const auto r = Decode<Msg88Record>(record);
      if (tracing) {
        log_.Trace(kProtocol, "typed 88 subtype {0}: {1} {2} {3} {4} {5} {6} {7}", subtype, r.Flag(),
                   r.Value(0), r.Value(1), r.Value(2), r.Value(3), r.Value(4), r.Value(5));
      }
      owner_.LogMsg88(r);
      return;
    }
    case SessionCallback::kLogMsg89: {
      const auto r = Decode<Msg89Record>(record);
      log_.Trace(kProtocol, "typed 89 subtype {0}", subtype);
      log_.HexDump(kProtocol, "typed 89 area", r.Area(), 0, -1);
      owner_.LogMsg89(r);
      return;
    }
    case SessionCallback::kLogMsg8A: {
      const auto r = Decode<Msg8ARecord>(record);
      log_.Trace(kProtocol, "typed 8A subtype {0}: {1} {2} {3}", subtype, r.Value(0), r.Value(1), r.Value(2));
      owner_.LogMsg8A(r);
      return;
    }
    case SessionCallback::kHandleEvent17Value: {
      const auto r = Decode<MsgA0Record>(record);
      log_.Trace(kProtocol, "typed A0 subtype {0}: {1}", subtype, r.Value());
      owner_.HandleEvent17Value(r);
      return;
    }
    case SessionCallback::kHandleEvent17Object: {
      const auto r = Decode<MsgA1Record>(record);
      if (tracing) log_.Trace(kProtocol, "typed A1 subtype {0}: {1}", subtype, FormatGuid(r.Id()));
      owner_.HandleEvent17Object(r);
      return;
    }
    default:
      log_.Trace(kProtocol, "typed {0:X2} subtype {1:X2} has no handler; dropped", type, subtype);
      return;
  }
}

void ProtocolReader::DispatchLead(std::span<const uint8_t> record) {
  const uint8_t lead = record[0];
  switch (PairedCallback(RecordFamily::kLead, lead)) {
    case SessionCallback::kHandleEvent15Value:
      owner_.HandleEvent15Value(Decode<LeadFERecord>(record));
      return;
    case SessionCallback::kHandleChannelSelect:
      owner_.HandleChannelSelect(Decode<LeadRecord>(record));
      return;
    case SessionCallback::kHandleEvent16Value: {
      const auto r = Decode<LeadRecord>(record);
      log_.Trace(kProtocol, "lead {0:X2}: {1}", lead, r.Value());
      owner_.HandleEvent16Value(r);
      return;
    }
    case SessionCallback::kHandleChannelEnd: {
      const auto r = Decode<LeadRecord>(record);
      log_.Trace(kProtocol, "lead {0:X2}: {1}", lead, r.Value());
      owner_.HandleChannelEnd(r);
      return;
    }
    case SessionCallback::kLogLeadFC: {
      const auto r = Decode<LeadRecord>(record);
      log_.Trace(kProtocol, "lead {0:X2}: {1}", lead, r.Value());
      owner_.LogLeadFC(r);
      return;
    }
    default:
      log_.Trace(kProtocol, "lead {0:X2} has no handler; dropped", lead);
      return;
  }
}

}  // namespace tarvex::netclient
