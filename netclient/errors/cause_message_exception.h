#pragma once

#include <optional>

#include "foundation/errors/value_record.h"
#include "netclient/errors/net_client_exception.h"

namespace tarvex::netclient {

// A failure described by a result record whose first number is a cause code. Without a record the message is
// the catalogue text of CauseCode::kCertificateRejected (0xC004C030) and the result code the default; with
// one, the message is the catalogue text of the record's code, the result code is that code and the record is
// kept in Result. Logged when built.
class CauseMessageException : public NetClientException {
 public:
  CauseMessageException();
  explicit CauseMessageException(const foundation::ValueRecord& result);

  const std::optional<foundation::ValueRecord>& Result() const noexcept { return result_; }
  void SetResult(std::optional<foundation::ValueRecord> result) { result_ = std::move(result); }

 private:
  std::optional<foundation::ValueRecord> result_;
};

}  // namespace tarvex::netclient
