/*
 * Tests the fakes themselves: the byte layout of a made sample, and the one-shot statuses and
 * lasting records of the session factory.
 */
#include "platform/compression/testing/fake_compression_session.h"

#include <gtest/gtest.h>

#include "platform/pixelbuffer/media_status.h"

namespace tarvex::platform::testing_support {
namespace {

TEST(FakeCompressionSessionTest, CompressedSampleHoldsLengthPrefixedUnits) {
  auto sample = MakeCompressedSample({std::vector<uint8_t>(496, 0x41), std::vector<uint8_t>(496, 0x01)},
                                     false, {1500, 1000}, {{0x67, 1, 2}, {0x68, 3}});
  // Two units of 4 + 496 bytes make 1000.
  ASSERT_EQ(sample->DataLength(), 1000u);
  auto data = sample->Data();
  EXPECT_EQ((std::vector<uint8_t>(data.begin(), data.begin() + 5)),
            (std::vector<uint8_t>{0, 0, 1, 0xF0, 0x41}));
  // The second unit's length prefix starts right after the first unit, at offset 500.
  EXPECT_EQ((std::vector<uint8_t>(data.begin() + 500, data.begin() + 505)),
            (std::vector<uint8_t>{0, 0, 1, 0xF0, 0x01}));
  // The sample was made with keyFrame false, so the not-sync flag must be present and true.
  EXPECT_TRUE(std::get<bool>(*sample->SampleAttachments()->front().Get(kNotSyncKey)));
  std::span<const uint8_t> pps;
  // Index 1 is the second parameter set passed in, the two bytes {0x68, 3}.
  ASSERT_EQ(sample->GetFormatDescription()->GetH264ParameterSet(1, pps), media_status::kOk);
  EXPECT_EQ(pps.size(), 2u);
}

TEST(FakeCompressionSessionTest, FactoryRecordsSessionsAndAnswersTheStatusesItIsGiven) {
  FakeCompressionSessionFactory fake;
  auto factory = fake.Factory();
  std::unique_ptr<CompressionSession> session;
  // Meant for the first creation only; the second one below must succeed without a reset.
  fake.FailNextCreate(media_status::kEncoderFailed);
  EXPECT_EQ(factory(
                8, 8, kCodecTypeH264, [](int32_t, uint32_t, auto) {}, session),
            media_status::kEncoderFailed);
  EXPECT_EQ(session, nullptr);
  int outputs = 0;
  ASSERT_EQ(factory(
                16, 8, kCodecTypeH264, [&](int32_t, uint32_t, auto) { ++outputs; }, session),
            media_status::kOk);
  // The failed creation left no record, so this one belongs to the second call.
  ASSERT_EQ(fake.Sessions().size(), 1u);
  auto record = fake.Sessions().back();
  // Set through the shared record, it applies to the next EncodeFrame and is then back to 0.
  record->NextEncodeStatus = media_status::kInvalidSession;
  EXPECT_EQ(session->EncodeFrame(nullptr, {0, 1000}, {}), media_status::kInvalidSession);
  EXPECT_EQ(session->EncodeFrame(nullptr, {1, 1000}, {}), media_status::kOk);
  fake.Emit(media_status::kOk, nullptr);
  EXPECT_EQ(outputs, 1);
  // Destroying the session leaves the record readable, as the test and the factory still hold it.
  session.reset();
  EXPECT_TRUE(record->Destroyed);
  // Both frames count, including the one answered with kInvalidSession.
  EXPECT_EQ(record->Frames.size(), 2u);
  EXPECT_EQ(record->Width, 16);
}

}  // namespace
}  // namespace tarvex::platform::testing_support
