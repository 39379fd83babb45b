// The log component of NTLM and session security. Nothing secret is ever written through it: no
// password, hash, key, proof or shared secret.
#pragma once

#include "foundation/logging/log_component.h"
#include "foundation/logging/log_level.h"

namespace tarvex::transport {

class NetSecurityLog {
 public:
  static constexpr foundation::LogCategory kCategory = foundation::log_category::kTransport;

  static const foundation::LogComponent& Component() {
    static const foundation::LogComponent component("ZelvarPortNetSecurity");
    return component;
  }
};

}  // namespace tarvex::transport
