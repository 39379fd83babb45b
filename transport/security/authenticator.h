// The replaceable authenticator of SecurityContext. Without an AuthenticatorFactory the context uses
// its built-in NtlmClient.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace tarvex::transport {

class Authenticator {
 public:
  virtual ~Authenticator() = default;
  // New credentials for the next authentication; the authenticator keeps its own copies.
  virtual void SetCredentials(std::string_view domain, std::string_view userName,
                              std::string_view password) = 0;
  // Starts over with the current credentials.
  virtual void Initialize() = 0;
  virtual std::vector<uint8_t> Negotiate() = 0;
  virtual std::vector<uint8_t> Authenticate(std::span<const uint8_t> challenge) = 0;
  virtual std::vector<uint8_t> Sign(std::span<const uint8_t> message) = 0;
  virtual bool Verify(std::span<const uint8_t> message, std::span<const uint8_t> signature) = 0;
};

class AuthenticatorFactory {
 public:
  virtual ~AuthenticatorFactory() = default;
  virtual std::unique_ptr<Authenticator> Create(std::string_view domain, std::string_view userName,
                                                std::string_view password) = 0;
};

}  // namespace tarvex::transport
