#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "foundation/errors/value_record.h"

namespace tarvex::app {

// What a connection test is made for: the endpoint exactly as the user entered it, and the entry's stored
// certificate decision when the test goes to that same endpoint (it pins the certificate the user trusted).
struct ProbeTarget {
  std::string Scheme;
  int32_t Port = 0;
  std::string Address;
  std::optional<foundation::ValueRecord> Confirmation;
};

// The end of one connection test. Code 0 is a connection made; a request with a non-zero code (for example
// a certificate failure: its cause, and the certificate's facts in its Item) asks the user to decide.
struct ProbeOutcome {
  std::string DisplayText;
  int32_t Code = 0;
  std::string Message;
  std::optional<foundation::ValueRecord> Request;
};

// One connection test of the session stack, without a peer behind it.
class ConnectionProbe {
 public:
  virtual ~ConnectionProbe() = default;
  // Starts the test; `completed` is called once, on any thread, unless Dispose has returned first.
  virtual void Start(std::function<void(ProbeOutcome)> completed) = 0;
  // Ends a running test; afterwards `completed` is not called. Idempotent.
  virtual void Dispose() = 0;
};

using ProbeFactory = std::function<std::unique_ptr<ConnectionProbe>(const ProbeTarget&)>;

}  // namespace tarvex::app
