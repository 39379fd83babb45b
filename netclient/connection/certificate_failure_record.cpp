#include "netclient/connection/certificate_failure_record.h"

#include <openssl/sha.h>

#include <chrono>

#include "foundation/errors/exception_base.h"
#include "transport/common/transport_exceptions.h"

namespace tarvex::netclient {

namespace {

int64_t ToMilliseconds(std::chrono::system_clock::time_point time) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
}

std::optional<foundation::ValueRecord> Search(const std::exception_ptr& error, int depth) {
  if (!error || depth > 8) return std::nullopt;
  try {
    std::rethrow_exception(error);
  } catch (const transport::CertificateFailureException& failure) {
    return CertificateFailureRecord::FromStatus(failure.Status());
  } catch (const foundation::ExceptionBase& outer) {
    return Search(outer.Inner(), depth + 1);
  } catch (const std::nested_exception& outer) {
    return Search(outer.nested_ptr(), depth + 1);
  } catch (...) {
  }
  return std::nullopt;
}

}  // namespace

foundation::ValueRecord CertificateFailureRecord::FromStatus(const transport::PeerCertificateStatus& status) {
  foundation::ValueRecord record;
  foundation::ExtendedValueRecord item;
  item.FirstData = status.Details.Der;
  if (!item.FirstData.empty()) {
    item.SecondData.resize(SHA256_DIGEST_LENGTH);
    SHA256(item.FirstData.data(), item.FirstData.size(), item.SecondData.data());
  }
  item.Text = status.Details.Subject;
  item.FirstTime = ToMilliseconds(status.Details.NotBefore);
  item.SecondTime = ToMilliseconds(status.Details.NotAfter);
  record.Item = std::move(item);
  record.First = status.Cause;
  record.Second = 0;
  return record;
}

std::optional<foundation::ValueRecord> CertificateFailureRecord::FromError(const std::exception_ptr& error) {
  return Search(error, 0);
}

}  // namespace tarvex::netclient
