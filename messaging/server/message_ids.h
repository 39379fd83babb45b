#pragma once

#include <cstdint>

namespace tarvex::messaging {

// The message ids in use: service group in bits 16-31, reply flag in bit 15, code in bits 0-15. Every id with
// bit 15 set is routed as a reply, whatever its group; all others are requests for their group's handler.
namespace message_id {
inline constexpr uint32_t kCompletion = 0x8000;  // ends a request; payload: i32 result
inline constexpr uint32_t kAbort = 0x8001;       // handed to pending calls by the server itself; sequence 0
inline constexpr uint32_t kRowRequestFirst = 0x10000;
inline constexpr uint32_t kRowRequestLast = 0x10009;
inline constexpr uint32_t kRowData = 0x18000;    // one row, with the request's sequence
inline constexpr uint32_t kCallRequest = 0x20000;
inline constexpr uint32_t kReplyFlag = 0x8000;
}  // namespace message_id

// Service groups (id >> 16).
namespace service_group {
inline constexpr uint16_t kRows = 1;
inline constexpr uint16_t kCalls = 2;
}  // namespace service_group

}  // namespace tarvex::messaging
