#pragma once

#include <cstdint>
#include <memory>

#include "foundation/common/event.h"
#include "foundation/config/guid.h"
#include "netclient/connection/connection_descriptor.h"
#include "server/session_info.h"
#include "server/session_notifier.h"

namespace tarvex::server {

class RemoteSession;

// The events of a connection's message session that the session status hub follows, offered by the owner
// of an attached connection's session (netclient::SessionOwner) when it has them. An owner without them is
// attached all the same and reports only its end (the connection's own Closed).
class SessionEventSource {
 public:
  virtual ~SessionEventSource() = default;

  // The descriptor of the session's connection.
  virtual netclient::ConnectionDescriptor SourceDescriptor() const = 0;
  // Takes the host's identity GUID when the session asks for it.
  virtual void SetIdentity(const foundation::Guid& identity) = 0;

  // The remote session came up and was taken off again.
  foundation::Event<const std::shared_ptr<RemoteSession>&> SessionAdded;
  foundation::Event<const std::shared_ptr<RemoteSession>&> SessionRemoved;
  // A session description was reported or ended (sender: this source).
  foundation::Event<SessionEventSource*, const SessionDescription&> SessionDescribed;
  foundation::Event<SessionEventSource*, const SessionDescription&> SessionEnded;
  foundation::Event<SessionEventSource*, const SessionKey&> CurrentSessionChanged;
  // The peer narrowed one mask, or both.
  foundation::Event<SessionEventSource*, int32_t> MaskReported;
  foundation::Event<SessionEventSource*, int32_t, int32_t> MasksReported;
  // The session asks for the host's identity (two occasions: first use and renewal).
  foundation::Event<SessionEventSource*> IdentityNeeded;
  foundation::Event<SessionEventSource*> IdentityRenewed;
};

}  // namespace tarvex::server
