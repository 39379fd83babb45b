/*
 * Feeds hand-made records to the writer and compares the file's bytes, the tally and the summary
 * line with what they should give. Small builders make the records, and the fixture supplies a
 * path in the temporary folder, reads it back and removes it. The later tests do without that
 * file: one only counts, the other asks for a path that cannot be created.
 */
#include "tools/testpeer/testpeer_annexb.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "host/recordstream/composite_record.h"
#include "host/recordstream/descriptor_record.h"
#include "host/recordstream/payload_record.h"
#include "host/recordstream/text_record.h"

namespace tarvex::tools {
namespace {

using Bytes = std::vector<uint8_t>;

std::shared_ptr<const host::PayloadRecord> Payload(uint16_t flags, uint64_t timestamp, Bytes data) {
  return std::make_shared<host::PayloadRecord>(0, flags, timestamp, 0, std::make_shared<const Bytes>(std::move(data)));
}

// Only the presence value and the two sets vary between the tests; the writer looks at no other
// field of a descriptor.
host::DescriptorRecord Descriptor(uint32_t blocksPresent, Bytes a, Bytes b) {
  return host::DescriptorRecord(0, 0, 0, 0, 0, 64, 48, 0, 30, blocksPresent, std::move(a), std::move(b));
}

class AnnexBFileTest : public ::testing::Test {
 protected:
  // The process id in the name keeps test processes that run at the same time off each other's
  // file.
  std::filesystem::path path_ =
      std::filesystem::temp_directory_path() / ("annexb_test_" + std::to_string(::getpid()) + ".h264");
  void TearDown() override { std::filesystem::remove(path_); }

  Bytes Contents() const {
    std::ifstream in(path_, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
  }
};

TEST_F(AnnexBFileTest, WritesParameterSetsAndFramesInTheOrderTheyArrive) {
  std::string error;
  auto file = AnnexBFile::Create(path_.string(), error);
  ASSERT_TRUE(file) << error;

  // The host's sets carry their start codes; one without gets a start code, so a decoder still finds it.
  EXPECT_TRUE(file->Add(Descriptor(1, {0, 0, 0, 1, 0x67, 0xA}, {0x68, 0xB})));
  // A record type the writer does not handle still counts as success and leaves no bytes.
  EXPECT_TRUE(file->Add(host::TextRecord(1, "not video")));
  EXPECT_TRUE(file->Add(*Payload(3, 0, {0, 0, 0, 1, 0x65, 1})));
  EXPECT_TRUE(file->Add(*Payload(0, 33, {0, 0, 0, 1, 0x41, 2})));
  // A descriptor without sets adds nothing; a composite adds its inner records in order.
  EXPECT_TRUE(file->Add(Descriptor(0, {0x67, 0xF}, {0x68, 0xF})));
  EXPECT_TRUE(file->Add(host::CompositeRecord(host::CompositeRecord::Records{
      Payload(0, 66, {0, 0, 1, 0x41, 3}), Payload(3, 99, {0, 0, 1, 0x65, 4})})));

  // The set that starts with 0x68 has gained a four-byte start code. The last two frames keep
  // their three-byte ones, since payload data is copied unchanged.
  const Bytes expected = {0, 0, 0, 1, 0x67, 0xA, 0, 0, 0, 1, 0x68, 0xB, 0, 0, 0, 1, 0x65, 1,
                          0, 0, 0, 1, 0x41, 2,   0, 0, 1, 0x41, 3,      0, 0, 1, 0x65, 4};
  // The writer is still open here, so the bytes are found only because each write is flushed.
  EXPECT_EQ(Contents(), expected);
  const auto tally = file->Counts();
  EXPECT_EQ(tally.Frames, 4u);
  EXPECT_EQ(tally.KeyFrames, 2u);
  // A first timestamp of 0 is printed like any other: an empty optional, not zero, marks a tally
  // without frames.
  EXPECT_EQ(file->Summary(), "4 frames, 2 key frames, timestamps 0 to 99 (increasing)");
}

TEST_F(AnnexBFileTest, TellsTimestampsThatDoNotIncrease) {
  std::string error;
  auto file = AnnexBFile::Create("", error);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->Summary(), "0 frames, 0 key frames");
  // The second 20 is the one step that does not rise; the 30 after it must not clear the mark.
  for (uint64_t t : {10u, 20u, 20u, 30u}) EXPECT_TRUE(file->Add(*Payload(1, t, {1})));
  EXPECT_FALSE(file->Counts().Increasing);
  EXPECT_EQ(file->Counts().KeyFrames, 0u);  // only both flag bits mark a key frame
  EXPECT_EQ(file->Summary(), "4 frames, 0 key frames, timestamps 10 to 30 (not increasing)");
}

TEST_F(AnnexBFileTest, AFileThatCannotBeCreatedIsRefusedWithTheReason) {
  std::string error;
  // Opening for writing creates a missing file but not a missing folder, so this path fails.
  EXPECT_FALSE(AnnexBFile::Create("/nonexistent-folder/x.h264", error));
  EXPECT_NE(error.find("/nonexistent-folder/x.h264"), std::string::npos) << error;
}

}  // namespace
}  // namespace tarvex::tools
