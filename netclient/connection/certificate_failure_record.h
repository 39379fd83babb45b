#pragma once

#include <exception>
#include <optional>

#include "foundation/errors/value_record.h"
#include "transport/common/peer_certificate_status.h"

namespace tarvex::netclient {

// The certificate facts of a connection in the entry record layout that CertificateRecord reads back:
// Item.FirstData the DER bytes, Item.SecondData their SHA-256, Item.Text the subject, Item.FirstTime and
// Item.SecondTime the validity (date values: 100 ns ticks since year 1, as the settings store them), First
// the cause, Second the choice (0: no local decision yet).
struct CertificateFailureRecord {
  static foundation::ValueRecord FromStatus(const transport::PeerCertificateStatus& status);
  // The record of a certificate failure (transport::CertificateFailureException, also as the inner error of
  // another); none for any other error and for a null pointer.
  static std::optional<foundation::ValueRecord> FromError(const std::exception_ptr& error);
};

}  // namespace tarvex::netclient
