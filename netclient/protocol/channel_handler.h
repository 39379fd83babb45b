#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace tarvex::netclient {

// The security object of a connection: makes and checks the login tokens and message signatures of the
// stream channel's exchange. The session manager keeps it, the server connection hands it to the stream
// channel and, once the channel has reported a successful authentication, to the protocol session
// (ProtocolSession::UseAuthenticator). Secrets given to it are never logged.
class ChannelHandler {
 public:
  virtual ~ChannelHandler() = default;

  virtual void SetCredentials(std::string_view domain, std::string_view user, std::string_view password) = 0;
  virtual std::vector<uint8_t> GetFirstToken() = 0;
  virtual std::vector<uint8_t> AnswerChallenge(std::span<const uint8_t> challenge) = 0;
  virtual void CompleteLogin(bool succeeded) = 0;
  virtual std::vector<uint8_t> Sign(std::span<const uint8_t> bytes) = 0;
  virtual bool Verify(std::span<const uint8_t> payload, std::span<const uint8_t> signature) = 0;
};

}  // namespace tarvex::netclient
