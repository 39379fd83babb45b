#pragma once

#include <cstdint>
#include <optional>

#include "foundation/common/property_list.h"
#include "foundation/errors/result_code.h"

namespace tarvex::messaging {

// The interface of every row provider (the schema provider, the clipboard providers, the settings stores),
// members in slot order. Every member returns a ResultCode. A provider object serves one row request and is
// dropped after it; members run on the session's receive loop and must not block.
//
// Slots 5 to 9 answer "not implemented" (0x80004001) here, first setting their out row to none: a provider
// overrides those it supports.
class IRowProvider {
 public:
  virtual ~IRowProvider() = default;

  // 1. Enumerate (no parameters) and EnumerateWithParameters (the request's list).
  virtual int32_t Open(const foundation::PropertyList* parameters) = 0;
  // 2. 0 when a row is ready at the cursor, 1 when there is none further; any other value also ends the walk.
  virtual int32_t MoveNext() = 0;
  // 3. The row at the cursor; a provider may leave it none.
  virtual int32_t GetRow(std::optional<foundation::PropertyList>& row) = 0;
  // 4.
  virtual int32_t Close() = 0;
  // 5. PutRow (both ids).
  virtual int32_t PutRow(int32_t flags, const foundation::PropertyList& row) {
    return foundation::ResultCode::kNotImplemented;
  }
  // 6. PutRowAndGet: the stored row comes back as one RowData.
  virtual int32_t PutRowAndGet(int32_t flags, const foundation::PropertyList& row,
                               std::optional<foundation::PropertyList>& result) {
    result.reset();
    return foundation::ResultCode::kNotImplemented;
  }
  // 7. Execute.
  virtual int32_t Execute(int32_t flags, const foundation::PropertyList& arguments) {
    return foundation::ResultCode::kNotImplemented;
  }
  // 8. GetRowByKey: the row comes back as one RowData.
  virtual int32_t GetRowByKey(const foundation::PropertyList& key, std::optional<foundation::PropertyList>& row) {
    row.reset();
    return foundation::ResultCode::kNotImplemented;
  }
  // 9. ExecuteWithValue: flagBit is the handler's flags & 0x10, value the request's item 0xF001.
  virtual int32_t ExecuteWithValue(int32_t flagBit, int32_t value, const foundation::PropertyList& arguments) {
    return foundation::ResultCode::kNotImplemented;
  }
};

}  // namespace tarvex::messaging
