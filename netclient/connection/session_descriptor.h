#pragma once

#include <any>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "transport/common/certificate_options.h"

namespace tarvex::netclient {

// The details about the peer of one session. The session manager fills it from the accepted connection or
// from the first peer-identity event and only copies and logs its objects; the fields it leaves alone are
// kept for the layout's sake.
struct PeerInfo {
  std::any Host;  // the accepted connection's address object, or the host name of the peer identity
  std::any Second;
  std::string FirstIdText;   // the peer identity's first GUID in its text form (FormatGuid)
  std::string SecondIdText;  // the same for the second GUID
  std::any ObjectA;
  std::any ObjectB;
  std::any Seventh;
  std::any Eighth;
  std::any ObjectD;
  std::any ObjectE;
  int32_t Value = 0;  // the peer identity's 16-bit value
};

// The description of one session, created by each connect and accept of the session manager. Plain data:
// the session manager reads and writes the fields directly, on its own thread of control.
struct SessionDescriptor {
  std::string Scheme;  // the connect's transport scheme, or the accepted transport's kind as text
  std::any Address;    // the connect's address text, or the accepted connection's address object
  std::string RoleName;
  std::string PeerRoleName;  // accepting sessions only
  std::string SecondaryName;
  // The greeting sent at establishment; also the channel object handed to the stream channel.
  std::string GreetingText;
  // The connect's certificate options; none when the connect gave none.
  std::optional<transport::CertificateOptions> Options;
  std::shared_ptr<PeerInfo> Peer;
  int32_t Port = 0;
  // The greeting's code; also the 16-bit channel parameter handed to the stream channel.
  uint16_t GreetingCode = 0;
  uint8_t LocalChannel = 0;
  uint8_t RemoteChannel = 0;
  int32_t AttachValue = 0;
  int32_t Parameter = 0;
  // Only ever the offered parameter: a confirmation with another value is refused.
  int32_t ConfirmedParameter = 0;
};

}  // namespace tarvex::netclient
