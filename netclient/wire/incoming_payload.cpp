/*
 * Moves the received bytes into one shared buffer; data_ is declared before reader_, so the reader
 * can start from it.
 */
#include "netclient/wire/incoming_payload.h"

namespace tarvex::netclient {

IncomingPayload::IncomingPayload(int32_t first, int32_t second, std::vector<uint8_t> data, std::any context)
    : data_(std::make_shared<const std::vector<uint8_t>>(std::move(data))),
      reader_(data_),
      context_(std::move(context)),
      first_(first),
      second_(second) {}

}  // namespace tarvex::netclient
