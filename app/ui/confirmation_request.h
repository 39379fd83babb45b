#pragma once

#include <cstdint>

#include "foundation/errors/value_record.h"

namespace tarvex::app {

// A decision a connection test asks of the user. The record is the connection's: First the cause code
// (non-zero when a decision is needed), Second the user's choice (0, 1 or 2), Item the facts of the
// certificate the decision is about (DER bytes, their SHA-256, subject, validity) when it is one.
struct ConfirmationRequest {
  foundation::ValueRecord Record;

  int32_t Code() const { return Record.First; }
  int32_t Choice() const { return Record.Second; }
  void SetChoice(int32_t choice) { Record.Second = choice; }
};

}  // namespace tarvex::app
