#pragma once

#include <array>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "foundation/common/byte_stream.h"
#include "foundation/common/event.h"

namespace tarvex::netclient {

// What a viewer's server-side session offers the host's viewer session, and the values both ends of the
// viewer protocol share. The real form is SessionManagerViewerAdapter over a SessionManager; tests use a
// recording fake. Every operation is one existing record send of the session manager:
//
//   operation                          session manager send         record
//   Activate()                         SendChannelText(3, code, t)  typed 40: the host's version notice
//   SetVersion(v)                      SendValue32(v)               control 0F, v32
//   OpenStream()                       StartData() the first time   FF channel; typed 03 channel, mode 2;
//                                      (AnnounceRemoteChannel and   then the data records
//                                      the data pump), later a new
//                                      compressor and
//                                      AnnounceRemoteChannel()
//   SendHostInfo(1, p, parts)          SendValueList(1, p, parts)   control 45: 1, p (low 16 bits), 4 parts
//   SetChannel(id)                     SendChannelId(id)            typed A1, the channel id
//   SetContext(value)                  SendValueText(value)         control 15, the value's GUID text
//   PrepareStream1()                   SendEndChannel()             FD channel: the viewer's data stream ends
//   PrepareStream2()                   ReleaseInbound()             (local) the viewer's inbound stream ends
//   Close(status), Release(0)          CloseWithStatus, Release
//
// The version exchange: Activate sends the host's version notice, one channel-text record (typed 40) whose
// 32-bit value is kProtocolVersion, whose 16-bit value is kVersionNoticeCode and whose text is
// kVersionNoticeText. The viewer answers with the same record carrying its own version; the session learns
// the version from it (Info's PeerVersion and RecordContext) and raises VersionKnown. The viewer answers
// only after the host asked, so its answer can never arrive before the viewer session listens for it.
//
// DataStream is the session's two compressed streams as one duplex stream: reads come from the current
// inbound (decompressing) reader, writes go to the current outbound (compressing) writer, and a flush waits
// until the data pump has taken everything written so far.
class ViewerSessionManager {
 public:
  using Value16 = std::array<uint8_t, 16>;

  // The 16-bit value and the text of the version notice (both directions).
  static constexpr uint16_t kVersionNoticeCode = 0x5653;
  static constexpr std::string_view kVersionNoticeText = "viewer.version";
  // The channel identifier that every stream set-up sends (SetChannel), in the record protocol's layout.
  static constexpr Value16 kStreamChannelId = {0x3c, 0x8e, 0x51, 0x6a, 0x07, 0xd2, 0x4b, 0x49,
                                                0x9f, 0x2e, 0x6d, 0x14, 0xa3, 0x58, 0xc0, 0x71};
  // The version of the viewer protocol this host speaks.
  static constexpr int32_t kProtocolVersion = 3;
  // The first value of SendHostInfo, and the version parts it carries.
  static constexpr int32_t kHostInfoKind = 1;
  static constexpr size_t kVersionParts = 4;

  // The session's information: what the viewer announced and what the record reader needs.
  struct Information {
    int32_t PeerVersion = 0;
    // Passed unchanged to the record reader.
    int32_t RecordContext = 0;
    // The peer's identity text (empty when unknown).
    std::string PeerIdentity;
  };

  virtual ~ViewerSessionManager() = default;

  // None until the viewer has announced its version.
  virtual std::optional<Information> Info() const = 0;
  // The viewer's data stream, both directions: reads give what the viewer sent (decompressed), writes go to
  // the viewer (compressed). Null when the session has no stream (closed).
  virtual std::shared_ptr<foundation::ByteStream> DataStream() = 0;

  // Ends the session with a status; the session then raises Closed.
  virtual void Close(uint32_t status) = 0;
  // Lets go of the session's streams (always 0); safe to repeat.
  virtual void Release(int32_t value) = 0;
  // The session joins its host session: the host's version notice goes out.
  virtual void Activate() = 0;

  // The stream set-up, in this order (the first two only before a repeated set-up). Failures are thrown.
  virtual void PrepareStream1() = 0;
  virtual void PrepareStream2() = 0;
  virtual void SetVersion(int32_t version) = 0;
  virtual void OpenStream() = 0;
  virtual void SendHostInfo(int32_t kind, int32_t platformValue,
                            std::span<const uint16_t, kVersionParts> versionParts) = 0;
  virtual void SetChannel(const Value16& channelId) = 0;
  virtual void SetContext(const Value16& context) = 0;

  // Events, raised on the session's threads, never under its locks.
  // The viewer's version is known (Info answers it).
  foundation::Event<> VersionKnown;
  // The viewer's data stream is open for reading.
  foundation::Event<> StreamOpened;
  // The viewer ended its side of the data stream; this end ended its side.
  foundation::Event<> InboundEnded;
  foundation::Event<> OutboundEnded;
  // The session failed; the error.
  foundation::Event<const std::exception_ptr&> Faulted;
  // The session has closed.
  foundation::Event<> Closed;
};

}  // namespace tarvex::netclient
