/*
 * Checks FileFrameReader against small files built in memory and written to a temporary folder.
 * FramePlanes makes predictable samples, I420 and Nv12 lay them out as file bytes, and Samples
 * reads a delivered buffer back in NV12 order, so one expected string serves every input format.
 * The tests cover order and looping, the Y4M frame rate, and the status for damaged or missing
 * files.
 */
#include "platform/framesource/file_frame_reader.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <fstream>
#include <string>

#include "platform/pixelbuffer/media_status.h"

namespace tarvex::platform {
namespace {

// Frames of 5x3 pixels: chroma planes of 3x2 samples, so the rounding up of odd sizes is exercised.
constexpr int32_t kWidth = 5;
constexpr int32_t kHeight = 3;
constexpr int kChroma = 3 * 2;

struct Planes {
  std::string Y;
  std::string U;
  std::string V;
};

// The steps between frames are larger than a plane, so no sample repeats at the same place in
// another frame: frame 0 has luma 0 to 14 and frame 1 has 16 to 30, while U starts at 100 and then
// 108. A skipped, repeated or swapped plane therefore shows up in the comparison.
Planes FramePlanes(int index) {
  Planes planes;
  for (int i = 0; i < kWidth * kHeight; ++i) planes.Y.push_back(static_cast<char>(index * 16 + i));
  for (int i = 0; i < kChroma; ++i) {
    planes.U.push_back(static_cast<char>(100 + index * 8 + i));
    planes.V.push_back(static_cast<char>(200 + index * 8 + i));
  }
  return planes;
}

std::string I420(int index) {
  auto p = FramePlanes(index);
  return p.Y + p.U + p.V;
}

// U and V alternate, so frame 0 has 100, 200, 101, 201 after its 15 luma bytes, 27 bytes in total.
std::string Nv12(int index) {
  auto p = FramePlanes(index);
  std::string uv;
  for (int i = 0; i < kChroma; ++i) {
    uv.push_back(p.U[i]);
    uv.push_back(p.V[i]);
  }
  return p.Y + uv;
}

// The frame's samples in NV12 order, read through the buffer's strides.
std::string Samples(const PixelBuffer& frame) {
  std::string bytes;
  for (int32_t row = 0; row < kHeight; ++row) {
    bytes.append(
        reinterpret_cast<const char*>(frame.BaseAddressOfPlane(0)) + row * frame.BytesPerRowOfPlane(0),
        kWidth);
  }
  // Two chroma rows of three U and V pairs, 6 bytes each; going by the stride leaves any row
  // padding out of the result.
  for (int32_t row = 0; row < 2; ++row) {
    bytes.append(
        reinterpret_cast<const char*>(frame.BaseAddressOfPlane(1)) + row * frame.BytesPerRowOfPlane(1), 6);
  }
  return bytes;
}

class FileFrameReaderTest : public testing::Test {
 protected:
  std::filesystem::path Write(const std::string& name, const std::string& bytes) {
    auto path = folder_ / name;
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before a reader opens it.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  // The process id and test name keep test processes that run at the same time out of each other's
  // folders, which matters because TearDown deletes the whole folder.
  std::filesystem::path folder_ = [] {
    auto path = std::filesystem::temp_directory_path() /
                ("frame_reader_" + std::to_string(::getpid()) + "_" +
                 testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(path);
    return path;
  }();
};

TEST_F(FileFrameReaderTest, ReadsEachFormatInOrderAndLoops) {
  const std::string y4mHeader = "YUV4MPEG2 W5 H3 F25:1 Ip A0:0 C420jpeg XYSCSS=420JPEG\n";
  struct Case {
    const char* Name;
    FrameFileFormat Format;
    std::string Bytes;
    PixelFormat Expected;
  } const cases[] = {
      {"y4m", FrameFileFormat::kY4m,
       y4mHeader + "FRAME\n" + I420(0) + "FRAME Ixyz\n" + I420(1) + "FRAME\n" + I420(2),
       PixelFormat::kBiPlanar420VideoRange},
      {"y4m_full", FrameFileFormat::kY4m,
       "YUV4MPEG2 W5 H3 XCOLORRANGE=FULL\nFRAME\n" + I420(0) + "FRAME\n" + I420(1) + "FRAME\n" + I420(2),
       PixelFormat::kBiPlanar420FullRange},
      // A partial last frame of a raw file is where the file ends.
      {"i420", FrameFileFormat::kRawI420, I420(0) + I420(1) + I420(2) + I420(3).substr(0, 20),
       PixelFormat::kBiPlanar420VideoRange},
      {"nv12", FrameFileFormat::kRawNv12, Nv12(0) + Nv12(1) + Nv12(2) + Nv12(3).substr(0, 3),
       PixelFormat::kBiPlanar420VideoRange},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    auto path = Write(c.Name, c.Bytes);
    for (bool loop : {false, true}) {
      std::unique_ptr<FileFrameReader> reader;
      ASSERT_EQ(FileFrameReader::Open(path, c.Format, kWidth, kHeight, loop, reader), media_status::kOk);
      EXPECT_EQ(reader->Width(), kWidth);
      EXPECT_EQ(reader->Height(), kHeight);
      // Five reads of a three-frame file: with looping, reads 3 and 4 must deliver frames 0 and 1
      // again, hence the i % 3 below. Without it, read 3 must report the end, even for the raw
      // files that still have part of a fourth frame left.
      for (int i = 0; i < 5; ++i) {
        std::shared_ptr<PixelBuffer> frame;
        if (!loop && i == 3) {
          EXPECT_EQ(reader->Next(frame), media_status::kEndOfData);
          break;
        }
        ASSERT_EQ(reader->Next(frame), media_status::kOk) << i;
        EXPECT_EQ(frame->Format(), c.Expected);
        EXPECT_EQ(Samples(*frame), Nv12(i % 3)) << i;
      }
    }
  }
}

// The file has a header and no frames, which is enough because Open reads no frame. The zero size
// passed in is accepted since a Y4M file takes its size from the header.
TEST_F(FileFrameReaderTest, Y4mRateComesFromItsHeader) {
  std::unique_ptr<FileFrameReader> reader;
  ASSERT_EQ(FileFrameReader::Open(Write("rate.y4m", "YUV4MPEG2 W5 H3 F30000:1001\n"), FrameFileFormat::kY4m,
                                  0, 0, false, reader),
            media_status::kOk);
  ASSERT_TRUE(reader->FrameRate().has_value());
  EXPECT_NEAR(*reader->FrameRate(), 29.97, 0.01);
}

TEST_F(FileFrameReaderTest, BadFilesAnswerAStatus) {
  const std::string header = "YUV4MPEG2 W5 H3\n";
  struct Case {
    const char* Name;
    FrameFileFormat Format;
    std::string Bytes;
    int32_t OpenStatus;
    int32_t FrameStatus;
  } const cases[] = {
      {"cut", FrameFileFormat::kY4m, header + "FRAME\n" + I420(0) + "FRAME\n" + I420(1).substr(0, 20),
       media_status::kOk, media_status::kBadData},
      {"marker", FrameFileFormat::kY4m, header + "FRAME\n" + I420(0) + "FRAMEX\n" + I420(1),
       media_status::kOk, media_status::kBadData},
      {"no_line_end", FrameFileFormat::kY4m, header + "FRAME\n" + I420(0) + std::string(5000, 'F'),
       media_status::kOk, media_status::kBadData},
      // Only a header, looping: there is no frame to start over with, so it ends instead of spinning.
      {"empty", FrameFileFormat::kY4m, header, media_status::kOk, media_status::kEndOfData},
      {"header", FrameFileFormat::kY4m, "YUV4MPEG2 W5\n", media_status::kBadData, 0},
      {"long_header", FrameFileFormat::kY4m, "YUV4MPEG2" + std::string(2000, ' '), media_status::kBadData, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::unique_ptr<FileFrameReader> reader;
    // Looping is on for every case, so a damaged second frame must come back as kBadData and not
    // send the reader back to the start.
    ASSERT_EQ(FileFrameReader::Open(Write(c.Name, c.Bytes), c.Format, kWidth, kHeight, true, reader),
              c.OpenStatus);
    // Open leaves the reader null when it fails, so there is nothing to read from.
    if (c.OpenStatus != media_status::kOk) continue;
    std::shared_ptr<PixelBuffer> frame;
    int32_t status = reader->Next(frame);
    // The damaged files hold one good frame first, so the expected status comes from the second
    // read; the file with only a header already gives it on the first.
    if (status == media_status::kOk) status = reader->Next(frame);
    EXPECT_EQ(status, c.FrameStatus);
  }
  std::unique_ptr<FileFrameReader> reader;
  EXPECT_EQ(FileFrameReader::Open(folder_ / "missing", FrameFileFormat::kRawNv12, 4, 4, false, reader),
            media_status::kNotAvailable);
  // The file exists here, because Open checks that it can be opened before it checks the raw size.
  EXPECT_EQ(FileFrameReader::Open(Write("raw", Nv12(0)), FrameFileFormat::kRawNv12, 0, 4, false, reader),
            media_status::kInvalidArgument);
}

}  // namespace
}  // namespace tarvex::platform
