/*
 * Turns the certificate status of a failed connection into a record that can be stored and later
 * carry a local choice. An error is first unwrapped, level by level, until a certificate failure
 * turns up; its status then takes the same path as one passed in directly.
 */
#include "netclient/connection/certificate_failure_record.h"

#include <openssl/sha.h>

#include <chrono>

#include "foundation/common/time_value.h"
#include "foundation/errors/exception_base.h"
#include "transport/common/transport_exceptions.h"

namespace tarvex::netclient {

namespace {

// The entry's times are date values (100 ns ticks since year 1), as the settings tables store them and the
// choice page shows them.
int64_t ToTicks(std::chrono::system_clock::time_point time) {
  return foundation::TimeValue::FromSystemTime(
             std::chrono::time_point_cast<foundation::TimeValue::SystemTime::duration>(time))
      .Ticks();
}

// The depth starts at 0 and may reach 8, so at most nine errors of a chain are looked at and the
// recursion is bounded even for a very long chain.
std::optional<foundation::ValueRecord> Search(const std::exception_ptr& error, int depth) {
  if (!error || depth > 8) return std::nullopt;
  try {
    std::rethrow_exception(error);
  } catch (const transport::CertificateFailureException& failure) {
    // The first matching handler wins, so a certificate failure is taken here before its own inner
    // error is considered.
    return CertificateFailureRecord::FromStatus(failure.Status());
  } catch (const foundation::ExceptionBase& outer) {
    return Search(outer.Inner(), depth + 1);
  } catch (const std::nested_exception& outer) {
    // A nested_exception that holds nothing gives a null pointer, which ends the search at the
    // check above.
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
  // Without certificate bytes the hash stays empty too, instead of becoming the digest of no data.
  if (!item.FirstData.empty()) {
    item.SecondData.resize(SHA256_DIGEST_LENGTH);
    SHA256(item.FirstData.data(), item.FirstData.size(), item.SecondData.data());
  }
  item.Text = status.Details.Subject;
  item.FirstTime = ToTicks(status.Details.NotBefore);
  item.SecondTime = ToTicks(status.Details.NotAfter);
  record.Item = std::move(item);
  record.First = status.Cause;
  record.Second = 0;
  return record;
}

std::optional<foundation::ValueRecord> CertificateFailureRecord::FromError(const std::exception_ptr& error) {
  return Search(error, 0);
}

}  // namespace tarvex::netclient
