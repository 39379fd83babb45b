#pragma once

#include <string>

namespace tarvex::netclient {

// What the stream channel asks of its connection's options. Every answer has a default (no, the empty
// text), so an owner overrides only what it decides.
class ConnectionOptions {
 public:
  virtual ~ConnectionOptions() = default;

  // The version step's three questions, asked in this order until one says yes.
  virtual bool OptionA() const { return false; }
  virtual bool OptionB() const { return false; }
  virtual bool OptionC() const { return false; }
  // Called when the peer accepted the version step (721).
  virtual void Confirm() {}
  // SendKeyOffer's question on the alternate connection: whether the offer's flag bit 0 is set.
  virtual bool OfferFlag() const { return false; }
  // The accepting end's shared text for checking a key reply (OnKeyReply): a high-entropy secret of the
  // connection's options (say 128 random bits), never an account password or a PIN, since whoever answers a
  // 409 can test guesses of it offline. An empty text accepts no proof. `alternate` is the channel's flag.
  virtual std::string KeyExchangeSecret(bool alternate) const { return {}; }
  // Whether the connection's stream is TLS with a verified peer certificate (kinds 2 and 4, or after the
  // version-10 upgrade). Channel-16 messages are not encrypted by the key exchange: an account password
  // (702) or a proof keyed by one (306) leaves only over such a stream.
  virtual bool StreamVerified() const { return false; }
};

}  // namespace tarvex::netclient
