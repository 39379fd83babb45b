#pragma once

#include <any>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "netclient/protocol/primary_channel_handler.h"
#include "netclient/protocol/secondary_channel_handler.h"
#include "netclient/wire/control_records.h"
#include "netclient/wire/tagged_block.h"
#include "netclient/wire/value_records.h"
#include "netclient/wire/wire_record.h"

namespace tarvex::netclient {

// What a server connection asks of its owner (the session manager) and forwards to it. The connection calls
// these on the threads its protocol session raises events on; the owner must not block in them.
class ConnectionOwner {
 public:
  virtual ~ConnectionOwner() = default;

  virtual std::shared_ptr<PrimaryChannelHandler> GetPrimaryHandler() = 0;
  virtual std::shared_ptr<SecondaryChannelHandler> GetSecondaryHandler() = 0;
  // Whether the ConnectionNotifications calls are wanted; read once, when the owner attaches.
  virtual bool WantsNotifications() = 0;
  // The stream channel's 16-bit parameter and its object, asked for at each open.
  virtual uint16_t GetChannelParameter() = 0;
  virtual std::string GetChannelObject() = 0;

  virtual void OnRecordA(const std::any& record) = 0;
  virtual void OnRecordB(const std::any& record) = 0;
  virtual void OnPairA(const Ctl80Record& record, const std::vector<TaggedBlock>& items) = 0;
  virtual void OnPairB(const Ctl81Record& record, const std::vector<TaggedBlock>& items) = 0;
  virtual void OnSelect(int64_t value, bool second) = 0;
  // A typed 0x40 record; channel is the channel it was addressed to (0 for a connecting end's greeting).
  virtual void OnTriple(int32_t value, uint16_t value16, const std::any& reference, uint8_t channel) = 0;
};

// The notifications an owner may take besides; a connection calls them only when the owner implements this
// interface too and WantsNotifications answered true.
class ConnectionNotifications {
 public:
  virtual ~ConnectionNotifications() = default;

  virtual void NotifyValueA(int32_t value) = 0;
  virtual void NotifySignal() = 0;
  virtual void NotifyValueB(int32_t value) = 0;
  virtual void NotifyValueC(int32_t value, const Int32Record6& arguments) = 0;
  virtual void NotifyIdentity(const Guid& id) = 0;
  virtual void NotifyNumber(int64_t value) = 0;
};

}  // namespace tarvex::netclient
