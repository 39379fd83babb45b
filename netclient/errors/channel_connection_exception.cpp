/*
 * Defers the base's logging so that the one entry is written as this type.
 */
#include "netclient/errors/channel_connection_exception.h"

namespace tarvex::netclient {

ChannelConnectionException::ChannelConnectionException(int32_t code, std::string_view text)
    : ConnectionException(DeferLog{}, code, text) {
  WriteToLog();
}

}  // namespace tarvex::netclient
