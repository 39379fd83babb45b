/*
 * Feeds small synthetic NV12 frames to a real X264CompressionSession and checks the status of each
 * call, the delivered samples and how long images stay alive. Frame makes the input, Open creates
 * a session, and a Recorder or a lambda receives the output on the session's own thread, so what
 * the two threads share sits behind a mutex, an atomic or a promise. Whatever a callback refers to
 * is declared before its session and so is destroyed after it. Tests that look at a full set of
 * outputs call CompleteFrames first, because EncodeFrame may return before its frame is delivered.
 */
#include "platform/compression/x264_compression_session.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/pixelbuffer/media_status.h"

namespace tarvex::platform {
namespace {

// Both sides are multiples of 16, so a frame is exactly 6 by 4 macroblocks and needs no cropping.
constexpr int32_t kWidth = 96;
constexpr int32_t kHeight = 64;

// The luma is a diagonal gradient that moves by 7 levels per index, so successive frames differ:
// the top left pixel is 0 in frame 0 and 7 in frame 1.
std::shared_ptr<PixelBuffer> Frame(int index, PixelFormat format = PixelFormat::kBiPlanar420VideoRange,
                                   int32_t width = kWidth, int32_t height = kHeight) {
  std::shared_ptr<PixelBuffer> buffer;
  // EXPECT rather than ASSERT, which googletest allows only in functions returning void; the null
  // check below therefore has to cover a failed creation.
  EXPECT_EQ(PixelBuffer::Create(width, height, format, buffer), media_status::kOk);
  // A format without two planes, such as kBgra in the refusal test, comes back with its pixels
  // unwritten.
  if (!buffer || buffer->PlaneCount() != 2) return buffer;
  for (int32_t y = 0; y < height; ++y) {
    // Rows are found through the stride, which may be larger than the width.
    uint8_t* row = buffer->BaseAddressOfPlane(0) + static_cast<size_t>(y) * buffer->BytesPerRowOfPlane(0);
    for (int32_t x = 0; x < width; ++x) row[x] = static_cast<uint8_t>((x * 3 + y * 5 + index * 7) & 0xFF);
  }
  // 128 is neutral chroma, so the picture is grey. The fill spans whole strides, padding included.
  std::memset(buffer->BaseAddressOfPlane(1), 128,
              static_cast<size_t>(buffer->BytesPerRowOfPlane(1)) * buffer->HeightOfPlane(1));
  return buffer;
}

struct Output {
  int32_t Status;
  std::shared_ptr<SampleBuffer> Sample;
  std::thread::id Thread;
};

// Collects what the session delivers.
class Recorder {
 public:
  CompressionOutputCallback Callback() {
    // Captures the recorder by pointer, so the recorder must outlive each session that was given
    // this callback.
    return [this](int32_t status, uint32_t, std::shared_ptr<SampleBuffer> sample) {
      std::lock_guard lock(mutex_);
      outputs_.push_back({status, std::move(sample), std::this_thread::get_id()});
    };
  }
  // Hands over what has arrived and leaves the list empty, so a second call returns only what came
  // in between.
  std::vector<Output> Take() {
    std::lock_guard lock(mutex_);
    return std::move(outputs_);
  }

 private:
  std::mutex mutex_;
  std::vector<Output> outputs_;
};

std::unique_ptr<CompressionSession> Open(CompressionOutputCallback callback) {
  std::unique_ptr<CompressionSession> session;
  EXPECT_EQ(X264CompressionSession::Create(kWidth, kHeight, kCodecTypeH264, std::move(callback), session),
            media_status::kOk);
  return session;
}

// The NAL unit types of a sample, read through its 4-byte length prefixes; empty when a prefix lies.
std::vector<int> NalTypes(const SampleBuffer& sample) {
  std::vector<int> types;
  auto data = sample.Data();
  size_t pos = 0;
  while (pos < data.size()) {
    // A unit needs its 4 prefix bytes and at least the one-byte NAL header.
    if (data.size() - pos < 5) return {};
    // The prefix is big-endian: 00 00 01 02 means 258 bytes.
    size_t length = (size_t{data[pos]} << 24) | (size_t{data[pos + 1]} << 16) | (size_t{data[pos + 2]} << 8) |
                    data[pos + 3];
    pos += 4;
    // Compares with the bytes that remain instead of adding to pos, so a huge length cannot wrap
    // around.
    if (length == 0 || length > data.size() - pos) return {};
    // The low five bits of the header are the type: 0x65 gives 5, a slice of an IDR picture.
    types.push_back(data[pos] & 0x1F);
    pos += length;
  }
  return types;
}

TEST(X264CompressionSessionTest, CreateRefusesWhatTheLibraryCannotEncode) {
  struct Case {
    int32_t Width;
    int32_t Height;
    uint32_t Codec;
  } const cases[] = {
      {kWidth, kHeight, 0x68766331},  // 'hvc1'
      {95, 64, kCodecTypeH264},      {96, 63, kCodecTypeH264},
      {0, 64, kCodecTypeH264},       {16386, 64, kCodecTypeH264},
  };
  // Each case breaks one rule alone: the codec, an odd width, an odd height, a zero width, and
  // 16386, which is even but above the limit of 16384. A refusal must also leave the out pointer
  // null.
  for (const auto& c : cases) {
    std::unique_ptr<CompressionSession> session;
    EXPECT_EQ(X264CompressionSession::Create(
                  c.Width, c.Height, c.Codec, [](int32_t, uint32_t, auto) {}, session),
              media_status::kParameterError);
    EXPECT_EQ(session, nullptr);
  }
}

TEST(X264CompressionSessionTest, PropertiesAcceptTheValuesTheSessionHonours) {
  Recorder recorder;
  auto session = Open(recorder.Callback());
  struct Case {
    CompressionProperty Key;
    CompressionPropertyValue Value;
    int32_t Status;
  } const cases[] = {
      {CompressionProperty::kRealTime, true, media_status::kOk},
      {CompressionProperty::kRealTime, false, media_status::kPropertyNotSupported},
      {CompressionProperty::kAllowFrameReordering, false, media_status::kOk},
      {CompressionProperty::kAllowFrameReordering, true, media_status::kPropertyNotSupported},
      {CompressionProperty::kAllowFrameReordering, int64_t{0}, media_status::kParameterError},
      {CompressionProperty::kMaxKeyFrameInterval, int64_t{21}, media_status::kOk},
      {CompressionProperty::kMaxKeyFrameInterval, int64_t{0}, media_status::kParameterError},
      {CompressionProperty::kMaxKeyFrameInterval, true, media_status::kParameterError},
      {CompressionProperty::kExpectedFrameRate, int64_t{30}, media_status::kOk},
      {CompressionProperty::kAverageBitRate, int64_t{300000}, media_status::kOk},
      {CompressionProperty::kAverageBitRate, int64_t{-1}, media_status::kParameterError},
  };
  // Two kinds of refusal are told apart: a value of the wrong type or out of range is a parameter
  // error, while a well-formed value the session cannot honour, such as real time off, is not
  // supported.
  for (const auto& c : cases) {
    EXPECT_EQ(session->SetProperty(c.Key, c.Value), c.Status) << static_cast<int>(c.Key);
  }
  // The settings are closed as soon as this call returns; the test does not wait for the frame to
  // come out.
  ASSERT_EQ(session->EncodeFrame(Frame(0), {0, 1000}, MediaTime::Invalid()), media_status::kOk);
  EXPECT_EQ(session->SetProperty(CompressionProperty::kAverageBitRate, int64_t{600000}),
            media_status::kPropertyNotSupported);
}

TEST(X264CompressionSessionTest, DeliversEveryFrameAsLengthPrefixedUnitsWithKeyFramesInTheInterval) {
  Recorder recorder;
  auto session = Open(recorder.Callback());
  ASSERT_EQ(session->SetProperty(CompressionProperty::kMaxKeyFrameInterval, int64_t{5}), media_status::kOk);
  constexpr int kFrames = 17;
  for (int i = 0; i < kFrames; ++i) {
    ASSERT_EQ(session->EncodeFrame(Frame(i), {i * 33, 1000}, MediaTime::Invalid()), media_status::kOk);
  }
  // Waits for the frames still in progress; without it Take could run before the last ones were
  // delivered.
  ASSERT_EQ(session->CompleteFrames(), media_status::kOk);
  auto outputs = recorder.Take();
  ASSERT_EQ(outputs.size(), static_cast<size_t>(kFrames));
  int sinceKey = 0;
  for (size_t i = 0; i < outputs.size(); ++i) {
    SCOPED_TRACE(i);
    const auto& out = outputs[i];
    ASSERT_EQ(out.Status, media_status::kOk);
    ASSERT_NE(out.Sample, nullptr);
    EXPECT_NE(out.Thread, std::this_thread::get_id());
    EXPECT_EQ(out.Sample->PresentationTime(), (MediaTime{static_cast<int64_t>(i) * 33, 1000}));
    // The attachment says "not a sync sample", hence the negation. It is read on key frames too,
    // so it has to be present on them with the value false.
    bool key = !std::get<bool>(*out.Sample->SampleAttachments()->front().Get(kNotSyncKey));
    if (i == 0) {
      EXPECT_TRUE(key);
    }
    // Counts frames since the last key frame. With an interval of 5 the count may reach 4, as with
    // key frames at 0, 5, 10 and 15; earlier key frames pass as well.
    sinceKey = key ? 0 : sinceKey + 1;
    EXPECT_LT(sinceKey, 5);
    auto types = NalTypes(*out.Sample);
    ASSERT_FALSE(types.empty());
    for (int type : types) {
      EXPECT_NE(type, 7);  // no in-band parameter sets
      EXPECT_NE(type, 8);
    }
    // Only the last unit is checked, since units such as SEI may precede the slices: 5 is an IDR
    // slice, 1 a slice of another picture.
    EXPECT_EQ(types.back(), key ? 5 : 1);
  }
  const auto& format = outputs[0].Sample->GetFormatDescription();
  ASSERT_NE(format, nullptr);
  // The spans do not own their bytes; outputs keeps the sample and its format description alive
  // while they are read.
  std::span<const uint8_t> sps;
  std::span<const uint8_t> pps;
  ASSERT_EQ(format->GetH264ParameterSet(0, sps), media_status::kOk);
  ASSERT_EQ(format->GetH264ParameterSet(1, pps), media_status::kOk);
  EXPECT_EQ(sps[0] & 0x1F, 7);
  EXPECT_EQ(sps[1], 100);  // High profile
  EXPECT_EQ(pps[0] & 0x1F, 8);
  EXPECT_EQ(format->Width(), kWidth);
}

TEST(X264CompressionSessionTest, PresentationTimesThatDoNotIncreaseAreRaised) {
  Recorder recorder;
  auto session = Open(recorder.Callback());
  const MediaTime given[] = {{0, 1000}, {0, 1000}, {5, 1000}, {3, 1000}, {900000, 90000}};
  // The second 0 becomes 0 + 1, and 3 becomes 5 + 1 = 6 because it is behind the 5 before it.
  // 900000 at 90000 ticks a second is 10 s, so 10000 ms.
  const int64_t expected[] = {0, 1, 5, 6, 10000};
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(session->EncodeFrame(Frame(i), given[i], MediaTime::Invalid()), media_status::kOk);
  }
  ASSERT_EQ(session->CompleteFrames(), media_status::kOk);
  auto outputs = recorder.Take();
  ASSERT_EQ(outputs.size(), 5u);
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(outputs[i].Sample->PresentationTime(), (MediaTime{expected[i], 1000}));
}

TEST(X264CompressionSessionTest, RefusesImagesItCannotTake) {
  Recorder recorder;
  auto session = Open(recorder.Callback());
  EXPECT_EQ(session->EncodeFrame(nullptr, {0, 1000}, {}), media_status::kParameterError);
  EXPECT_EQ(session->EncodeFrame(Frame(0, PixelFormat::kBgra), {0, 1000}, {}), media_status::kParameterError);
  EXPECT_EQ(session->EncodeFrame(Frame(0, PixelFormat::kBiPlanar420VideoRange, 64, 64), {0, 1000}, {}),
            media_status::kParameterError);
  EXPECT_EQ(session->EncodeFrame(Frame(0), MediaTime::Invalid(), {}), media_status::kParameterError);
  // Accepted after four refusals: a refused image neither spoils the session nor settles its
  // colour range.
  ASSERT_EQ(session->EncodeFrame(Frame(0), {0, 1000}, {}), media_status::kOk);
  // The stream's colour range is fixed by its first frame.
  EXPECT_EQ(session->EncodeFrame(Frame(1, PixelFormat::kBiPlanar420FullRange), {40, 1000}, {}),
            media_status::kParameterError);
}

TEST(X264CompressionSessionTest, InvalidSessionAnswersTheInvalidStatusAndReleasesItsFrames) {
  // Counts are compared with their values at the start, so objects that exist outside this test do
  // not matter. The inner block ends the recorder and both sessions before the comparison.
  int64_t pixels = PixelBuffer::LiveCount();
  int64_t samples = SampleBuffer::LiveCount();
  {
    Recorder recorder;
    std::unique_ptr<CompressionSession> session;
    ASSERT_EQ(X264CompressionSession::Create(kWidth, kHeight, kCodecTypeH264, recorder.Callback(), session),
              media_status::kOk);
    // The hook exists only on the concrete class, not on the CompressionSession interface.
    auto* x264Session = static_cast<X264CompressionSession*>(session.get());
    ASSERT_EQ(session->EncodeFrame(Frame(0), {0, 1000}, {}), media_status::kOk);
    x264Session->SimulateInvalidationForTesting();
    EXPECT_EQ(session->EncodeFrame(Frame(1), {40, 1000}, {}), media_status::kInvalidSession);

    std::unique_ptr<CompressionSession> second = Open(recorder.Callback());
    ASSERT_EQ(second->EncodeFrame(Frame(0), {0, 1000}, {}), media_status::kOk);
    second->Invalidate();
    // Empties the recorder so that the last check sees only later arrivals; the number serves the
    // failure message.
    size_t delivered = recorder.Take().size();
    EXPECT_EQ(second->EncodeFrame(Frame(1), {40, 1000}, {}), media_status::kInvalidSession);
    EXPECT_EQ(second->CompleteFrames(), media_status::kInvalidSession);
    // Invalidate has to tolerate being called twice.
    second->Invalidate();
    EXPECT_TRUE(recorder.Take().empty()) << delivered << " delivered before";
  }
  EXPECT_EQ(PixelBuffer::LiveCount(), pixels);
  EXPECT_EQ(SampleBuffer::LiveCount(), samples);
}

TEST(X264CompressionSessionTest, EachFrameComesOutWithoutWaitingForTheNext) {
  // A still screen sends one frame per resend period: a frame held back until the next would come late.
  std::mutex mutex;
  std::condition_variable changed;
  int delivered = 0;
  auto session = Open([&](int32_t status, uint32_t, std::shared_ptr<SampleBuffer> sample) {
    EXPECT_EQ(status, media_status::kOk);
    std::lock_guard lock(mutex);
    ++delivered;
    changed.notify_all();
  });
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(session->EncodeFrame(Frame(i), {i * 200, 1000}, {}), media_status::kOk);
    std::unique_lock lock(mutex);
    // The next frame is sent only after this one is out, so an encoder that needs a successor
    // would run into the timeout. The predicate also covers a delivery that happened before the
    // wait began.
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), [&] { return delivered == i + 1; })) << i;
  }
}

TEST(X264CompressionSessionTest, TheImageIsLetGoBeforeItsFrameComesOut) {
  // The owner takes its next frame once this one is out: an image still held here would be one more frame
  // in memory.
  std::weak_ptr<PixelBuffer> image;
  std::promise<bool> heldAtOutput;
  // A promise can be set only once, which fits because this test sends a single frame.
  auto session = Open([&](int32_t, uint32_t, std::shared_ptr<SampleBuffer>) { heldAtOutput.set_value(!image.expired()); });
  {
    auto frame = Frame(0);
    image = frame;
    // Moves the only strong reference into the session; a copy kept here would keep the image
    // alive and fail the test.
    ASSERT_EQ(session->EncodeFrame(std::move(frame), {0, 1000}, {}), media_status::kOk);
  }
  auto answer = heldAtOutput.get_future();
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_FALSE(answer.get());
}

TEST(X264CompressionSessionTest, EncodeWaitsWhileTheSlotHoldsAnEarlierFrame) {
  std::promise<void> releaseFirst;
  auto gate = releaseFirst.get_future().share();
  std::atomic<int> delivered{0};
  auto session = Open([&](int32_t, uint32_t, std::shared_ptr<SampleBuffer>) {
    // fetch_add returns the old count, so only the first delivery waits at the gate and later ones
    // pass straight through.
    if (delivered.fetch_add(1) == 0) gate.wait();
  });
  ASSERT_EQ(session->EncodeFrame(Frame(0), {0, 1000}, {}), media_status::kOk);
  std::atomic<bool> thirdQueued{false};
  std::thread producer([&] {
    // The worker is held in the first callback; frame 1 fills the slot, frame 2 has to wait for it.
    EXPECT_EQ(session->EncodeFrame(Frame(1), {40, 1000}, {}), media_status::kOk);
    while (delivered.load() == 0) std::this_thread::yield();
    // By now the worker is stuck in the first callback and frame 1 is in the slot, so this call
    // cannot return until the gate opens.
    EXPECT_EQ(session->EncodeFrame(Frame(2), {80, 1000}, {}), media_status::kOk);
    thirdQueued.store(true);
  });
  while (delivered.load() == 0) std::this_thread::yield();
  // Gives the producer time to reach the blocked call. A session that waits properly passes
  // however long this lasts, because the gate is still closed.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(thirdQueued.load());
  // Frees the worker, which takes frame 1 and empties the slot for frame 2; only then can the join
  // return.
  releaseFirst.set_value();
  producer.join();
  EXPECT_TRUE(thirdQueued.load());
  ASSERT_EQ(session->CompleteFrames(), media_status::kOk);
  EXPECT_EQ(delivered.load(), 3);
}

}  // namespace
}  // namespace tarvex::platform
