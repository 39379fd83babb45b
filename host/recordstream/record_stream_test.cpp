/*
 * Holds the record format to fixed byte strings and checks that the buffer reader and the stream
 * reader accept and refuse the same input. kGolden pairs records with their wire form and
 * kBadInput lists input to refuse; each table drives a parameterized suite. Later tests pick
 * kGolden entries by index, so inserting or reordering entries changes what they check. RunTask
 * drives the coroutines to their end, with MemoryByteStream as source and sink.
 */
#include "host/recordstream/record_stream.h"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <functional>
#include <memory>
#include <numeric>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/testing/hex_bytes.h"
#include "foundation/testing/memory_byte_stream.h"
#include "host/recordstream/composite_record.h"
#include "host/recordstream/descriptor_record.h"
#include "host/recordstream/invalid_record_data.h"
#include "host/recordstream/payload_record.h"
#include "host/recordstream/text_record.h"

namespace tarvex::host {
namespace {

using foundation::FromHex;
using foundation::MemoryByteStream;
using foundation::ToHex;

// Runs a coroutine to its end on an io_context of its own and rethrows what it threw, so that
// EXPECT_THROW works on it. The result type cannot be void, because the completion handler takes a
// value; it must also be default-constructible, since a failed coroutine still has to supply one.
template <class T>
T RunTask(asio::awaitable<T> work) {
  asio::io_context io;
  std::exception_ptr failure;
  std::optional<T> result;
  asio::co_spawn(io, std::move(work), [&](std::exception_ptr e, T value) {
    failure = e;
    if (!e) result = std::move(value);
  });
  // Returns once the coroutine and its completion handler have finished, so the locals captured by
  // reference are set and no longer in use.
  io.run();
  if (failure) std::rethrow_exception(failure);
  return std::move(*result);
}

PayloadRecord::Buffer Bytes(std::vector<uint8_t> bytes) {
  return std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
}

// Gives 0, 1, 2 and so on, starting again at 0 after 255, so bytes that are lost or moved show up
// in a comparison.
std::vector<uint8_t> Counting(size_t n) {
  std::vector<uint8_t> bytes(n);
  std::iota(bytes.begin(), bytes.end(), uint8_t{0});
  return bytes;
}

// The record comes from a function, so every call builds a fresh one, and it happens inside the
// test instead of during static initialization.
struct GoldenCase {
  const char* name;
  std::function<std::shared_ptr<StreamRecord>()> make;
  const char* hex;
};

// Numbers stand in little-endian order, with the type as the fourth header byte. In the first
// entry 1D is 29, the 24 fixed bytes plus 5 of data, and the timestamp 40000, or 0x9C40, starts
// with 40 9C.
const GoldenCase kGolden[] = {
    {"key frame payload",
     [] { return std::make_shared<PayloadRecord>(0, 3, 40000, 0, Bytes({0, 0, 0, 1, 0x65})); },
     "1D000003 0000 0300 409C000000000000 0000000000000000 05000000 0000000165"},
    {"payload without data", [] { return std::make_shared<PayloadRecord>(); },
     "18000003 0000 0000 0000000000000000 0000000000000000 00000000"},
    {"payload slice of a larger buffer",
     [] { return std::make_shared<PayloadRecord>(2, 0, 1, 9, Bytes({1, 2, 3, 4, 5}), 1, 3); },
     "1B000003 0200 0000 0100000000000000 0900000000000000 03000000 020304"},
    {"five-byte text", [] { return std::make_shared<TextRecord>(7, "hello"); },
     "0D000001 07000000 05000000 68656C6C6F"},
    {"empty text", [] { return std::make_shared<TextRecord>(5, ""); }, "08000001 05000000 00000000"},
    {"null text", [] { return std::make_shared<TextRecord>(5, std::nullopt); }, "08000001 05000000 00000000"},
    {"descriptor with blocks",
     [] {
       // Width 1170 is 0x492 and goes out as 92 04; height 2532 is 0x9E4 and goes out as E4 09.
       return std::make_shared<DescriptorRecord>(0, 0, 0, 0, 0, 1170, 2532, 1, 30, 1,
                                                 std::vector<uint8_t>{0, 0, 0, 1, 0x67, 0x64},
                                                 std::vector<uint8_t>{0, 0, 0, 1, 0x68});
     },
     "37000002 00000000 0000 0000 00000000 00000000 92040000 E4090000 01000000 1E000000 01000000"
     " 06000000 05000000 000000016764 0000000168"},
    {"descriptor with blocks present but empty",
     [] {
       auto record = std::make_shared<DescriptorRecord>();
       // The flag alone brings in the two length fields, both 0, so the payload grows from 36 to
       // 44 bytes, or 0x2C.
       record->BlocksPresent = 1;
       return record;
     },
     "2C000002 00000000 0000 0000 00000000 00000000 00000000 00000000 00000000 00000000 01000000"
     " 00000000 00000000"},
    {"descriptor with blocks absent",
     [] {
       // BlocksPresent is 2 here, so the three block bytes stay out and the length is the fixed
       // 36, or 0x24. The fields differ from one another, so a swapped pair would change the
       // bytes.
       return std::make_shared<DescriptorRecord>(0xA1A2A3A4, 0xB1B2, 0xC1C2, 5, 6, 7, 8, 9, 10, 2,
                                                 std::vector<uint8_t>{1, 2}, std::vector<uint8_t>{3});
     },
     "24000002 A4A3A2A1 B2B1 C2C1 05000000 06000000 07000000 08000000 09000000 0A000000 02000000"},
    {"composite of text and payload",
     [] {
       // The count takes 4 bytes, the text record 4 + 8 and the payload record 4 + 34, together
       // 54, or 0x36. The nested records keep their own headers.
       auto record = std::make_shared<CompositeRecord>(std::make_shared<TextRecord>(0, ""));
       record->Add(std::make_shared<PayloadRecord>(0, 0, 0, 0, Bytes(Counting(10))));
       return record;
     },
     "36000004 02000000 08000001 00000000 00000000"
     " 22000003 0000 0000 0000000000000000 0000000000000000 0A000000 00010203040506070809"},
};

class GoldenBytes : public ::testing::TestWithParam<GoldenCase> {};

// Takes one record through serializing, both readers and the asynchronous write. What was read is
// compared by serializing it again, so a field dropped or altered on the way in shows up as a
// difference in bytes.
TEST_P(GoldenBytes, WritesTheWireFormAndReadsItBack) {
  const auto record = GetParam().make();
  const auto expected = FromHex(GetParam().hex);
  const auto written = RecordStream::Serialize(*record);
  EXPECT_EQ(ToHex(written), ToHex(expected));
  EXPECT_EQ(record->TotalLength(), static_cast<int64_t>(expected.size()));

  size_t consumed = 0;
  const auto fromBuffer = RecordStream::ReadRecord(expected, 0, &consumed);
  EXPECT_EQ(consumed, expected.size());
  EXPECT_EQ(fromBuffer->Type(), record->Type());
  EXPECT_EQ(ToHex(RecordStream::Serialize(*fromBuffer)), ToHex(expected));

  MemoryByteStream stream(expected);
  const auto fromStream = RunTask(RecordStream::ReadRecordAsync(stream, 0));
  EXPECT_EQ(ToHex(RecordStream::Serialize(*fromStream)), ToHex(expected));

  MemoryByteStream sink;
  // Wrapped to return a bool because RunTask needs a value. The lambda is a temporary that the
  // coroutine refers to, which works because RunTask finishes within the same full expression.
  RunTask([&]() -> asio::awaitable<bool> {
    co_await RecordStream::WriteRecordAsync(sink, *record);
    co_return true;
  }());
  // Exactly one write, so header and payload must leave together.
  ASSERT_EQ(sink.Writes().size(), 1u);
  EXPECT_EQ(ToHex(sink.Writes()[0]), ToHex(expected));
}

INSTANTIATE_TEST_SUITE_P(RecordStream, GoldenBytes, ::testing::ValuesIn(kGolden),
                         [](const auto& info) {
                           std::string name = info.param.name;
                           // GoogleTest accepts no spaces in parameter names, so "key frame
                           // payload" becomes key_frame_payload. The names must stay distinct
                           // after this replacement. The cast matters because isalnum is undefined
                           // for negative char values.
                           for (auto& c : name) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           return name;
                         });

TEST(RecordStreamRead, FieldsComeBackAsWritten) {
  // Entry 6 is the descriptor with blocks. The cast yields null for a record of another type,
  // which the assertion below catches before any field is used.
  const auto descriptor = std::dynamic_pointer_cast<DescriptorRecord>(RecordStream::ReadRecord(
      RecordStream::Serialize(*kGolden[6].make()), 0));
  ASSERT_TRUE(descriptor);
  EXPECT_EQ(descriptor->Width, 1170u);
  EXPECT_EQ(descriptor->Height, 2532u);
  EXPECT_EQ(ToHex(descriptor->ParameterSetB), "0000000168");

  // Blocks set on a record whose flag is not 1 never travel.
  const auto absent = std::dynamic_pointer_cast<DescriptorRecord>(
      RecordStream::ReadRecord(RecordStream::Serialize(*kGolden[8].make()), 0));
  ASSERT_TRUE(absent);
  EXPECT_TRUE(absent->ParameterSetA.empty());
  EXPECT_TRUE(absent->ParameterSetB.empty());
  EXPECT_EQ(absent->Half2, 0xC1C2);

  const auto text = std::dynamic_pointer_cast<TextRecord>(
      RecordStream::ReadRecord(RecordStream::Serialize(TextRecord(5, "")), 0));
  ASSERT_TRUE(text);
  // The empty string went in, but its length 0 is read as null text.
  EXPECT_FALSE(text->Text().has_value());

  const auto payload = std::dynamic_pointer_cast<PayloadRecord>(
      RecordStream::ReadRecord(FromHex(kGolden[0].hex), 0));
  ASSERT_TRUE(payload);
  EXPECT_EQ(payload->Flags(), 3);
  EXPECT_EQ(payload->Timestamp(), 40000u);
  EXPECT_EQ(payload->Offset(), 0);
  EXPECT_EQ(ToHex(payload->Bytes()), "0000000165");

  const auto composite = std::dynamic_pointer_cast<CompositeRecord>(
      RecordStream::ReadRecord(FromHex(kGolden[9].hex), 0));
  ASSERT_TRUE(composite);
  // The content is the nested records with their headers, 12 + 38 bytes; the 4-byte count is not
  // part of it.
  EXPECT_EQ(composite->ContentLength(), 50);
  ASSERT_EQ(composite->GetRecords().size(), 2u);
  EXPECT_EQ(composite->GetRecords()[1]->Type(), StreamRecordType::kPayloadRecord);
}

// Three records back to back, the middle one carrying three bytes its type does not read: every way of cutting
// the stream into reads gives the same records, and both readers move on by the header's length.
TEST(RecordStreamRead, AnySplitOfTheStreamGivesTheSameRecords) {
  auto stream = FromHex(kGolden[0].hex);
  auto padded = FromHex("0B000001 01000000 00000000 AABBCC");  // text payload of 8 + 3 spare bytes
  auto composite = FromHex(kGolden[9].hex);
  stream.insert(stream.end(), padded.begin(), padded.end());
  stream.insert(stream.end(), composite.begin(), composite.end());

  size_t offset = 0;
  std::vector<std::string> fromBuffer;
  while (offset < stream.size()) {
    size_t consumed = 0;
    const auto record = RecordStream::ReadRecord(std::span(stream).subspan(offset), 0, &consumed);
    fromBuffer.push_back(ToHex(RecordStream::Serialize(*record)));
    // Moving on by the consumed length, not by the length of the re-serialized record, steps over
    // the three spare bytes as well.
    offset += consumed;
  }
  ASSERT_EQ(fromBuffer.size(), 3u);
  // The spare bytes are not kept, so the length falls from 11 to 8 when the record is written
  // again.
  EXPECT_EQ(fromBuffer[1], "08000001" "01000000" "00000000");

  // The sizes cut the stream at different places: 1 and 3 split the four-byte header, 4 ends right
  // on it, and 65536 is more than the whole stream holds.
  const std::vector<std::vector<size_t>> splits = {{1}, {3}, {4}, {5, 7}, {2, 31}, {65536}};
  for (const auto& sizes : splits) {
    MemoryByteStream input(stream);
    input.SetReadSizes(sizes);
    std::vector<std::string> fromStream;
    for (int i = 0; i < 3; ++i) {
      fromStream.push_back(ToHex(RecordStream::Serialize(*RunTask(RecordStream::ReadRecordAsync(input, 0)))));
    }
    EXPECT_EQ(fromStream, fromBuffer) << "first read size " << sizes[0];
    // Nothing may be left over: the three reads have to use up the spare bytes of the middle
    // record too.
    EXPECT_EQ(input.InputLeft(), 0u);
  }
}

// The depth counts the composites only, not the text record at the centre, so 8 is the deepest
// form accepted and 9 the first refused.
std::vector<uint8_t> NestedComposites(int depth) {
  std::shared_ptr<StreamRecord> record = std::make_shared<TextRecord>(1, "x");
  for (int i = 0; i < depth; ++i) record = std::make_shared<CompositeRecord>(record);
  return RecordStream::Serialize(*record);
}

// The cases for a short payload announce one byte less than the fixed fields take: 7 for text, 35
// for a descriptor, 23 for a payload record and 3 for a composite. Some cases have a byte after
// the record: the text announces 10 bytes but counts 3 characters where 2 remain, and the third
// lies just outside, so a reader that checked against the whole buffer would accept it.
struct BadInputCase {
  const char* name;
  std::vector<uint8_t> bytes;
};

// Inputs a peer might send; each must be refused with InvalidRecordData by both readers, before any read
// outside the record or any allocation sized by the peer's numbers.
const BadInputCase kBadInput[] = {
    {"type 0", FromHex("08000000 00000000 00000000")},
    {"type 5", FromHex("08000005 00000000 00000000")},
    {"text shorter than its minimum", FromHex("07000001 00000000 000000")},
    {"descriptor shorter than its minimum", FromHex("23000002" + std::string(70, '0'))},
    {"payload shorter than its minimum", FromHex("17000003" + std::string(46, '0'))},
    {"composite shorter than its minimum", FromHex("03000004 000000")},
    {"text count past the record", FromHex("0A000001 00000000 03000000 6162 63")},
    {"text count negative", FromHex("08000001 00000000 FFFFFFFF")},
    {"payload count past the record",
     FromHex("1D000003 0000 0000 0000000000000000 0000000000000000 FFFFFF7F 0000000165 00")},
    {"descriptor block length past the record",
     FromHex("2D000002 00000000 0000 0000 00000000 00000000 00000000 00000000 00000000 00000000 01000000"
             " 01000000 01000000 AA")},
    {"composite count 0", FromHex("04000004 00000000")},
    {"composite count beyond what fits", FromHex("10000004 FFFFFFFF 08000001 00000000 00000000")},
    {"nested record longer than its composite",
     FromHex("10000004 01000000 09000001 00000000 00000000 00")},
    {"nested record of unknown type", FromHex("10000004 01000000 08000009 00000000 00000000")},
    {"composites nested nine deep", NestedComposites(9)},
};

class BadInput : public ::testing::TestWithParam<BadInputCase> {};

// Every input holds at least the bytes its outer header announces, so the stream reader too must
// fail on the content and not with RecordStreamEnded.
TEST_P(BadInput, IsInvalidDataForBothReaders) {
  const auto& bytes = GetParam().bytes;
  EXPECT_THROW(RecordStream::ReadRecord(bytes, 0), InvalidRecordData);
  MemoryByteStream stream(bytes);
  EXPECT_THROW(RunTask(RecordStream::ReadRecordAsync(stream, 0)), InvalidRecordData);
}

INSTANTIATE_TEST_SUITE_P(RecordStream, BadInput, ::testing::ValuesIn(kBadInput), [](const auto& info) {
  std::string name = info.param.name;
  for (auto& c : name) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name;
});

TEST(RecordStreamRead, CompositesNestEightDeep) {
  const auto bytes = NestedComposites(8);
  EXPECT_EQ(RecordStream::ReadRecord(bytes, 0)->Type(), StreamRecordType::kCompositeRecord);
}

// The cuts fall inside the header, right after it, inside the fixed fields and one byte before the
// end. The two readers report this differently: a span is all there is, so its record is invalid,
// while a stream has ended too early.
TEST(RecordStreamRead, EndInsideARecord) {
  const auto whole = FromHex(kGolden[0].hex);
  for (size_t cut : {size_t{2}, size_t{4}, size_t{20}, whole.size() - 1}) {
    const std::span<const uint8_t> part(whole.data(), cut);
    EXPECT_THROW(RecordStream::ReadRecord(part, 0), InvalidRecordData) << cut;
    MemoryByteStream stream(part);
    EXPECT_THROW(RunTask(RecordStream::ReadRecordAsync(stream, 0)), RecordStreamEnded) << cut;
  }
  // The largest length a header can announce, and only a few bytes behind it: the reader fails at the end
  // of the stream without having sized anything by the announced length.
  MemoryByteStream lying(FromHex("FFFFFF03 0000 0000"));
  EXPECT_THROW(RunTask(RecordStream::ReadRecordAsync(lying, 0)), RecordStreamEnded);
}

// Three bytes give 0 even though the length itself is complete, because the whole header is
// required. The second value has the unknown type 9 and still gives 0x1D, or 29.
TEST(RecordStreamPeek, LengthOnlyOnceTheHeaderIsThere) {
  EXPECT_EQ(RecordStream::PeekLength(FromHex("1D0000")), 0);
  EXPECT_EQ(RecordStream::PeekLength(FromHex("1D000009")), 29);
  EXPECT_EQ(RecordStream::PeekLength(FromHex("FFFFFF03 00")), 0xFFFFFF);
}

TEST(RecordStreamWrite, PayloadLengthMustFitTheHeader) {
  // With the 24 fixed bytes the first buffer gives a payload of exactly 0xFFFFFF bytes, the
  // largest that 24 bits hold; the second is one byte longer.
  const auto fits = std::make_shared<std::vector<uint8_t>>(0xFFFFFF - 24);
  const auto tooLong = std::make_shared<std::vector<uint8_t>>(0x1000000 - 24);

  const auto written = RecordStream::Serialize(PayloadRecord(0, 0, 0, 0, fits));
  // The largest payload plus the 4 header bytes: 0xFFFFFF + 4 = 0x1000003.
  EXPECT_EQ(written.size(), 0x1000003u);
  EXPECT_EQ(ToHex(std::span(written).first(4)), "ffffff03");

  // Starts with one byte in place, so a size still at 1 shows that the failed write appended
  // nothing.
  std::vector<uint8_t> out{0xEE};
  RecordWriter writer(out);
  EXPECT_THROW(PayloadRecord(0, 0, 0, 0, tooLong).WriteTo(writer), InvalidRecordData);
  EXPECT_EQ(out.size(), 1u);  // nothing written
}

TEST(RecordStreamWrite, CompositeWhoseLengthNoLongerMatchesItsRecordsWritesNothing) {
  CompositeRecord composite(std::make_shared<TextRecord>(1, "abc"));
  // The new text record takes 18 bytes on the wire where the old one took 15, so the composite's
  // length no longer fits its list. WriteTo has to notice this before its first byte goes out.
  composite.SetRecords({std::make_shared<TextRecord>(1, "abcdef")});
  std::vector<uint8_t> out;
  RecordWriter writer(out);
  EXPECT_THROW(composite.WriteTo(writer), InvalidRecordData);
  EXPECT_TRUE(out.empty());
}

// The ranges cover a count without a buffer, an end one byte too far (2 + 2 in 3 bytes) and a
// negative offset; an empty range at the very end is allowed. An empty composite is refused at
// construction, just as the reader refuses a count of 0.
TEST(RecordConstruction, RefusesRangesAndListsThatCannotBeWritten) {
  EXPECT_THROW(PayloadRecord(0, 0, 0, 0, nullptr, 0, 1), std::invalid_argument);
  EXPECT_THROW(PayloadRecord(0, 0, 0, 0, Bytes({1, 2, 3}), 2, 2), std::invalid_argument);
  EXPECT_THROW(PayloadRecord(0, 0, 0, 0, Bytes({1, 2, 3}), -1, 1), std::invalid_argument);
  EXPECT_NO_THROW(PayloadRecord(0, 0, 0, 0, Bytes({1, 2, 3}), 3, 0));
  EXPECT_THROW(CompositeRecord(CompositeRecord::Records{}), std::invalid_argument);
  EXPECT_THROW(CompositeRecord(std::shared_ptr<const StreamRecord>()), std::invalid_argument);
}

}  // namespace
}  // namespace tarvex::host
