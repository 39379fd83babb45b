/*
 * Builds the decision record, whose message is fixed at construction: code 6 gives "6", and a
 * later SetCode changes the code but not that text.
 */
#include "transport/certificates/tls_certificate_exception.h"

#include <string>

namespace tarvex::transport {

TlsCertificateException::TlsCertificateException(std::optional<platform::Certificate> certificate,
                                                 std::optional<std::vector<platform::ChainElement>> chain,
                                                 int32_t code)
    : PortException(std::to_string(code)),
      certificate_(std::move(certificate)),
      chain_(std::move(chain)),
      code_(code) {}

}  // namespace tarvex::transport
