/*
 * Creates the shared empty record on the first call; concurrent first callers wait for that one
 * initialization.
 */
#include "foundation/errors/default_value_holder.h"

namespace tarvex::foundation {

const std::shared_ptr<const ValueRecord>& DefaultValueHolder::SharedDefault() {
  static const std::shared_ptr<const ValueRecord> kValue = std::make_shared<const ValueRecord>();
  return kValue;
}

}  // namespace tarvex::foundation
