/*
 * Keeps a broadcast's state code, the two flags derived from it and the failure behind state 1.
 * SetState and SetError update code and flags together, so the flags fit the state after either
 * call. The two error readers rethrow the stored exception, because an exception_ptr can't be
 * inspected in any other way.
 */
#include "foundation/shared/broadcast_status.h"

#include <stdexcept>

#include "foundation/errors/exception_base.h"
#include "foundation/errors/result_code.h"

namespace tarvex::foundation {

BroadcastStatus::BroadcastStatus(std::exception_ptr error) : state_(1), error_(std::move(error)) {}

void BroadcastStatus::SetState(int32_t state, int32_t detail) {
  // Checked before any member is written, so a rejected call leaves the status as it was.
  if (state == 1) throw std::invalid_argument("the error state is set only with the failure that caused it");
  state_ = state;
  if (detail != 0) detail_ = detail;
  isActive_ = state > 3;
  // State 8 sets both flags, 6 sets only isActive_, and 3 clears both.
  isHostRunning_ = state >= 7 && state <= 10;
}

void BroadcastStatus::SetError(std::exception_ptr error) {
  if (!error) throw std::invalid_argument("the error state needs the failure that caused it");
  state_ = 1;
  error_ = std::move(error);
  isActive_ = false;
  isHostRunning_ = false;
}

void BroadcastStatus::SetInfo(std::optional<std::string> first, std::optional<std::string> second,
                              int32_t number) {
  firstInfo_ = std::move(first);
  secondInfo_ = std::move(second);
  infoNumber_ = number;
}

std::string BroadcastStatus::ErrorMessage() const {
  if (!error_) return {};
  try {
    std::rethrow_exception(error_);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return {};
  }
}

int32_t BroadcastStatus::ErrorResultCode() const {
  if (!error_) return 0;
  try {
    std::rethrow_exception(error_);
  } catch (const ExceptionBase& e) {
    return e.HResult();
  } catch (...) {
    // Exceptions outside the ExceptionBase family carry no result code, so they share this one.
    return ResultCode::kExceptionDefault;
  }
}

}  // namespace tarvex::foundation
