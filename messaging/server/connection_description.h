#pragma once

#include <any>
#include <cstdint>
#include <string>

namespace tarvex::messaging {

// What a message session reports about its connection through its session interface: the server text, a
// second text, the key text (the host settings entry id), an associated object and the port.
struct ConnectionDescription {
  std::string Server;
  std::string SecondText;
  std::string Key;
  std::any Associated;
  int32_t Port = 0;
};

}  // namespace tarvex::messaging
