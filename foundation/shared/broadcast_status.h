#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>

namespace tarvex::foundation {

// The status of a screen broadcast that the upload extension keeps and publishes to the app. State codes:
// 0 no status, 1 error (only through the error constructor or SetError), 3 stopped, 6 starting, 7 running and waiting
// for a viewer, 8 viewer connected, 9 viewer disconnected, 10 stopping, 11 stopped after running. Owned by
// one component at a time; readers take copies. No lock.
class BroadcastStatus {
 public:
  BroadcastStatus() = default;
  // State 1 with the failure; both flags false.
  explicit BroadcastStatus(std::exception_ptr error);

  // Sets the state and recomputes the flags; a detail of 0 keeps the previous detail. Throws
  // std::invalid_argument for state 1 and changes nothing.
  void SetState(int32_t state, int32_t detail);
  void SetInfo(std::optional<std::string> first, std::optional<std::string> second, int32_t number);

  // State below 4.
  bool IsIdle() const { return state_ < 4; }
  // State 1, or 5 to 11.
  bool IsErrorOrSession() const { return state_ == 1 || (state_ >= 5 && state_ <= 11); }

  // Plain accessors: they store exactly what they are given, for copying and for rebuilding a status from
  // its stored form. State changes go through SetState, SetError or the error constructor.
  int32_t State() const { return state_; }
  void SetStateValue(int32_t state) { state_ = state; }
  const std::exception_ptr& Error() const { return error_; }
  // Puts the status into state 1 with the failure: both flags false, detail and info kept. A status in
  // state 1 always carries its failure, so a null error throws std::invalid_argument and changes nothing.
  void SetError(std::exception_ptr error);
  int32_t Detail() const { return detail_; }
  void SetDetail(int32_t detail) { detail_ = detail; }
  bool IsActive() const { return isActive_; }
  void SetIsActive(bool value) { isActive_ = value; }
  bool IsHostRunning() const { return isHostRunning_; }
  void SetIsHostRunning(bool value) { isHostRunning_ = value; }
  const std::optional<std::string>& FirstInfo() const { return firstInfo_; }
  void SetFirstInfo(std::optional<std::string> value) { firstInfo_ = std::move(value); }
  const std::optional<std::string>& SecondInfo() const { return secondInfo_; }
  void SetSecondInfo(std::optional<std::string> value) { secondInfo_ = std::move(value); }
  int32_t InfoNumber() const { return infoNumber_; }
  void SetInfoNumber(int32_t value) { infoNumber_ = value; }

  // What the stored form keeps of the error: its message, and its result code (ExceptionBase's code,
  // ResultCode::kExceptionDefault for other exceptions). Empty text and 0 without an error.
  std::string ErrorMessage() const;
  int32_t ErrorResultCode() const;

 private:
  int32_t state_ = 0;
  std::exception_ptr error_;
  int32_t detail_ = 0;
  bool isActive_ = false;
  bool isHostRunning_ = false;
  std::optional<std::string> firstInfo_;
  std::optional<std::string> secondInfo_;
  int32_t infoNumber_ = 0;
};

}  // namespace tarvex::foundation
