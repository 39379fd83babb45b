/*
 * Exercises FrameEncoder with fake compression sessions, so each output of the session is chosen
 * by the test. Encode hands the encoder an image, which opens a session if none is open; Emit then
 * plays that session's answer, and the subscriptions made in the fixture's constructor collect the
 * resulting records in descriptors_ and frames_. Emit delivers before it returns, so the tests
 * check the records straight after it. An Encode has to come before the first Emit, because the
 * encoder's callback reaches the factory only when a session is opened.
 */
#include "extensions/upload/frame_encoder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/testing/hex_bytes.h"
#include "host/recordstream/descriptor_record.h"
#include "host/recordstream/payload_record.h"
#include "platform/compression/testing/fake_compression_session.h"
#include "platform/pixelbuffer/media_status.h"

namespace tarvex::extensions {
namespace {

using foundation::ToHex;
using host::DescriptorRecord;
using host::PayloadRecord;
using platform::MediaTime;
using platform::SampleBuffer;
using platform::testing_support::FakeCompressionSessionFactory;
using platform::testing_support::MakeCompressedSample;

using Units = std::vector<std::vector<uint8_t>>;

// With their 4-byte start codes the two sets take 8 and 6 bytes, so a key frame with these
// defaults grows by 14 bytes.
const std::vector<uint8_t> kSps = {0x67, 0x64, 0x00, 0x1F};
const std::vector<uint8_t> kPps = {0x68, 0xEE};

std::shared_ptr<SampleBuffer> ImageSample(int32_t width, int32_t height) {
  std::shared_ptr<platform::PixelBuffer> image;
  EXPECT_EQ(platform::PixelBuffer::Create(width, height, platform::PixelFormat::kBiPlanar420FullRange, image), 0);
  return SampleBuffer::ForImage(image, MediaTime{0, 1000});
}

std::shared_ptr<SampleBuffer> Compressed(const Units& units, bool keyFrame, MediaTime time = {40, 1000},
                                         std::vector<uint8_t> sps = kSps, std::vector<uint8_t> pps = kPps) {
  return MakeCompressedSample(units, keyFrame, time, {std::move(sps), std::move(pps)});
}

// Takes the bytes as they are, length prefixes included, so a test can supply lengths that do not
// fit the data.
std::shared_ptr<SampleBuffer> RawCompressed(std::vector<uint8_t> data, bool keyFrame) {
  auto format = std::make_shared<const platform::FormatDescription>(0, 0, Units{kSps, kPps});
  return SampleBuffer::ForData(std::move(data), std::move(format), MediaTime{40, 1000}, keyFrame);
}

// One frame encoder over fake sessions, with everything its two events delivered.
class FrameEncoderTest : public ::testing::Test {
 protected:
  FrameEncoderTest() {
    encoder_.ParameterSetsReady.Subscribe([this](const EncoderRecordEventArgs& args) {
      descriptors_.push_back(std::dynamic_pointer_cast<const DescriptorRecord>(args.Record));
    });
    encoder_.FrameReady.Subscribe([this](const EncoderRecordEventArgs& args) {
      frames_.push_back(std::dynamic_pointer_cast<const PayloadRecord>(args.Record));
    });
  }

  // The defaults keep the geometry the same from call to call, so repeated calls stay on one
  // session.
  void Encode(int32_t width = 64, int32_t height = 48, int32_t orientation = 1) {
    encoder_.EncodeFrame(*ImageSample(width, height), orientation, MediaTime{0, 1000});
  }
  void Emit(std::shared_ptr<SampleBuffer> sample) { fakes_.Emit(0, std::move(sample)); }

  FakeCompressionSessionFactory fakes_;
  // Declared after fakes_ and so destroyed before it: the encoder closes its session while the
  // factory still exists. The settings test shows what quality 4 means here: 30 frames and 4000000
  // bits per second.
  FrameEncoder encoder_{host::VideoQuality(4), fakes_.Factory()};
  std::vector<std::shared_ptr<const DescriptorRecord>> descriptors_;
  std::vector<std::shared_ptr<const PayloadRecord>> frames_;
};

// The expected hex of one converted unit: 06 05 gives 000000010605.
std::string Annex(const std::vector<uint8_t>& unit) { return "00000001" + ToHex(unit); }

struct ConversionCase {
  const char* name;
  bool primeWithKeyFrame;  // a key frame goes first, so the case's frame is not the stream's first
  std::shared_ptr<SampleBuffer> sample;
  // Includes the announcement made by the priming key frame, so a primed case expects 1 even if
  // its own frame raises nothing.
  size_t descriptorEvents;
  bool frameRaised;
  uint16_t flags;
  std::string expectedHex;  // empty: only the count is checked
  // 0 means that the count is not checked.
  int32_t expectedCount;
};

std::vector<ConversionCase> ConversionCases() {
  const std::vector<uint8_t> u1 = {0x65, 0x88, 0x84};
  const std::vector<uint8_t> u2 = {0x06, 0x05};
  // Each unit is 496 bytes behind a 4-byte length, so the two make a sample of exactly 1000 bytes.
  const Units twoLarge = {std::vector<uint8_t>(496, 0x41), std::vector<uint8_t>(496, 0x42)};
  // The first unit is whole, but the second claims 9 bytes where 2 are left. The record must not
  // appear even though the first unit was already converted.
  std::vector<uint8_t> past = {0, 0, 0, 3, 0x65, 0x88, 0x84, 0, 0, 0, 9, 1, 2};
  // Read as a signed number this length would be -1 and pass a check against the remaining bytes;
  // read as unsigned it is 4294967295 and is refused.
  std::vector<uint8_t> negative = {0xFF, 0xFF, 0xFF, 0xFF, 0x65, 0x88, 0x84, 0x00};
  return {
      {"non-key frames before the first key frame are dropped", false, Compressed({u1}, false), 0, false, 0, "", 0},
      {"first key frame announces and carries the parameter sets", false, Compressed({u1, u2}, true), 1, true, 3,
       Annex(kSps) + Annex(kPps) + Annex(u1) + Annex(u2), 0},
      {"non-key frame carries its units alone", true, Compressed({u1, u2}, false), 1, true, 0,
       Annex(u1) + Annex(u2), 0},
      {"1000-byte non-key sample gives 1000 bytes", true, Compressed(twoLarge, false), 1, true, 0, "", 1000},
      {"1000-byte key sample with 12- and 8-byte blocks gives 1020", false,
       Compressed(twoLarge, true, {40, 1000}, std::vector<uint8_t>(8, 0x67), std::vector<uint8_t>(4, 0x68)), 1,
       true, 3, "", 1020},
      {"length past the data raises nothing", true, RawCompressed(past, false), 1, false, 0, "", 0},
      {"length with the top bit set raises nothing", true, RawCompressed(negative, false), 1, false, 0, "", 0},
  };
}

class FrameConversion : public FrameEncoderTest, public ::testing::WithParamInterface<ConversionCase> {};

TEST_P(FrameConversion, RaisesTheExpectedRecords) {
  const auto& c = GetParam();
  // Opens the session whose output is emitted below; the image itself has no bearing on the
  // expected bytes.
  Encode();
  if (c.primeWithKeyFrame) {
    Emit(Compressed({{0x65}}, true));
    // Removes the priming frame's record so that frames_ holds the case's frame alone;
    // descriptors_ keeps its entry.
    frames_.clear();
  }
  Emit(c.sample);
  EXPECT_EQ(descriptors_.size(), c.descriptorEvents);
  ASSERT_EQ(frames_.size(), c.frameRaised ? 1u : 0u);
  if (!c.frameRaised) return;
  const auto& frame = *frames_[0];
  EXPECT_EQ(frame.Flags(), c.flags);
  EXPECT_EQ(frame.Channel(), 0);
  EXPECT_EQ(frame.Offset(), 0);
  if (!c.expectedHex.empty()) {
    EXPECT_EQ(ToHex(frame.Bytes()), c.expectedHex);
  }
  if (c.expectedCount != 0) {
    EXPECT_EQ(frame.Count(), c.expectedCount);
  }
}

// GoogleTest accepts only letters, digits and underscores in these names, so the other characters
// of the description are replaced. The cast is needed because isalnum is undefined for negative
// char values.
INSTANTIATE_TEST_SUITE_P(FrameEncoder, FrameConversion, ::testing::ValuesIn(ConversionCases()),
                         [](const auto& info) {
                           std::string name = info.param.name;
                           for (auto& ch : name) ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                           return name;
                         });

TEST_F(FrameEncoderTest, OpensTheSessionWithTheStreamSettings) {
  Encode(64, 48, 3);
  ASSERT_EQ(fakes_.Sessions().size(), 1u);
  const auto& session = *fakes_.Sessions()[0];
  EXPECT_EQ(session.Width, 64);
  EXPECT_EQ(session.Height, 48);
  EXPECT_EQ(session.CodecType, platform::kCodecTypeH264);
  using P = platform::CompressionProperty;
  using V = platform::CompressionPropertyValue;
  // Compared as a whole list, so the order of the calls counts and an additional property would
  // fail the test too.
  const std::vector<std::pair<P, V>> expected = {{P::kRealTime, V(true)},
                                                 {P::kAllowFrameReordering, V(false)},
                                                 {P::kMaxKeyFrameInterval, V(int64_t{21})},
                                                 {P::kExpectedFrameRate, V(int64_t{30})},
                                                 {P::kAverageBitRate, V(int64_t{4000000})}};
  EXPECT_EQ(session.Properties, expected);
  ASSERT_EQ(session.Frames.size(), 1u);

  // The descriptor is announced only when a key frame brings the parameter sets, so one is emitted
  // before its fields are checked.
  Emit(Compressed({{0x65}}, true));
  ASSERT_EQ(descriptors_.size(), 1u);
  const auto& descriptor = *descriptors_[0];
  EXPECT_EQ(descriptor.Width, 64u);
  EXPECT_EQ(descriptor.Height, 48u);
  EXPECT_EQ(descriptor.Orientation, 3u);
  EXPECT_EQ(descriptor.FrameRate, 30u);
  EXPECT_EQ(descriptor.BlocksPresent, 1u);
  EXPECT_EQ(ToHex(descriptor.ParameterSetA), Annex(kSps));
  EXPECT_EQ(ToHex(descriptor.ParameterSetB), Annex(kPps));
}

struct GeometryChange {
  const char* name;
  int32_t width, height, orientation;
};

class FrameEncoderGeometry : public FrameEncoderTest, public ::testing::WithParamInterface<GeometryChange> {};

// Each case changes either the size or the orientation, and either alone must replace the session.
TEST_P(FrameEncoderGeometry, FlushesAndReplacesTheSessionWithoutANewAnnouncement) {
  Encode(64, 48, 1);
  Emit(Compressed({{0x65}}, true));
  Encode(64, 48, 1);  // same geometry: same session
  ASSERT_EQ(fakes_.Sessions().size(), 1u);

  const auto& change = GetParam();
  Encode(change.width, change.height, change.orientation);
  ASSERT_EQ(fakes_.Sessions().size(), 2u);
  // One flush shows that pending frames were completed before the session was invalidated.
  EXPECT_EQ(fakes_.Sessions()[0]->CompleteCalls, 1);
  EXPECT_TRUE(fakes_.Sessions()[0]->Invalidated);
  EXPECT_TRUE(fakes_.Sessions()[0]->Destroyed);

  // The new session brings other parameter sets. They are not announced, so descriptors_ stays at
  // 1, but they do travel inside the key frame.
  Emit(Compressed({{0x65}}, true, {80, 1000}, {0x67, 0x01}, {0x68, 0x02}));
  EXPECT_EQ(descriptors_.size(), 1u);
  ASSERT_EQ(frames_.size(), 2u);
  // Three pieces, each behind its start code: the two new sets 6701 and 6802, then the unit 65, 17
  // bytes together.
  EXPECT_EQ(ToHex(frames_[1]->Bytes()), "0000000167010000000168020000000165");
}

INSTANTIATE_TEST_SUITE_P(FrameEncoder, FrameEncoderGeometry,
                         ::testing::Values(GeometryChange{"Size", 32, 48, 1},
                                           GeometryChange{"Orientation", 64, 48, 6}),
                         [](const auto& info) { return std::string(info.param.name); });

// Unlike a change of geometry, a reset must wait for a key frame again and announce the sets a
// second time.
TEST_F(FrameEncoderTest, ResetAnnouncesTheParameterSetsAgain) {
  Encode();
  Emit(Compressed({{0x65}}, true));
  encoder_.Reset(false);
  // Reset(false) gives up pending frames, so the old session is invalidated without being
  // completed.
  EXPECT_EQ(fakes_.Sessions()[0]->CompleteCalls, 0);
  EXPECT_TRUE(fakes_.Sessions()[0]->Invalidated);

  Encode();
  ASSERT_EQ(fakes_.Sessions().size(), 2u);
  Emit(Compressed({{0x41}}, false));  // still waiting for the new session's key frame
  EXPECT_EQ(frames_.size(), 1u);
  Emit(Compressed({{0x65}}, true));
  EXPECT_EQ(descriptors_.size(), 2u);
  EXPECT_EQ(frames_.size(), 2u);
}

TEST_F(FrameEncoderTest, InvalidSessionIsDroppedAndReopenedOtherFailuresThrow) {
  Encode();
  fakes_.Sessions()[0]->NextEncodeStatus = platform::media_status::kInvalidSession;
  // The frame is lost without an exception, and the encoder closes the session on the spot.
  EXPECT_NO_THROW(Encode());
  EXPECT_TRUE(fakes_.Sessions()[0]->Invalidated);
  EXPECT_EQ(fakes_.Sessions()[0]->CompleteCalls, 0);

  // With no session left, this call opens the second one, which then holds this frame alone.
  Encode();
  ASSERT_EQ(fakes_.Sessions().size(), 2u);
  EXPECT_EQ(fakes_.Sessions()[1]->Frames.size(), 1u);

  fakes_.Sessions()[1]->NextEncodeStatus = platform::media_status::kParameterError;
  try {
    Encode();
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    // The message is the fixed text, a space and the status in decimal.
    EXPECT_EQ(std::string(e.what()), "The compression session refused the frame: -12902");
  }
  // Only an invalid session is dropped; after other failures the same one stays in use.
  EXPECT_FALSE(fakes_.Sessions()[1]->Invalidated);

  fakes_.FailNextCreate(platform::media_status::kAllocationFailed);
  // The open session has to go first, or the next Encode would reuse it and the prepared creation
  // failure would not be met.
  encoder_.Close(false);
  EXPECT_NO_THROW(Encode());  // no session: the frame is skipped, the next one tries again
  Encode();
  // The failed creation adds no session: two from before and one from the last call make three.
  EXPECT_EQ(fakes_.Sessions().size(), 3u);
}

TEST_F(FrameEncoderTest, PresentationTimeInMicroseconds) {
  Encode();
  // 3 units of half a second are 1.5 s, or 1500000 microseconds.
  Emit(Compressed({{0x65}}, true, MediaTime{3, 2}));
  ASSERT_EQ(frames_.size(), 1u);
  EXPECT_EQ(frames_[0]->Timestamp(), 1500000u);
}

TEST_F(FrameEncoderTest, LargeFrameGrowsTheBufferForGood) {
  Encode();
  EXPECT_EQ(encoder_.BufferSize(), 262144u);
  // With its length prefix this sample is 300000 bytes, but it is dropped before a buffer is
  // taken, so it does not grow the size.
  Emit(Compressed({std::vector<uint8_t>(300000 - 4, 0x41)}, false));  // dropped, no key frame yet
  // 299982 bytes of unit, 4 of start code and 14 of parameter sets make 300000, above the initial
  // 262144.
  Emit(Compressed({std::vector<uint8_t>(300000 - 4 - 14, 0x65)}, true));
  ASSERT_EQ(frames_.size(), 1u);
  EXPECT_EQ(frames_[0]->Count(), 300000);
  EXPECT_EQ(encoder_.BufferSize(), 300000u);
  // Letting the record go leaves the large buffer free for the small frame that follows.
  frames_.clear();
  Emit(Compressed({{0x41}}, false));
  EXPECT_EQ(encoder_.BufferSize(), 300000u);
  ASSERT_EQ(frames_.size(), 1u);
  EXPECT_GE(frames_[0]->Data()->capacity(), 300000u);  // room for the largest frame, filled only as far as this one
}

// A queued record keeps its bytes while the encoder goes on; once the viewer session lets it go, its buffer
// takes a later frame instead of a new one.
TEST_F(FrameEncoderTest, RecordsOwnTheirBytesAndReleasedBuffersAreReused) {
  Encode();
  Emit(Compressed({{0x65, 0x01}}, true));
  Emit(Compressed({{0x41, 0x02}}, false));
  Emit(Compressed({{0x41, 0x03}}, false));
  ASSERT_EQ(frames_.size(), 3u);
  EXPECT_EQ(ToHex(frames_[0]->Bytes()), Annex(kSps) + Annex(kPps) + "000000016501");
  EXPECT_EQ(ToHex(frames_[1]->Bytes()), "000000014102");
  EXPECT_EQ(ToHex(frames_[2]->Bytes()), "000000014103");

  // A bare pointer, kept only for comparison: a shared one would count as a holder and prevent the
  // reuse under test.
  const auto* released = frames_[1]->Data().get();
  // The third record moves to index 1, so the next frame lands at index 2.
  frames_.erase(frames_.begin() + 1);
  Emit(Compressed({{0x41, 0x04}}, false));
  ASSERT_EQ(frames_.size(), 3u);
  EXPECT_EQ(frames_[2]->Data().get(), released);
  EXPECT_EQ(ToHex(frames_[2]->Bytes()), "000000014104");
  EXPECT_EQ(ToHex(frames_[1]->Bytes()), "000000014103");
}

TEST_F(FrameEncoderTest, AnnouncedDescriptorIsASnapshot) {
  Encode();
  Emit(Compressed({{0x65}}, true));
  ASSERT_EQ(descriptors_.size(), 1u);
  // This key frame overwrites the encoder's own parameter sets. The record announced earlier must
  // still show the first ones.
  Emit(Compressed({{0x65}}, true, {80, 1000}, {0x67, 0x99}, {0x68, 0x99}));
  EXPECT_EQ(descriptors_.size(), 1u);
  EXPECT_EQ(ToHex(descriptors_[0]->ParameterSetA), Annex(kSps));
  EXPECT_EQ(ToHex(descriptors_[0]->ParameterSetB), Annex(kPps));
}

TEST_F(FrameEncoderTest, FailedOutputRaisesNothingAndTheEncoderGoesOn) {
  Encode();
  // An error status, then a success with neither sample nor dropped flag: both are logged and
  // raise no frame.
  fakes_.Emit(platform::media_status::kEncoderFailed, nullptr);
  fakes_.Emit(0, nullptr);
  EXPECT_TRUE(frames_.empty());
  Emit(Compressed({{0x65}}, true));
  EXPECT_EQ(frames_.size(), 1u);
}

TEST_F(FrameEncoderTest, EncodingLastsUntilTheSessionHasFinishedTheFrame) {
  struct Case {
    const char* name;
    int32_t status;
    std::shared_ptr<SampleBuffer> sample;
    uint32_t infoFlags;
    size_t frames;
  };
  // The three ways a frame can leave the session: with a sample, encoded to nothing, or failed.
  // Each has to raise FrameFinished exactly once.
  const Case cases[] = {
      {"converted", 0, Compressed({{0x65}}, true), 0, 1},
      {"encoded to nothing", 0, nullptr, platform::kEncodeInfoFrameDropped, 0},
      {"failed", platform::media_status::kEncoderFailed, nullptr, 0, 0},
  };
  int finished = 0;
  bool encodingSeen = true;
  encoder_.FrameFinished.Subscribe([&] {
    ++finished;
    // Read inside the handler, because a check after Emit could not tell whether the count fell
    // before or after the event.
    encodingSeen = encoder_.Encoding();
  });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Closes the earlier round's session and restores the wait for a key frame, so each case
    // starts from the same state.
    encoder_.Reset(false);
    frames_.clear();
    finished = 0;
    EXPECT_FALSE(encoder_.Encoding());
    Encode();
    EXPECT_TRUE(encoder_.Encoding());
    fakes_.Emit(c.status, c.sample, c.infoFlags);
    EXPECT_EQ(finished, 1);
    EXPECT_FALSE(encodingSeen);  // the event comes once the frame no longer counts
    EXPECT_FALSE(encoder_.Encoding());
    EXPECT_EQ(frames_.size(), c.frames);
  }
}

TEST_F(FrameEncoderTest, AFrameTheSessionRefusedOrDroppedWithTheSessionIsNotEncoding) {
  Encode();
  fakes_.Sessions()[0]->NextEncodeStatus = platform::media_status::kParameterError;
  // The refused frame was counted before the session turned it down and must be taken back,
  // leaving just the first one.
  EXPECT_THROW(Encode(), std::runtime_error);
  EXPECT_TRUE(encoder_.Encoding());  // the first frame is still in the session
  fakes_.Emit(0, nullptr, platform::kEncodeInfoFrameDropped);
  EXPECT_FALSE(encoder_.Encoding());
  Encode();
  fakes_.Sessions()[0]->NextEncodeStatus = platform::media_status::kInvalidSession;
  // The session is reported invalid, so closing it also clears the frame from the call before,
  // which will never come out.
  Encode();
  Encode();  // on a new session; the one before it went with the old session
  ASSERT_EQ(fakes_.Sessions().size(), 2u);
  // One output is enough to reach 0; a frame still counted from the old session would leave
  // Encoding true.
  fakes_.Emit(0, nullptr, platform::kEncodeInfoFrameDropped);
  EXPECT_FALSE(encoder_.Encoding());
  Encode();
  // No output is emitted here: closing the session must itself bring the count back to 0.
  encoder_.Reset(false);
  EXPECT_FALSE(encoder_.Encoding());
}

}  // namespace
}  // namespace tarvex::extensions
