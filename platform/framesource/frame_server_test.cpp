#include "platform/framesource/frame_server.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/framesource/synthetic_pattern.h"
#include "platform/pixelbuffer/media_status.h"

namespace tarvex::platform {
namespace {

constexpr int32_t kWidth = 64;
constexpr int32_t kHeight = 32;

// Frames of the synthetic pattern, in a stride wider than the slots' (the server copies row by row), and
// then what the script says: a failure status, or a frame of another size.
class ScriptedFrames final : public FrameGenerator {
 public:
  ScriptedFrames(int frames, int32_t thenStatus, bool thenResize = false)
      : frames_(frames), thenStatus_(thenStatus), thenResize_(thenResize) {}
  int32_t Next(std::shared_ptr<PixelBuffer>& out) override {
    const bool resized = frames_ <= 0 && thenResize_;
    if (frames_-- <= 0 && !resized) return thenStatus_;
    PixelBufferOptions options;
    options.BytesPerRow = {kWidth + 64, kWidth + 64};
    const int32_t height = resized ? kHeight * 2 : kHeight;
    if (const int32_t status = PixelBuffer::Create(kWidth, height, PixelFormat::kBiPlanar420FullRange, options, out);
        status != media_status::kOk) {
      return status;
    }
    if (!resized) pattern_.Render(index_++, *out);
    return media_status::kOk;
  }
  int32_t Width() const override { return kWidth; }
  int32_t Height() const override { return kHeight; }

 private:
  int frames_;
  int32_t thenStatus_;
  bool thenResize_;
  int64_t index_ = 0;
  SyntheticPattern pattern_{kWidth, kHeight, 7};
};

// The image's visible bytes, plane after plane.
std::vector<uint8_t> Pixels(const PixelBuffer& image) {
  std::vector<uint8_t> bytes;
  for (int32_t plane = 0; plane < image.PlaneCount(); ++plane) {
    for (int32_t row = 0; row < image.HeightOfPlane(plane); ++row) {
      const uint8_t* start = image.BaseAddressOfPlane(plane) + static_cast<size_t>(row) * image.BytesPerRowOfPlane(plane);
      bytes.insert(bytes.end(), start, start + image.Width());
    }
  }
  return bytes;
}

// Mappings of the frame slots in this process.
int MappedSlots() {
  std::ifstream maps("/proc/self/maps");
  int count = 0;
  for (std::string line; std::getline(maps, line);) count += line.find("memfd:tarvex-frame") != std::string::npos;
  return count;
}

// A server on a thread of the test, over a socket pair.
class FrameServerTest : public ::testing::Test {
 protected:
  void Serve(std::function<int32_t(std::unique_ptr<FrameGenerator>&)> open) {
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends), 0);
    clientEnd_ = ends[0];
    serverEnd_ = ends[1];
    server_ = std::thread([this, open = std::move(open)] {
      serverStatus_ = RunFrameServer(serverEnd_, open);
      ::close(serverEnd_);
    });
  }
  void Serve(int frames, int32_t thenStatus, bool thenResize = false) {
    Serve([=](std::unique_ptr<FrameGenerator>& out) {
      out = std::make_unique<ScriptedFrames>(frames, thenStatus, thenResize);
      return media_status::kOk;
    });
  }
  void TearDown() override {
    client_.reset();
    if (clientEnd_ >= 0) ::close(clientEnd_);
    clientEnd_ = -1;
    if (server_.joinable()) server_.join();
  }
  // The client takes the socket.
  int32_t Connect(size_t slots) { return FrameServerClient::Connect(std::exchange(clientEnd_, -1), slots, client_); }

  int clientEnd_ = -1;
  int serverEnd_ = -1;
  std::thread server_;
  int serverStatus_ = -1;
  std::unique_ptr<FrameServerClient> client_;
};

TEST_F(FrameServerTest, FramesArriveWholeInSlotsMappedOnceUntilTheClientAndItsFramesAreGone) {
  Serve(100, media_status::kEndOfData);
  const int before = MappedSlots();
  ASSERT_EQ(Connect(2), media_status::kOk);
  EXPECT_EQ(client_->Width(), kWidth);
  EXPECT_EQ(client_->Height(), kHeight);
  SyntheticPattern expected(kWidth, kHeight, 7);
  std::shared_ptr<PixelBuffer> reference;
  ASSERT_EQ(PixelBuffer::Create(kWidth, kHeight, PixelFormat::kBiPlanar420FullRange, reference), media_status::kOk);
  std::shared_ptr<PixelBuffer> last;
  int mapped = -1;  // both ends' slots: the server runs in this process too
  for (int index = 0; index < 5; ++index) {
    std::shared_ptr<PixelBuffer> frame;
    ASSERT_EQ(client_->Next(frame), media_status::kOk) << index;
    EXPECT_EQ(frame->Format(), PixelFormat::kBiPlanar420FullRange);
    expected.Render(index, *reference);
    EXPECT_EQ(Pixels(*frame), Pixels(*reference)) << index;
    if (mapped < 0) mapped = MappedSlots();
    EXPECT_EQ(MappedSlots(), mapped) << index;
    last = frame;
  }
  EXPECT_EQ(mapped, before + 4);
  // A frame may outlive its client (and the server, which ends with the client): its slot stays mapped
  // until it goes.
  client_.reset();
  server_.join();
  expected.Render(4, *reference);
  EXPECT_EQ(Pixels(*last), Pixels(*reference));
  EXPECT_EQ(MappedSlots(), before + 2);
  last.reset();
  EXPECT_EQ(MappedSlots(), before);
}

// The slots' files are sealed: a server (or anyone holding a descriptor) cannot shrink one under the client's
// mapping, where a read past the new end would end the client with SIGBUS.
TEST_F(FrameServerTest, NoHolderOfASlotCanShrinkIt) {
  Serve(3, media_status::kEndOfData);
  ASSERT_EQ(Connect(2), media_status::kOk);
  int slots = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    const auto target = std::filesystem::read_symlink(entry.path(), error);
    if (error || target.string().rfind("/memfd:tarvex-frame", 0) != 0) continue;
    const int fd = ::open(entry.path().c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) continue;  // closed meanwhile (the server's copy)
    ++slots;
    EXPECT_NE(::ftruncate(fd, 0), 0);
    EXPECT_EQ(errno, EPERM);
    ::close(fd);
  }
  EXPECT_GE(slots, 2);
  std::shared_ptr<PixelBuffer> image;
  ASSERT_EQ(client_->Next(image), media_status::kOk);
  EXPECT_EQ(image->Height(), kHeight);
}

TEST_F(FrameServerTest, AllSlotsHeldMakesTheNextFrameWaitForOneToBeLetGo) {
  Serve(100, media_status::kEndOfData);
  ASSERT_EQ(Connect(2), media_status::kOk);
  std::shared_ptr<PixelBuffer> first;
  std::shared_ptr<PixelBuffer> second;
  ASSERT_EQ(client_->Next(first), media_status::kOk);
  ASSERT_EQ(client_->Next(second), media_status::kOk);
  std::thread consumer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    first.reset();
  });
  const uint8_t* firstBytes = first->BaseAddress();
  std::shared_ptr<PixelBuffer> third;
  EXPECT_EQ(client_->Next(third), media_status::kOk);
  consumer.join();
  // The second frame kept its own bytes while the third took the slot the first gave back.
  EXPECT_EQ(third->BaseAddress(), firstBytes);
  EXPECT_NE(Pixels(*second), Pixels(*third));
}

TEST_F(FrameServerTest, TheSourcesFailuresReachTheClient) {
  struct Case {
    const char* name;
    int frames;
    int32_t thenStatus;
    bool thenResize;
    int32_t expected;
  };
  const Case cases[] = {
      {"end of a file", 2, media_status::kEndOfData, false, media_status::kEndOfData},
      {"bad data", 1, media_status::kBadData, false, media_status::kBadData},
      {"a frame of another size", 2, media_status::kOk, true, media_status::kInvalidArgument},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Serve(c.frames, c.thenStatus, c.thenResize);
    ASSERT_EQ(Connect(3), media_status::kOk);
    std::shared_ptr<PixelBuffer> frame;
    for (int i = 0; i < c.frames; ++i) ASSERT_EQ(client_->Next(frame), media_status::kOk);
    EXPECT_EQ(client_->Next(frame), c.expected);
    EXPECT_FALSE(frame);
    EXPECT_EQ(client_->Next(frame), c.expected);  // and again: the server goes on answering
    frame.reset();
    TearDown();
    EXPECT_EQ(serverStatus_, 0);
  }
}

TEST_F(FrameServerTest, ASourceThatCannotBeOpenedAnswersItsStatus) {
  Serve([](std::unique_ptr<FrameGenerator>&) { return media_status::kOutOfRange; });
  EXPECT_EQ(Connect(2), media_status::kOutOfRange);
  EXPECT_FALSE(client_);
  TearDown();
  EXPECT_EQ(serverStatus_, 1);
}

TEST_F(FrameServerTest, AServerThatHasGoneFailsTheNextFrameInsteadOfHanging) {
  Serve(100, media_status::kEndOfData);
  ASSERT_EQ(Connect(2), media_status::kOk);
  ::shutdown(serverEnd_, SHUT_RDWR);
  server_.join();
  std::shared_ptr<PixelBuffer> frame;
  EXPECT_EQ(client_->Next(frame), media_status::kNotAvailable);
  EXPECT_EQ(client_->Next(frame), media_status::kNotAvailable);
}

TEST(FrameServerSpawnTest, AProgramThatDoesNotServeIsRefused) {
  std::unique_ptr<FrameServerClient> client;
  EXPECT_EQ(FrameServerClient::Spawn("/nonexistent/frame-server", {"frame-server"}, 2, client),
            media_status::kNotAvailable);
  EXPECT_EQ(FrameServerClient::Spawn("/bin/true", {"true"}, 2, client), media_status::kNotAvailable);
  EXPECT_FALSE(client);
}

}  // namespace
}  // namespace tarvex::platform
