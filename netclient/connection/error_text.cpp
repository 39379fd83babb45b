#include "netclient/connection/error_text.h"

namespace tarvex::netclient {

std::string ErrorText(const std::exception_ptr& error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
  }
  return "(none)";
}

}  // namespace tarvex::netclient
