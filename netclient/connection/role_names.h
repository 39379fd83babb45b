#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarvex::netclient {

// The role names a session announces, shared by both ends (the host, the test peer, the message listener).
// Each role uses one channel number and names its counterpart, the role of the other end. A connecting end
// announces its role in its hello; the accepting end takes the counterpart of that role as its own.
//
// Channel numbers of one session: an accepting end with role r (its peer announced p, r = CounterpartOf(p))
// receives on ChannelOf(p) and sends on ChannelOf(r). The connecting end therefore receives on
// ChannelOf(CounterpartOf(p)) and sends on ChannelOf(p): ConnectChannels(p) gives that pair.
struct RoleNames {
  static constexpr std::string_view kRole1 = "cmd";   // channel 9, counterpart kRole3
  static constexpr std::string_view kRole2 = "cfx";   // channel 32, counterpart kRole4
  static constexpr std::string_view kRole3 = "svc";   // channel 10, counterpart kRole1
  static constexpr std::string_view kRole4 = "sfx";   // channel 33, counterpart kRole2
  static constexpr std::string_view kRole5 = "any*";  // channel 2, counterpart kRole6
  static constexpr std::string_view kRole6 = "hst2";  // channel 1, counterpart kRole7
  static constexpr std::string_view kRole7 = "vwr2";  // channel 2, counterpart kRole6
  static constexpr std::string_view kRole8 = "clp4";  // channel 31, counterpart kRole9
  static constexpr std::string_view kRole9 = "brd4";  // channel 30, counterpart kRole8
  // The one further name that belongs with kRole3 (RelatedOf).
  static constexpr std::string_view kRole3Related = "svc.any";

  static constexpr std::array<std::string_view, 9> kAll{kRole1, kRole2, kRole3, kRole4, kRole5,
                                                        kRole6, kRole7, kRole8, kRole9};

  // Both throw InvalidRecordException (its detail names the text) for a text that is not a role name.
  static uint8_t ChannelOf(std::string_view name);
  static std::string CounterpartOf(std::string_view name);
  // kRole3Related for kRole3; empty for every other text.
  static std::vector<std::string> RelatedOf(std::string_view name);
  static bool IsRoleName(std::string_view name);

  // The (local, remote) channel numbers of a connecting end that announces role.
  struct Channels {
    uint8_t Local = 0;
    uint8_t Remote = 0;
  };
  static Channels ConnectChannels(std::string_view role);
};

// The connection request text's template: placeholders are a name between two kDelimiter texts.
struct ConnectorRequestTexts {
  static constexpr std::string_view kDelimiter = "%";
  static constexpr std::string_view kScheme = "scheme";
  static constexpr std::string_view kOptions = "options";
  static constexpr std::string_view kPort = "port";
  static constexpr std::string_view kExtra = "extra";
  // Used when a template (or its expansion) is empty.
  static constexpr std::string_view kDefaultTemplate = "tarvex-connect scheme=%scheme% port=%port% options=%options%";
};

}  // namespace tarvex::netclient
