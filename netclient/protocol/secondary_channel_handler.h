#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "foundation/common/byte_stream.h"
#include "netclient/protocol/record_sender.h"
#include "netclient/wire/typed_records.h"

namespace tarvex::netclient {

// The authenticator of a protocol session: the handler that the peer starts with a security-start record
// (typed 0x04: its channel number as subtype, a 16-bit value) and whose outgoing bytes the session pumps to
// the peer as data chunks. The stream channel and the session manager implement it; the session keeps it in
// its secondary registry under ChannelId.
//
// Sequence: Start (with the session's record sender and the start value), then OpenOutgoing once; the session
// reads the returned stream in pieces of at most 240 bytes and sends each as a data chunk until a read
// returns 0 (the stream completed), then calls CloseOutgoing. A second start with the same id calls Start
// again and opens nothing. Security records (typed 0x02 and 0x86) go to the active authenticator.
//
// Start and OpenOutgoing run on a task of the session's own, in the order the starts came, never on the
// receive loop. One authenticator's stream is pumped at a time: a later one's reads begin once the earlier
// pump has ended. Until the login completes (ProtocolSession::UseAuthenticator) one read may take at most the
// session's authenticator read limit (30 s); after it, the stream may stay idle. The stream's reads may await.
class SecondaryChannelHandler {
 public:
  virtual ~SecondaryChannelHandler() = default;

  virtual uint8_t ChannelId() const = 0;
  virtual std::string_view TypeName() const = 0;

  virtual void Start(RecordSender& sender, int32_t value) = 0;
  // The stream of the handler's outgoing bytes; ends with a read of 0.
  virtual std::shared_ptr<foundation::ByteStream> OpenOutgoing() = 0;
  virtual void CloseOutgoing() = 0;
  virtual void ReceiveSecurityRecord(const MsgRecord& record) = 0;
};

}  // namespace tarvex::netclient
