#pragma once

#include <stdexcept>
#include <string>

namespace tarvex::host {

// A received record that breaks the framing: unknown type, a payload shorter than its type needs, or an inner
// length or count that runs past the record.
class InvalidRecordData : public std::runtime_error {
 public:
  explicit InvalidRecordData(const std::string& message) : std::runtime_error(message) {}
};

// The stream ended inside a record.
class RecordStreamEnded : public std::runtime_error {
 public:
  explicit RecordStreamEnded(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace tarvex::host
