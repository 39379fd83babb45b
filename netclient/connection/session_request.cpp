/*
 * Moves the descriptor and the session pointer into a new request, which then shares ownership of
 * the session manager while it lives.
 */
#include "netclient/connection/session_request.h"

#include "netclient/connection/session_manager.h"

namespace tarvex::netclient {

SessionRequest::SessionRequest(ConnectionDescriptor descriptor, std::shared_ptr<SessionManager> session,
                               bool hostOpened)
    : descriptor_(std::move(descriptor)), session_(std::move(session)), hostOpened_(hostOpened) {}

}  // namespace tarvex::netclient
