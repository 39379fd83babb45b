#pragma once

#include <string_view>

#include "netclient/errors/net_client_exception.h"

namespace tarvex::netclient {

// Malformed content from the peer. Without detail the message is NetClientStrings::Text04(); with detail it
// is Text05() filled with the detail (peer text stays an argument). Logged when built.
class MessageFormatException : public NetClientException {
 public:
  MessageFormatException();
  explicit MessageFormatException(std::string_view detail);
};

// The detail form goes by this name too; both names are one type, so one handler catches both.
using InvalidRecordException = MessageFormatException;

}  // namespace tarvex::netclient
