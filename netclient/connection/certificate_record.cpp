/*
 * Turns a stored certificate decision into connect options. They start from the defaults, and a
 * pin is added only if the record has both a pinning choice and certificate bytes.
 */
#include "netclient/connection/certificate_record.h"

#include <openssl/sha.h>

namespace tarvex::netclient {

std::optional<transport::CertificateOptions> CertificateRecord::ToOptions(
    const std::optional<foundation::ValueRecord>& record) {
  if (!record) return std::nullopt;
  transport::CertificateOptions options;
  options.LoggedValue = record->First;
  const bool pins = record->Second == transport::CertificateOptions::kPinned ||
                    record->Second == transport::CertificateOptions::kAcceptAny;
  if (pins && record->Item && !record->Item->FirstData.empty()) {
    const auto& der = record->Item->FirstData;
    // Hashed anew from the DER bytes, because the record's own hash is a SHA-256 and the pin is a
    // SHA-1.
    std::vector<uint8_t> hash(SHA_DIGEST_LENGTH);
    SHA1(der.data(), der.size(), hash.data());
    options.Pinned = transport::PinnedCertificate{std::move(hash), record->Item->Text};
    options.ValidationMode = transport::CertificateOptions::kPinned;
  }
  return options;
}

}  // namespace tarvex::netclient
