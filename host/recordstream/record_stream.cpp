/*
 * Turns bytes into typed records and records back into bytes, from memory or from an asynchronous
 * stream. Both ReadRecord overloads lead to ReadNested, which decodes a header, cuts a window of
 * the announced length and passes it to CreateNested. That picks the parser for the type and, for
 * a composite, calls ReadNested again one level deeper. ReadRecordAsync first collects header and
 * body from the stream, then joins the same path through CreateRecord. The functions keep no state
 * between calls; the position lives in the reader or the stream.
 */
#include "host/recordstream/record_stream.h"

#include <algorithm>
#include <string>

#include "host/recordstream/composite_record.h"
#include "host/recordstream/descriptor_record.h"
#include "host/recordstream/invalid_record_data.h"
#include "host/recordstream/payload_record.h"
#include "host/recordstream/text_record.h"

namespace tarvex::host {

namespace {

constexpr uint32_t kLengthMask = 0xFFFFFF;
// The most that one read of a record's body asks for, so that a peer's length alone allocates little.
constexpr size_t kReadStep = 64 * 1024;

struct Header {
  uint8_t Type;
  uint32_t Length;
};

// The type sits in the top byte and the length in the lower 24 bits: the bytes 1D 00 00 03 read as
// 0x0300001D, which is type 3 with 29 payload bytes.
Header DecodeHeader(uint32_t word) { return {static_cast<uint8_t>(word >> 24), word & kLengthMask}; }

// A range test, so it is right only while the type values from text to composite have no gaps.
bool IsKnownType(uint8_t type) {
  return type >= static_cast<uint8_t>(StreamRecordType::kTextRecord) &&
         type <= static_cast<uint8_t>(StreamRecordType::kCompositeRecord);
}

void RequireKnownType(uint8_t type) {
  if (!IsKnownType(type)) throw InvalidRecordData("unknown record type " + std::to_string(type));
}

std::shared_ptr<StreamRecord> ReadText(RecordReader& payload) {
  const uint32_t code = payload.ReadU32();
  const uint32_t count = payload.ReadU32();
  const auto bytes = payload.ReadBytes(count);
  // A length of 0 stands for both empty and null text on the wire, so an empty string comes back
  // as null.
  if (bytes.empty()) return std::make_shared<TextRecord>(code, std::nullopt);
  return std::make_shared<TextRecord>(code, std::string(bytes.begin(), bytes.end()));
}

std::shared_ptr<StreamRecord> ReadDescriptor(RecordReader& payload) {
  auto record = std::make_shared<DescriptorRecord>();
  record->Word1 = payload.ReadU32();
  record->Half1 = payload.ReadU16();
  record->Half2 = payload.ReadU16();
  record->Word2 = payload.ReadU32();
  record->Word3 = payload.ReadU32();
  record->Width = payload.ReadU32();
  record->Height = payload.ReadU32();
  record->Orientation = payload.ReadU32();
  record->FrameRate = payload.ReadU32();
  record->BlocksPresent = payload.ReadU32();
  // Must match the condition in DescriptorRecord::WritePayload. For any other value nothing more
  // is read, and bytes left in the window are ignored.
  if (record->BlocksPresent == 1) {
    const uint32_t lengthA = payload.ReadU32();
    const uint32_t lengthB = payload.ReadU32();
    const auto a = payload.ReadBytes(lengthA);
    const auto b = payload.ReadBytes(lengthB);
    // The two spans only view the window, so the blocks are copied into the record before the
    // underlying bytes can go away.
    record->ParameterSetA.assign(a.begin(), a.end());
    record->ParameterSetB.assign(b.begin(), b.end());
  }
  return record;
}

std::shared_ptr<StreamRecord> ReadPayload(RecordReader& payload) {
  const uint16_t channel = payload.ReadU16();
  const uint16_t flags = payload.ReadU16();
  const uint64_t timestamp = payload.ReadU64();
  const uint64_t auxiliary = payload.ReadU64();
  const uint32_t count = payload.ReadU32();
  const auto bytes = payload.ReadBytes(count);
  if (bytes.empty()) return std::make_shared<PayloadRecord>(channel, flags, timestamp, auxiliary, nullptr);
  // Copied for the record to own, because the span points into the caller's bytes; in
  // ReadRecordAsync those are a local vector that dies with the coroutine.
  auto data = std::make_shared<const std::vector<uint8_t>>(bytes.begin(), bytes.end());
  return std::make_shared<PayloadRecord>(channel, flags, timestamp, auxiliary, std::move(data));
}

}  // namespace

void RecordStream::WriteHeader(const StreamRecord& record, RecordWriter& writer) {
  const int64_t length = record.PayloadLength();
  // A longer length would spill into the type byte: 0x1000000 combined with type 3 would read back
  // as type 3 with length 0.
  if (length < 0 || length > StreamRecord::kMaxPayloadLength) {
    throw InvalidRecordData("payload length " + std::to_string(length) + " does not fit a record header");
  }
  writer.WriteU32(static_cast<uint32_t>(length) | static_cast<uint32_t>(record.Type()) << 24);
}

int32_t RecordStream::PeekLength(std::span<const uint8_t> bytes) {
  // The result 0 can also mean a complete header with an empty payload, so a caller that must tell
  // the two apart checks the size itself, as ReadRecord does.
  if (bytes.size() < 4) return 0;
  // The fourth byte, the type, is not looked at, so an unknown type still yields its length. Three
  // bytes reach at most 0xFFFFFF and cannot make the result negative.
  return static_cast<int32_t>(bytes[0] | bytes[1] << 8 | bytes[2] << 16);
}

std::shared_ptr<StreamRecord> RecordStream::ReadRecord(std::span<const uint8_t> bytes, int32_t context,
                                                       size_t* consumed) {
  if (bytes.size() < 4) throw InvalidRecordData("record header of " + std::to_string(bytes.size()) + " bytes");
  const size_t total = 4 + static_cast<size_t>(PeekLength(bytes));
  if (total > bytes.size()) {
    throw InvalidRecordData("record of " + std::to_string(total) + " bytes, " + std::to_string(bytes.size()) +
                            " at hand");
  }
  // The reader sees this record alone, so a bad inner length cannot reach into the record behind
  // it.
  RecordReader reader(bytes.first(total));
  auto record = ReadRecord(reader, context);
  // Set only after a successful parse; when parsing throws, the caller's value stays as it was.
  if (consumed) *consumed = total;
  return record;
}

std::shared_ptr<StreamRecord> RecordStream::ReadRecord(RecordReader& reader, int32_t context) {
  return ReadNested(reader, context, 1);
}

std::shared_ptr<StreamRecord> RecordStream::CreateRecord(RecordReader& payload, uint8_t type, int32_t context) {
  return CreateNested(payload, type, context, 1);
}

std::shared_ptr<StreamRecord> RecordStream::ReadNested(RecordReader& reader, int32_t context, int depth) {
  const Header header = DecodeHeader(reader.ReadU32());
  RequireKnownType(header.Type);
  // Window moves the outer reader past the whole payload at once, however much of it the parser
  // reads. Spare bytes at the end of a payload are thus skipped and the next record starts in the
  // right place.
  RecordReader payload = reader.Window(header.Length);
  return CreateNested(payload, header.Type, context, depth);
}

std::shared_ptr<StreamRecord> RecordStream::CreateNested(RecordReader& payload, uint8_t type, int32_t context,
                                                         int depth) {
  // Tested here as well because CreateRecord passes in its caller's type byte without a check.
  RequireKnownType(type);
  const auto recordType = static_cast<StreamRecordType>(type);
  const auto length = static_cast<int64_t>(payload.Remaining());
  if (length < StreamRecord::MinimumPayloadLength(recordType)) {
    throw InvalidRecordData("payload length " + std::to_string(length) + " too short for record type " +
                            std::to_string(type));
  }
  switch (recordType) {
    case StreamRecordType::kTextRecord: return ReadText(payload);
    case StreamRecordType::kDescriptorRecord: return ReadDescriptor(payload);
    case StreamRecordType::kPayloadRecord: return ReadPayload(payload);
    // Composites are handled below, where context and depth are at hand for the nested reads.
    case StreamRecordType::kCompositeRecord: break;
  }
  // Depth starts at 1 for the outermost record, so eight composites pass and the ninth throws.
  // Other types have returned by now, so a text inside the eighth composite, at depth 9, is still
  // accepted.
  if (depth > kMaxNesting) {
    throw InvalidRecordData("composite records nested deeper than " + std::to_string(kMaxNesting));
  }
  // Taking the count first leaves only the nested records in the window: of a 16-byte payload 12
  // bytes remain, room for at most 3 headers.
  const uint32_t count = payload.ReadU32();
  // Every nested record takes at least its header, so a larger count is a lie; checked before the list grows.
  if (count == 0 || count > payload.Remaining() / StreamRecord::HeaderLength) {
    throw InvalidRecordData("composite record count " + std::to_string(count) + " in " +
                            std::to_string(length) + " payload bytes");
  }
  CompositeRecord::Records records;
  records.reserve(count);
  // All nested reads draw on the same payload reader, so each record begins where the one before
  // it ended.
  for (uint32_t i = 0; i < count; ++i) records.push_back(ReadNested(payload, context, depth + 1));
  return std::make_shared<CompositeRecord>(std::move(records));
}

asio::awaitable<std::vector<uint8_t>> RecordStream::ReadExactlyAsync(foundation::ByteStream& stream, size_t count,
                                                                     foundation::CancellationToken token) {
  std::vector<uint8_t> bytes;
  bytes.reserve(std::min(count, kReadStep));
  // A count of 0 skips the loop and returns without touching the stream, so a record with an empty
  // body does not wait for more input.
  while (bytes.size() < count) {
    const size_t filled = bytes.size();
    const size_t want = std::min(count - filled, kReadStep);
    bytes.resize(filled + want);
    const auto target = std::span<uint8_t>(bytes).subspan(filled, want);
    const size_t got = co_await stream.ReadAsync(target, token);
    // A read may deliver less than asked; the unfilled tail is cut off so that size() again counts
    // only received bytes, and the loop asks for the rest.
    bytes.resize(filled + got);
    if (got == 0) {
      throw RecordStreamEnded("stream ended after " + std::to_string(filled) + " of " + std::to_string(count) +
                              " bytes");
    }
  }
  co_return bytes;
}

asio::awaitable<std::shared_ptr<StreamRecord>> RecordStream::ReadRecordAsync(foundation::ByteStream& stream,
                                                                             int32_t context,
                                                                             foundation::CancellationToken token) {
  // A stream that ends between two records also throws RecordStreamEnded here, after 0 of 4 bytes.
  const std::vector<uint8_t> headerBytes = co_await ReadExactlyAsync(stream, 4, token);
  RecordReader headerReader(headerBytes);
  const Header header = DecodeHeader(headerReader.ReadU32());
  // An unknown type ends the read before the peer's length makes us wait for or hold its body.
  RequireKnownType(header.Type);
  const std::vector<uint8_t> body = co_await ReadExactlyAsync(stream, header.Length, token);
  // The reader only views body, which therefore has to stay alive until CreateRecord has returned.
  RecordReader payload(body);
  co_return CreateRecord(payload, header.Type, context);
}

std::vector<uint8_t> RecordStream::Serialize(const StreamRecord& record) {
  std::vector<uint8_t> bytes;
  const int64_t total = record.TotalLength();
  // Reserves only for a total that a header can express; any other length is left for WriteTo to
  // refuse instead of driving an allocation.
  if (total > 0 && total <= StreamRecord::kMaxPayloadLength + StreamRecord::HeaderLength) {
    bytes.reserve(static_cast<size_t>(total));
  }
  RecordWriter writer(bytes);
  record.WriteTo(writer);
  return bytes;
}

// The coroutine starts only when it is awaited or spawned, so the record must still be alive then.
// The serialized bytes stay in the coroutine frame until the write is done.
asio::awaitable<void> RecordStream::WriteRecordAsync(foundation::ByteStream& stream, const StreamRecord& record) {
  const std::vector<uint8_t> bytes = Serialize(record);
  co_await stream.WriteBytesAsync(bytes);
}

}  // namespace tarvex::host
