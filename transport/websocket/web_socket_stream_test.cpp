/*
 * Exercises WebSocketStream against an in-memory inner stream, in both roles and in its awaitable
 * and blocking forms. Peer input is built as raw frame bytes and fed to the inner stream. What the
 * stream sends is recorded there write by write, then cut into frames and unmasked for comparison.
 * Streams that carry data are marked as upgraded by hand, so the opening handshake is not run.
 * Coroutines are driven to completion on the spot, so each check sees the full effect of the call
 * before it.
 */
#include "transport/websocket/web_socket_stream.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "foundation/common/cancellation_source.h"
#include "foundation/common/operation_canceled_exception.h"
#include "transport/websocket/awaitable_runner.h"
#include "transport/websocket/frame_mask.h"
#include "foundation/testing/memory_byte_stream.h"
#include "transport/websocket/web_socket_exception.h"

namespace tarvex::transport {

using foundation::MemoryByteStream;
namespace {

using Bytes = std::vector<uint8_t>;
using Mask = std::array<uint8_t, 4>;

// Only the characters are copied, with no terminator, so the size is the payload length a frame
// must announce.
Bytes Text(const std::string& s) {
  return Bytes(s.begin(), s.end());
}

// One frame as a peer would send it; the length form follows the payload size.
Bytes Frame(uint8_t b0, const Bytes& payload, std::optional<Mask> mask = std::nullopt) {
  // The first byte goes in as given, so a caller can combine FIN, RSV bits and opcode freely,
  // refused ones included. The second byte starts with just the mask bit and has the length or-ed
  // in below.
  Bytes frame{b0, static_cast<uint8_t>(mask ? 0x80 : 0)};
  const std::size_t n = payload.size();
  if (n < 126) {
    // Seven bits hold the length itself up to 125; the values 126 and 127 announce a longer length
    // field.
    frame[1] |= static_cast<uint8_t>(n);
  } else if (n < 65536) {
    frame[1] |= 126;
    // Lengths travel high byte first: 300 becomes 0x01, 0x2C.
    frame.push_back(static_cast<uint8_t>(n >> 8));
    frame.push_back(static_cast<uint8_t>(n));
  } else {
    frame[1] |= 127;
    // Eight bytes, highest first: 65536 gives 0, 0, 0, 0, 0, 1, 0, 0. The widening to 64 bits
    // keeps a shift by 56 defined even where size_t has 32 bits.
    for (int shift = 56; shift >= 0; shift -= 8) frame.push_back(static_cast<uint8_t>(uint64_t{n} >> shift));
  }
  // Masking works in place, so it is done on a copy and the caller's payload stays as it was.
  Bytes body = payload;
  if (mask) {
    // The mask sits between the length and the payload and is never masked itself. Phase 0 means
    // the first payload byte meets the first mask byte.
    frame.insert(frame.end(), mask->begin(), mask->end());
    FrameMask::Apply(body, *mask, 0);
  }
  frame.insert(frame.end(), body.begin(), body.end());
  return frame;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// Undoes the client mask of a frame this stream sent; answers opcode byte, payload.
std::pair<uint8_t, Bytes> Decode(const Bytes& frame) {
  // Offset of the first byte after the length field; it moves on for a longer length form and
  // again past the mask.
  std::size_t at = 2;
  std::size_t n = frame[1] & 0x7F;
  if (n == 126) {
    n = (std::size_t{frame[2]} << 8) | frame[3];
    at = 4;
  } else if (n == 127) {
    n = 0;
    for (std::size_t i = 2; i < 10; ++i) n = (n << 8) | frame[i];
    at = 10;
  }
  Bytes payload;
  if (frame[1] & 0x80) {
    Mask mask{frame[at], frame[at + 1], frame[at + 2], frame[at + 3]};
    at += 4;
    payload.assign(frame.begin() + static_cast<std::ptrdiff_t>(at), frame.end());
    FrameMask::Apply(payload, mask, 0);
  } else {
    payload.assign(frame.begin() + static_cast<std::ptrdiff_t>(at), frame.end());
  }
  // The payload is taken as everything up to the end, so this check fails when bytes are missing
  // or a second frame follows. Pass exactly one frame with a complete header.
  EXPECT_EQ(payload.size(), n);
  return {frame[0], payload};
}

// Holds one client-role stream on port 80 over a shared in-memory inner stream, for tests that
// need no special input. Tests that loop over cases build a new pair each time, so no buffered
// bytes or close state carry over.
class WebSocketStreamTest : public ::testing::Test {
 protected:
  WebSocketStreamTest() : stream_("example.org", 80, 1, false, false, false, inner_) {
    // Stands in for the handshake: without it reads, writes and flushes throw
    // WebSocketStateException.
    stream_.SetUpgraded(true);
  }

  void Write(const Bytes& bytes) { AwaitableRunner::Run(stream_.WriteBytesAsync(bytes)); }
  void Flush() { AwaitableRunner::Run(stream_.FlushAsync()); }
  void Close() { AwaitableRunner::Run(stream_.CloseAsync()); }
  std::size_t Read(Bytes& buffer) { return AwaitableRunner::Run(stream_.ReadAsync(buffer)); }
  // Reads until `count` bytes arrived or the stream yields 0.
  Bytes ReadBytes(std::size_t count, std::size_t chunk = 1000) {
    Bytes all;
    while (all.size() < count) {
      // Never asks for more than is still missing, so the stream's position afterwards is exact.
      // With a count of 2 the buffer is 2 bytes, not 1000.
      Bytes buffer(std::min(chunk, count - all.size()));
      std::size_t n = Read(buffer);
      if (n == 0) break;
      all.insert(all.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n));
    }
    return all;
  }
  // Tells how one read ended: 0 when it succeeded, the cause code when E is WebSocketException,
  // and 1 for another E. An exception of a different type passes through and fails the test.
  template <class E>
  int32_t ReadFailureCause() {
    Bytes buffer(100);
    try {
      Read(buffer);
    } catch (const E& e) {
      if constexpr (std::is_same_v<E, WebSocketException>) return e.Cause();
      return 1;
    }
    return 0;
  }

  // Must be declared before the stream: members are initialised in declaration order, and the
  // stream's constructor takes this pointer.
  std::shared_ptr<MemoryByteStream> inner_ = std::make_shared<MemoryByteStream>();
  WebSocketStream stream_{"example.org", 80, 1, false, false, false, inner_};
};

TEST_F(WebSocketStreamTest, ClientWriteStaysBufferedUntilFlushThenLeavesAsOneMaskedFrame) {
  Write(Text("hello"));
  EXPECT_TRUE(inner_->Writes().empty());
  Flush();
  ASSERT_EQ(inner_->Writes().size(), 1u);
  const Bytes& frame = inner_->Writes()[0];
  // Two header bytes, four mask bytes and five payload bytes make 11.
  ASSERT_EQ(frame.size(), 11u);
  EXPECT_EQ(frame[0], 0x82);
  // Mask bit 0x80 plus length 5.
  EXPECT_EQ(frame[1], 0x85);
  EXPECT_NE(Bytes(frame.begin() + 6, frame.end()), Text("hello")) << "payload must be masked";
  EXPECT_EQ(Decode(frame).second, Text("hello"));
}

TEST_F(WebSocketStreamTest, ServerFrameIsUnmasked) {
  stream_.SetIsServer(true);
  Write(Text("hello"));
  Flush();
  ASSERT_EQ(inner_->Writes().size(), 1u);
  EXPECT_EQ(inner_->Writes()[0], Concat({{0x82, 0x05}, Text("hello")}));
}

TEST_F(WebSocketStreamTest, EachFrameGetsAFreshMask) {
  Write(Text("a"));
  Flush();
  Write(Text("a"));
  Flush();
  ASSERT_EQ(inner_->Writes().size(), 2u);
  // The mask follows the two header bytes of a short frame. Both frames carry the same payload, so
  // only the mask and the bytes masked with it can differ.
  EXPECT_NE(Bytes(inner_->Writes()[0].begin() + 2, inner_->Writes()[0].begin() + 6),
            Bytes(inner_->Writes()[1].begin() + 2, inner_->Writes()[1].begin() + 6));
}

// Splits what the stream wrote into its frames.
std::vector<Bytes> SplitFrames(const Bytes& bytes) {
  // Walks from header to header using each announced length, so the input must begin at a frame
  // boundary. Masks are left in place for Decode.
  std::vector<Bytes> frames;
  std::size_t at = 0;
  while (at < bytes.size()) {
    std::size_t n = bytes[at + 1] & 0x7F;
    std::size_t header = 2;
    if (n == 126) {
      n = (std::size_t{bytes[at + 2]} << 8) | bytes[at + 3];
      header = 4;
    } else if (n == 127) {
      n = 0;
      for (std::size_t i = 2; i < 10; ++i) n = (n << 8) | bytes[at + i];
      header = 10;
    }
    // A masked frame has four more bytes between length and payload. A five-byte client payload
    // spans 2 + 4 + 5 = 11 bytes.
    if (bytes[at + 1] & 0x80) header += 4;
    frames.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                        bytes.begin() + static_cast<std::ptrdiff_t>(at + header + n));
    at += header + n;
  }
  EXPECT_EQ(at, bytes.size()) << "a write ended inside a frame";
  return frames;
}

TEST_F(WebSocketStreamTest, LengthFormsAndFrameSplitting) {
  struct Case {
    bool server;
    std::size_t size;
    bool flush;
    Bytes head;          // expected first bytes of the first frame
    std::size_t frames;  // frames written
    int32_t leftBuffered;
  };
  // 125 is the last length held in the second byte (0xFD is the mask bit plus 125); 126 moves to
  // the two-byte form. 0x3FF2 is 16370, a full buffer. Of 40000 bytes two full frames take 32740,
  // and the other 7260 stay buffered unless a flush sends them as a third frame.
  const Case cases[] = {
      {false, 125, true, {0x82, 0xFD}, 1, 0},
      {false, 126, true, {0x82, 0xFE, 0x00, 0x7E}, 1, 0},
      {true, 126, true, {0x82, 0x7E, 0x00, 0x7E}, 1, 0},
      {false, 16370, false, {0x82, 0xFE, 0x3F, 0xF2}, 1, 0},  // a full buffer leaves without a flush
      {false, 16371, false, {0x82, 0xFE, 0x3F, 0xF2}, 1, 1},
      {true, 40000, false, {0x82, 0x7E, 0x3F, 0xF2}, 2, 40000 - 2 * 16370},
      {false, 40000, true, {0x82, 0xFE, 0x3F, 0xF2}, 3, 0},
  };
  for (const Case& c : cases) {
    auto inner = std::make_shared<MemoryByteStream>();
    WebSocketStream stream("h", 80, 1, false, false, false, inner);
    stream.SetUpgraded(true);
    stream.SetIsServer(c.server);
    Bytes data(c.size);
    // The pattern repeats every 256 bytes, while 16370 leaves a remainder of 242. A full frame
    // lost or sent twice therefore shifts the pattern and shows up in the comparison.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i);
    AwaitableRunner::Run(stream.WriteBytesAsync(data));
    if (c.flush) AwaitableRunner::Run(stream.FlushAsync());
    Bytes all;
    for (const auto& w : inner->Writes()) all.insert(all.end(), w.begin(), w.end());
    std::vector<Bytes> frames = SplitFrames(all);
    ASSERT_EQ(frames.size(), c.frames) << c.size;
    EXPECT_TRUE(std::equal(c.head.begin(), c.head.end(), frames[0].begin())) << c.size;
    EXPECT_EQ(stream.Buffer().Count(), c.leftBuffered) << c.size;
    Bytes sent;
    for (const auto& f : frames) {
      // The 8 bytes are the longest header possible here: two fixed bytes, a two-byte length and a
      // four-byte mask.
      EXPECT_LE(f.size(), 16370u + 8u);
      Bytes payload = Decode(f).second;
      sent.insert(sent.end(), payload.begin(), payload.end());
    }
    // Compares only what was sent, as a prefix of the data; the bytes still held back are covered
    // by the buffer count above.
    EXPECT_TRUE(std::equal(sent.begin(), sent.end(), data.begin())) << c.size;
  }
}

// With AutoFlush (the transport's setting) a write is one frame, or one per 64 KiB of a larger write, and
// each frame is one inner write: header and payload together, the caller's pieces gathered.
TEST_F(WebSocketStreamTest, AutoFlushedWriteLeavesAsOneFramePerInnerWrite) {
  struct Case {
    const char* name;
    bool server;
    bool blocking;
    std::string buffered;                // written before AutoFlush is set
    std::vector<std::size_t> pieces;     // the buffers of the one auto-flushed write
    std::vector<std::size_t> frames;     // payload of each frame, one inner write each
    Bytes head;                          // first bytes of the first inner write
  };
  // An auto-flushed write is not cut at the 16370-byte buffer: 16384 bytes leave as one frame
  // (0x4000). The limit is 65536, the first size needing the eight-byte length. Two pieces of
  // 100000 give three frames of 65536 and one of 3392; the second frame joins the last 34464 bytes
  // of the first piece to 31072 bytes of the second.
  const Case cases[] = {
      {"gathered pieces", true, false, "", {2, 1}, {3}, {0x82, 0x03, 0, 1, 2}},
      {"buffered bytes go first", true, false, "xy", {1}, {3}, {0x82, 0x03, 'x', 'y', 0}},
      {"a record batch", false, false, "", {16384}, {16384}, {0x82, 0xFE, 0x40, 0x00}},
      {"a packed data write", true, false, "", {65536}, {65536}, {0x82, 0x7F, 0, 0, 0, 0, 0, 1, 0, 0}},
      {"one byte over", true, false, "", {65536, 1}, {65536, 1}, {0x82, 0x7F, 0, 0, 0, 0, 0, 1, 0, 0}},
      {"large client write", false, false, "", {100000, 100000}, {65536, 65536, 65536, 3392}, {0x82, 0xFF}},
      {"blocking form", false, true, "", {70000}, {65536, 4464}, {0x82, 0xFF}},
      {"nothing to send", false, false, "", {0, 0}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto inner = std::make_shared<MemoryByteStream>();
    WebSocketStream stream("h", 80, 1, false, false, false, inner);
    stream.SetUpgraded(true);
    stream.SetIsServer(c.server);
    Bytes expected(c.buffered.begin(), c.buffered.end());
    // Written while AutoFlush is still off, so these bytes wait in the frame buffer and must lead
    // the first frame of the write below.
    if (!c.buffered.empty()) AwaitableRunner::Run(stream.WriteBytesAsync(Text(c.buffered)));
    ASSERT_TRUE(inner->Writes().empty());
    stream.SetAutoFlush(true);
    std::vector<Bytes> pieces;
    std::vector<asio::const_buffer> buffers;
    for (std::size_t size : c.pieces) {
      Bytes piece(size);
      // Numbers the bytes across all pieces of the write, leaving out the earlier buffered ones.
      // Pieces of 2 and 1 hold 0, 1 and then 2, so pieces sent in the wrong order are noticed.
      for (std::size_t i = 0; i < size; ++i) piece[i] = static_cast<uint8_t>(expected.size() + i - c.buffered.size());
      expected.insert(expected.end(), piece.begin(), piece.end());
      pieces.push_back(std::move(piece));
    }
    // These buffers only point into the pieces, which therefore have to stay alive and unchanged
    // until the write has finished.
    for (const Bytes& piece : pieces) buffers.emplace_back(piece.data(), piece.size());
    if (c.blocking) {
      stream.Write(buffers);
    } else {
      AwaitableRunner::Run(stream.WriteAsync(buffers));
    }
    ASSERT_EQ(inner->Writes().size(), c.frames.size());
    Bytes sent;
    std::vector<Bytes> masks;
    for (std::size_t i = 0; i < c.frames.size(); ++i) {
      const std::vector<Bytes> frames = SplitFrames(inner->Writes()[i]);
      ASSERT_EQ(frames.size(), 1u) << "one frame per inner write";
      auto [op, payload] = Decode(frames[0]);
      EXPECT_EQ(op, 0x82);
      EXPECT_EQ(payload.size(), c.frames[i]);
      EXPECT_EQ((frames[0][1] & 0x80) != 0, !c.server) << "only the client masks";
      // Counted back from the end, the mask is the four bytes just before the payload, whichever
      // length form the header uses.
      if (!c.server) masks.emplace_back(frames[0].end() - static_cast<std::ptrdiff_t>(payload.size() + 4),
                                        frames[0].end() - static_cast<std::ptrdiff_t>(payload.size()));
      sent.insert(sent.end(), payload.begin(), payload.end());
    }
    // With nothing to send there is no first write to look at.
    if (!c.frames.empty()) {
      const Bytes& first = inner->Writes()[0];
      EXPECT_TRUE(std::equal(c.head.begin(), c.head.end(), first.begin()));
    }
    for (std::size_t i = 1; i < masks.size(); ++i) EXPECT_NE(masks[i], masks[i - 1]) << "a mask per frame";
    EXPECT_EQ(sent, expected);
    EXPECT_EQ(stream.Buffer().Count(), 0);
  }
}

TEST_F(WebSocketStreamTest, BufferedLargeWriteLeavesInInnerWritesOfAbout64KiB) {
  Write(Bytes(200000, 2));
  std::size_t total = 0;
  for (const auto& w : inner_->Writes()) {
    // Frames are gathered until about 64 KiB is reached, so a batch may run over by at most one
    // whole frame: 16370 payload bytes plus an 8-byte header.
    EXPECT_LE(w.size(), 65536u + 16378u);
    for (const auto& f : SplitFrames(w)) total += Decode(f).second.size();
  }
  EXPECT_EQ(total + static_cast<std::size_t>(stream_.Buffer().Count()), 200000u);
  // Twelve full frames carry 196440 bytes and the remaining 3560 are too few for a thirteenth.
  EXPECT_EQ(total, 12u * 16370u) << "full frames leave, the rest stays buffered";
}

TEST_F(WebSocketStreamTest, NothingBufferedSendsNothing) {
  // Covers both ways of having nothing to send: a flush with an empty buffer, and then an empty
  // write with AutoFlush set. Neither may produce a frame with no payload.
  Flush();
  stream_.SetAutoFlush(true);
  Write({});
  EXPECT_TRUE(inner_->Writes().empty());
}

TEST_F(WebSocketStreamTest, AutoFlushSendsEachWriteAtOnce) {
  stream_.SetAutoFlush(true);
  Write(Text("abc"));
  ASSERT_EQ(inner_->Writes().size(), 1u);
  EXPECT_EQ(Decode(inner_->Writes()[0]).second, Text("abc"));
}

// Control and odd frames are passed over or answered, data frames are delivered, whatever the read sizes.
TEST_F(WebSocketStreamTest, ReceivedFrameMixUnderManyReadSizes) {
  const Bytes input = Concat({
      Frame(0x89, Text("abc")),           // ping: answered with a pong carrying "abc"
      Frame(0x8A, Text("x")),             // pong: dropped
      Frame(0x82, {}),                    // empty binary: yields nothing
      Frame(0x82, Text("hello")),         //
      Frame(0x00, Text(" world")),        // continuation without a start, FIN clear: still data
      Frame(0xF2, Text("!")),             // RSV bits set: accepted
      Frame(0x82, {}, Mask{1, 2, 3, 4}),  // masked but empty: accepted in the client role
      Frame(0x82, Bytes(300, 0x5A)),      // 16-bit length
  });
  // Each list sets how many bytes successive inner reads bring. A first read of 1 splits the
  // ping's two-byte header, so the stream has to wait for the rest without losing the byte it
  // holds.
  const std::vector<std::vector<std::size_t>> readSizes{{}, {1}, {1, 2, 3, 1}, {50, 50, 5}, {4, 7, 50}};
  // Small reads go through the read-ahead, large ones straight into the caller's buffer.
  for (const std::size_t bufferSize : {7, 4096}) {
    for (const auto& sizes : readSizes) {
      SCOPED_TRACE(bufferSize);
      auto inner = std::make_shared<MemoryByteStream>(input);
      inner->SetReadSizes(sizes);
      WebSocketStream stream("h", 80, 1, false, false, false, inner);
      stream.SetUpgraded(true);
      Bytes all;
      // The input holds no close frame, so the loop can only end by the exception for input that
      // stops where a header is due. A protocol error is not caught here and fails the test.
      for (;;) {
        Bytes buffer(bufferSize);
        std::size_t n = 0;
        try {
          n = AwaitableRunner::Run(stream.ReadAsync(buffer));
        } catch (const WebSocketIOException&) {
          break;  // end of input at a frame header
        }
        all.insert(all.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n));
      }
      EXPECT_EQ(all, Concat({Text("hello world!"), Bytes(300, 0x5A)}));
      // Exactly one write: the ping is answered once, however its bytes were split, and neither
      // the pong nor the empty frames cause a reply.
      ASSERT_EQ(inner->Writes().size(), 1u);
      auto [op, payload] = Decode(inner->Writes()[0]);
      EXPECT_EQ(op, 0x8A);
      EXPECT_EQ(inner->Writes()[0][1] & 0x80, 0x80) << "the client's pong is masked";
      EXPECT_EQ(payload, Text("abc"));
    }
  }
}

// Large reads land in the caller's buffer and the headers that came with the payload are taken out there.
// Whatever the caller's buffer and the inner read sizes, the payload arrives whole and in order, unmasking
// (server role) carries on across frames, a ping in between is answered once, and the close ends the stream.
TEST_F(WebSocketStreamTest, LargeReadsTakeFrameHeadersOutAcrossFrameBoundaries) {
  for (const bool server : {false, true}) {
    Bytes input;
    Bytes expected;
    // Fixed seeds make payloads and masks the same on every run, so a failure can be repeated.
    uint32_t seed = server ? 7 : 1;
    // Takes bits 16 to 23 of the state, because the lowest bits of such a generator repeat after
    // very few steps.
    const auto next = [&] { return static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 16); };
    const auto frame = [&](uint8_t b0, const Bytes& payload) {
      std::optional<Mask> mask;
      // Braces evaluate their elements from left to right, which keeps the mask bytes in a defined
      // order; arguments of an ordinary function call would not give that.
      if (server) mask = Mask{next(), next(), next(), next()};
      const Bytes bytes = Frame(b0, payload, mask);
      input.insert(input.end(), bytes.begin(), bytes.end());
    };
    // Only data frames add to the expected bytes; the ping and the close go through the frame
    // helper directly and must leave no trace in what is read.
    const auto data = [&](std::size_t n, uint8_t b0 = 0x82) {
      Bytes payload(n);
      for (auto& b : payload) b = next();
      expected.insert(expected.end(), payload.begin(), payload.end());
      frame(b0, payload);
    };
    // The tiny frames after the first put several headers into one large read. 125 and 126 sit on
    // either side of the change of length form, and 70000 needs the eight-byte form. First byte
    // 0x00 marks a continuation frame.
    data(3000);
    data(0);
    data(1);
    data(5000, 0x00);
    frame(0x89, Text("ping"));
    data(70000);
    data(125);
    data(126);
    data(70000, 0x00);
    data(3);
    // 0x03, 0xE8 is status 1000, high byte first; the rest of the body is the reason.
    frame(0x88, Concat({Bytes{0x03, 0xE8}, Text("done")}));
    // 2048 is the smallest buffer that is read into directly, and 300000 exceeds the whole input,
    // which carries 148255 payload bytes.
    for (const std::size_t bufferSize : {2048, 3001, 16384, 100000, 300000}) {
      // The sizes put cuts at awkward places. In the client role the first frame takes 4 + 3000
      // bytes, so 3004 ends exactly on it, while 2 and then 1 stop inside its header. With a large
      // enough buffer, 3010 also takes the next two frames (2 and 3 bytes) and one byte of the
      // header after them, which the following 3 bytes complete.
      for (const std::vector<std::size_t>& sizes : std::vector<std::vector<std::size_t>>{
               {}, {2, 1, 3005}, {2048}, {3004}, {4100, 9}, {3010, 3}}) {
        SCOPED_TRACE(testing::Message() << (server ? "server " : "client ") << bufferSize << " " << sizes.size());
        auto inner = std::make_shared<MemoryByteStream>(input);
        inner->SetReadSizes(sizes);
        WebSocketStream stream("h", 80, 1, false, false, false, inner);
        stream.SetUpgraded(true);
        stream.SetIsServer(server);
        Bytes buffer(bufferSize);
        Bytes all;
        for (;;) {
          const std::size_t n = AwaitableRunner::Run(stream.ReadAsync(buffer));
          // The input ends with a close frame, so the end shows as 0 and not as an exception.
          if (n == 0) break;
          all.insert(all.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n));
        }
        // Compared inside EXPECT_TRUE so that a mismatch reports the two sizes instead of printing
        // the contents.
        EXPECT_TRUE(all == expected) << all.size() << " of " << expected.size() << " bytes";
        EXPECT_EQ(stream.CloseStatus(), 1000);
        EXPECT_EQ(stream.CloseReason(), "done");
        ASSERT_EQ(inner->Writes().size(), 1u);
        EXPECT_EQ(Decode(inner->Writes()[0]), std::make_pair(uint8_t{0x8A}, Text("ping")));
      }
    }
  }
}

TEST_F(WebSocketStreamTest, ProtocolViolationsFailWithTheProtocolCause) {
  Bytes longLength{0x82, 0x7F, 0, 0, 0, 0, 0x80, 0, 0, 0};  // 2^31
  Bytes hugeLength{0x82, 0x7F, 0, 0, 0, 1, 0, 0, 0, 0};     // 2^32
  // The flag selects the server role. The reserved opcodes come with no payload, so only the
  // opcode can be the reason for refusal. The two mask cases need a byte of payload, because a
  // frame without payload is accepted whatever its mask bit says.
  const std::vector<std::pair<Bytes, bool>> cases{
      {Frame(0x81, Text("text")), false},
      {Frame(0x83, {}), false},
      {Frame(0x87, {}), false},
      {Frame(0x8B, {}), false},
      {Frame(0x8F, {}), false},
      {longLength, false},
      {hugeLength, false},
      {Frame(0x82, Text("a"), Mask{1, 2, 3, 4}), false},  // masked data to a client
      {Frame(0x82, Text("a")), true},                     // unmasked data to a server
      {Frame(0x89, Bytes(126, 1)), false},                // control frame over 125 bytes
  };
  for (const auto& [input, server] : cases) {
    auto inner = std::make_shared<MemoryByteStream>(input);
    WebSocketStream stream("h", 80, 1, false, false, false, inner);
    stream.SetUpgraded(true);
    stream.SetIsServer(server);
    Bytes buffer(10);
    // The refused frame stays where it is: a second read fails alike rather than reading its bytes as
    // the next header.
    for (int attempt = 0; attempt < 2; ++attempt) {
      try {
        AwaitableRunner::Run(stream.ReadAsync(buffer));
        ADD_FAILURE() << "accepted frame starting " << int(input[0]) << " " << int(input[1]) << ", read "
                      << attempt;
      } catch (const WebSocketException& e) {
        // Had the first attempt consumed the refused frame, the second would find the input at its
        // end and throw WebSocketIOException, which is not caught here.
        EXPECT_EQ(e.Cause(), foundation::CauseCode::kWebSocketProtocolError);
      }
    }
  }
}

TEST_F(WebSocketStreamTest, LargestAllowedLengthIsAccepted) {
  // Announces 2^31-1 bytes, the largest length accepted, but supplies only two of them.
  inner_->Feed(Bytes{0x82, 0x7F, 0, 0, 0, 0, 0x7F, 0xFF, 0xFF, 0xFF, 'a', 'b'});
  EXPECT_EQ(ReadBytes(2), Text("ab"));
  // The count falls by what was handed out, not by what the header announced.
  EXPECT_EQ(stream_.Remaining(), 0x7FFFFFFF - 2);
  Bytes buffer(4);
  EXPECT_EQ(Read(buffer), 0u) << "the inner stream ended inside the payload";
}

TEST_F(WebSocketStreamTest, ReadTakesFurtherFramesOnlyWhenTheyHaveArrived) {
  const Bytes two = Concat({Frame(0x82, Text("abcd")), Frame(0x82, Text("efgh"))});
  {
    auto inner = std::make_shared<MemoryByteStream>(two);
    WebSocketStream stream("h", 80, 1, false, false, false, inner);
    stream.SetUpgraded(true);
    Bytes buffer(10);
    // Both six-byte frames have arrived, so one read returns the two payloads joined, without the
    // header between them.
    ASSERT_EQ(AwaitableRunner::Run(stream.ReadAsync(buffer)), 8u);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 8), Text("abcdefgh"));
  }
  {
    // The first inner read brings exactly the first frame: the read answers it without waiting.
    auto inner = std::make_shared<MemoryByteStream>(two);
    // Six bytes are the first frame's header and payload. The caller's buffer still has room for
    // six more, yet the read must return with four.
    inner->SetReadSizes({6});
    WebSocketStream stream("h", 80, 1, false, false, false, inner);
    stream.SetUpgraded(true);
    Bytes buffer(10);
    ASSERT_EQ(AwaitableRunner::Run(stream.ReadAsync(buffer)), 4u);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 4), Text("abcd"));
    ASSERT_EQ(AwaitableRunner::Run(stream.ReadAsync(buffer)), 4u);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 4), Text("efgh"));
  }
}

TEST_F(WebSocketStreamTest, PayloadInHandIsNeverLostToAFollowingFrame) {
  // Whatever follows the data, already buffered, is left for the next read.
  const std::vector<std::pair<Bytes, int>> cases{
      {Frame(0x88, {}), 1},                           // close: the next read answers 0, a clean end
      {Frame(0x81, Text("t")), 2},                    // text: the next read fails with the protocol cause
      {Frame(0x89, Text("p")), 0},                    // ping: answered by the next read, which then ends
      {Frame(0x82, Text("m"), Mask{1, 2, 3, 4}), 2},  // masked data to a client
  };
  for (const auto& [after, outcome] : cases) {
    auto inner = std::make_shared<MemoryByteStream>(Concat({Frame(0x82, Text("data")), after}));
    WebSocketStream stream("h", 80, 1, false, false, false, inner);
    stream.SetUpgraded(true);
    Bytes buffer(100);
    ASSERT_EQ(AwaitableRunner::Run(stream.ReadAsync(buffer)), 4u);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 4), Text("data"));
    // Codes for how the second read ended: 0 for input that ran out, 1 for a clean end, 2 for a
    // refused frame. 3 means it delivered bytes, which no case expects.
    int got = -1;
    try {
      got = AwaitableRunner::Run(stream.ReadAsync(buffer)) == 0 ? 1 : 3;
    } catch (const WebSocketException&) {
      got = 2;
    } catch (const WebSocketIOException&) {
      got = 0;  // the input ended after the ping
    }
    EXPECT_EQ(got, outcome) << int(after[0]);
  }
}

TEST_F(WebSocketStreamTest, ServerUnmaskingContinuesAcrossReads) {
  stream_.SetIsServer(true);
  // The mask position has to survive between the reads. The first takes three bytes with 0x11,
  // 0x22 and 0x33, so the second must begin with 0x44 for 'd' and wrap round to 0x11 for 'e'.
  inner_->Feed(Frame(0x82, Text("abcdef"), Mask{0x11, 0x22, 0x33, 0x44}));
  Bytes first(3);
  Bytes second(3);
  ASSERT_EQ(Read(first), 3u);
  ASSERT_EQ(Read(second), 3u);
  EXPECT_EQ(first, Text("abc"));
  EXPECT_EQ(second, Text("def"));
}

TEST_F(WebSocketStreamTest, PeerCloseEndsTheByteStreamCleanlyAndKeepsItsStatus) {
  struct Case {
    const char* name;
    Bytes closeFrame;
    std::optional<uint16_t> status;
    std::string reason;
  };
  // The second case shows that a client accepts a masked close frame: the mask rule concerns data
  // frames, and the body is unmasked before 0x03, 0xE9 is read as 1001.
  const Case cases[] = {
      {"status and reason", Frame(0x88, Concat({Bytes{0x03, 0xE8}, Text("bye")})), 1000, "bye"},
      {"masked status", Frame(0x88, Bytes{0x03, 0xE9}, Mask{9, 8, 7, 6}), 1001, ""},
      {"no status", Frame(0x88, {}), std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto inner = std::make_shared<MemoryByteStream>(
        Concat({Frame(0x82, Text("data")), c.closeFrame, Frame(0x82, Text("late"))}));
    WebSocketStream stream("h", 80, 1, false, false, false, inner);
    stream.SetUpgraded(true);
    Bytes buffer(16);
    // The buffer has room for the late payload too, but the close frame in between stops the read
    // after four bytes.
    EXPECT_EQ(AwaitableRunner::Run(stream.ReadAsync(buffer)), 4u);
    EXPECT_EQ(AwaitableRunner::Run(stream.ReadAsync(buffer)), 0u);
    EXPECT_TRUE(stream.CloseReceived());
    EXPECT_EQ(stream.CloseStatus(), c.status);
    EXPECT_EQ(stream.CloseReason(), c.reason);
    EXPECT_EQ(AwaitableRunner::Run(stream.ReadAsync(buffer)), 0u) << "nothing after the close is data";
  }
  // A one-byte close body is malformed.
  inner_->Feed(Frame(0x88, Bytes{0x03}));
  EXPECT_EQ(ReadFailureCause<WebSocketException>(), foundation::CauseCode::kWebSocketProtocolError);
  // The malformed body must leave no half-read status behind.
  EXPECT_FALSE(stream_.CloseStatus().has_value());
}

TEST_F(WebSocketStreamTest, WritesGoOnAfterThePeersClose) {
  inner_->Feed(Frame(0x88, Bytes{0x03, 0xE8}));
  Bytes buffer(8);
  // The peer's close ends only the reading side; the write below must still go out.
  EXPECT_EQ(Read(buffer), 0u);
  stream_.SetAutoFlush(true);
  Write(Text("x"));
  ASSERT_EQ(inner_->Writes().size(), 1u);
  EXPECT_EQ(Decode(inner_->Writes()[0]).second, Text("x"));
}

TEST_F(WebSocketStreamTest, CancelledReadEndsOnlyThatRead) {
  struct Case {
    const char* name;
    Bytes before;  // what arrives and is read before the cancelled read
    Bytes after;   // what arrives after it
    Bytes expected;
  };
  // Each first part yields exactly two payload bytes and, apart from the first case, stops in the
  // middle of a frame. The second part continues from that very byte, so a piece of header dropped
  // by the cancelled read would make the rest unreadable. In the extended length, 0x00 and the
  // later 0x02 together give 2.
  const Case cases[] = {
      {"between frames", Frame(0x82, Text("ab")), Frame(0x82, Text("cd")), Text("cd")},
      {"inside a payload", Bytes{0x82, 0x04, 'a', 'b'}, Text("cd"), Text("cd")},
      {"inside a frame header", Concat({Frame(0x82, Text("ab")), Bytes{0x82}}), Bytes{0x02, 'c', 'd'},
       Text("cd")},
      {"inside an extended length", Concat({Frame(0x82, Text("ab")), Bytes{0x82, 0x7E, 0x00}}),
       Concat({Bytes{0x02}, Text("cd")}), Text("cd")},
      {"inside a pong", Concat({Frame(0x82, Text("ab")), Bytes{0x8A, 0x02, 'p'}}),
       Concat({Text("q"), Frame(0x82, Text("cd"))}), Text("cd")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto inner = std::make_shared<MemoryByteStream>(c.before);
    WebSocketStream stream("h", 80, 1, false, false, false, inner);
    stream.SetUpgraded(true);
    Bytes buffer(16);
    EXPECT_EQ(AwaitableRunner::Run(stream.ReadAsync(buffer)), 2u);
    foundation::CancellationSource source;
    // Cancelled before the read starts, so the read finds the token already set.
    source.Cancel();
    EXPECT_THROW(AwaitableRunner::Run(stream.ReadAsync(buffer, source.Token())),
                 foundation::OperationCanceledException);
    EXPECT_FALSE(stream.Faulted());
    stream.SetAutoFlush(true);
    AwaitableRunner::Run(stream.WriteBytesAsync(Text("w")));
    // Just the write above: the cancelled read sent nothing and did not fault the stream.
    EXPECT_EQ(inner->Writes().size(), 1u) << "writes go on after a cancelled read";
    inner->Feed(c.after);
    const std::size_t n = AwaitableRunner::Run(stream.ReadAsync(buffer));
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n)), c.expected);
    AwaitableRunner::Run(stream.CloseAsync());
    EXPECT_EQ(inner->Writes().size(), 2u) << "close still sends its frame";
  }
}

TEST_F(WebSocketStreamTest, EndOfInnerStream) {
  struct Case {
    Bytes input;
    bool ioError;  // else the read answers 0
  };
  // Input ending where a header is due, or inside a header or control frame, is an error, even on
  // a frame boundary, because no close frame announced it. Only inside a data payload does the
  // read answer 0.
  const Case cases[] = {
      {{}, true},                       // no header at all
      {{0x82}, true},                   // half a header
      {{0x82, 0x7E, 0x01}, true},       // half an extended length
      {{0x8A, 0x05, 'a'}, true},        // inside a dropped pong
      {{0x82, 0x05, 'a', 'b'}, false},  // inside a data payload: the bytes, then 0
  };
  for (const Case& c : cases) {
    auto inner = std::make_shared<MemoryByteStream>(c.input);
    WebSocketStream stream("h", 80, 1, false, false, false, inner);
    stream.SetUpgraded(true);
    Bytes buffer(10);
    if (c.ioError) {
      EXPECT_THROW(AwaitableRunner::Run(stream.ReadAsync(buffer)), WebSocketIOException);
    } else {
      EXPECT_EQ(AwaitableRunner::Run(stream.ReadAsync(buffer)), 2u);
      EXPECT_EQ(AwaitableRunner::Run(stream.ReadAsync(buffer)), 0u);
      EXPECT_TRUE(stream.EndOfStream());
    }
  }
}

TEST_F(WebSocketStreamTest, CloseFlushesBufferedBytesThenSendsOneMaskedCloseFrame) {
  Write(Text("tail"));
  Close();
  // The second close must send nothing; the count below covers the buffered bytes and a single
  // close frame.
  Close();
  ASSERT_EQ(inner_->Writes().size(), 2u);
  EXPECT_EQ(Decode(inner_->Writes()[0]).second, Text("tail"));
  const Bytes& close = inner_->Writes()[1];
  // Two header bytes and four mask bytes: the mask is sent although there is no payload to apply
  // it to.
  ASSERT_EQ(close.size(), 6u);
  EXPECT_EQ(close[0], 0x88);
  EXPECT_EQ(close[1], 0x80);
  EXPECT_TRUE(stream_.Closed());
  EXPECT_THROW(Write(Text("more")), WebSocketStateException);
  EXPECT_THROW(Flush(), WebSocketStateException);
}

TEST_F(WebSocketStreamTest, ServerCloseFrameIsTwoBytes) {
  stream_.SetIsServer(true);
  Close();
  ASSERT_EQ(inner_->Writes().size(), 1u);
  EXPECT_EQ(inner_->Writes()[0], (Bytes{0x88, 0x00}));
}

TEST_F(WebSocketStreamTest, ReadErrorAfterCloseStartedIsReportedAsClosed) {
  Close();
  inner_->Feed(Frame(0x81, Text("t")));
  // The text frame would normally be a protocol error. Once this side has begun to close, the
  // failure arrives as WebSocketClosedException instead, for which the helper answers 1.
  EXPECT_EQ(ReadFailureCause<WebSocketClosedException>(), 1);
}

TEST_F(WebSocketStreamTest, NotUpgradedStreamRefusesDataAndClosesSilently) {
  auto inner = std::make_shared<MemoryByteStream>(Frame(0x82, Text("a")));
  WebSocketStream stream("h", 80, 1, false, false, false, inner);
  Bytes buffer(4);
  EXPECT_THROW(AwaitableRunner::Run(stream.ReadAsync(buffer)), WebSocketStateException);
  EXPECT_THROW(AwaitableRunner::Run(stream.WriteBytesAsync(buffer)), WebSocketStateException);
  EXPECT_THROW(AwaitableRunner::Run(stream.FlushAsync()), WebSocketStateException);
  // Closing is allowed before the upgrade: it sends no frame, since the peer does not speak
  // WebSocket yet, but still marks the stream closed.
  AwaitableRunner::Run(stream.CloseAsync());
  EXPECT_TRUE(inner->Writes().empty());
  EXPECT_TRUE(stream.Closed());
}

TEST_F(WebSocketStreamTest, FailedInnerWriteFaultsTheStream) {
  stream_.SetAutoFlush(true);
  inner_->FailWrites(true);
  // The failing write throws a std::runtime_error. After that the fault is remembered, and both
  // writes and reads are refused with WebSocketIOException.
  EXPECT_THROW(Write(Text("a")), std::runtime_error);
  EXPECT_TRUE(stream_.Faulted());
  EXPECT_THROW(Write(Text("a")), WebSocketIOException);
  Bytes buffer(4);
  EXPECT_THROW(Read(buffer), WebSocketIOException);
  // Lets writes succeed again, so the empty list below shows that the stream sent no close frame,
  // not that sending one failed.
  inner_->FailWrites(false);
  Close();
  EXPECT_TRUE(inner_->Writes().empty()) << "a faulted stream sends no close frame";
}

TEST_F(WebSocketStreamTest, NoPongAfterTheCloseFrame) {
  Close();
  // Drops the close frame just recorded, so that a pong would be the only thing left to find.
  inner_->ClearWrites();
  inner_->Feed(Concat({Frame(0x89, Text("p")), Frame(0x82, Text("d"))}));
  // The unanswered ping is still consumed, and the data behind it is delivered.
  EXPECT_EQ(ReadBytes(1), Text("d"));
  EXPECT_TRUE(inner_->Writes().empty());
}

TEST_F(WebSocketStreamTest, BlockingFormsUseTheInnerStreamsBlockingWrites) {
  stream_.WriteBytes(Text("abc"));
  EXPECT_TRUE(inner_->Writes().empty());
  stream_.Flush();
  stream_.WriteBytes(Text("de"));
  stream_.Close();
  ASSERT_EQ(inner_->Writes().size(), 3u);
  // Equal to the number of writes, so none took the awaitable path. The third comes from Close,
  // which first sends the buffered "de" and then its own frame.
  EXPECT_EQ(inner_->BlockingWrites(), 3u);
  EXPECT_EQ(Decode(inner_->Writes()[0]).second, Text("abc"));
  EXPECT_EQ(Decode(inner_->Writes()[1]).second, Text("de"));
  EXPECT_EQ(inner_->Writes()[2][0], 0x88);
  EXPECT_THROW(stream_.WriteBytes(Text("x")), WebSocketStateException);
}

}  // namespace
}  // namespace tarvex::transport
