#pragma once
// The text of a caught failure for log lines: its what() or a fixed text.
#include <exception>
#include <string>

namespace tarvex::netclient {

// "(none)" for no failure or one that is not a std::exception.
std::string ErrorText(const std::exception_ptr& error);

}  // namespace tarvex::netclient
