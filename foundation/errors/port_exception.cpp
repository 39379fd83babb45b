#include "foundation/errors/port_exception.h"

#include "foundation/errors/com_resources.h"

namespace tarvex::foundation {

PortException::PortException() {
  // The trace text of a C++ exception does not exist before it is thrown, so the one argument is empty.
  // The gate is tested first so that a dropped line costs no catalogue lookup.
  if (Log::IsWritten(LogLevel::kDebug))
    Component().Debug(ComResources::ExceptionCreated(), std::string_view());
}

const LogComponent& PortException::Component() {
  static const LogComponent kComponent{"ZelvarPortException"};
  return kComponent;
}

}  // namespace tarvex::foundation
