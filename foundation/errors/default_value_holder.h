#pragma once

#include <memory>

#include "foundation/errors/value_record.h"

namespace tarvex::foundation {

// Holds a reference to the process-wide shared default value, an empty immutable ValueRecord created once.
class DefaultValueHolder {
 public:
  DefaultValueHolder() : value_(SharedDefault()) {}

  const std::shared_ptr<const ValueRecord>& Value() const noexcept { return value_; }

  static const std::shared_ptr<const ValueRecord>& SharedDefault();

 private:
  std::shared_ptr<const ValueRecord> value_;
};

}  // namespace tarvex::foundation
