#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace tarvex::netclient {

// The texts and choices of the stream channel (channel 16) that both ends must share: the host's
// StreamChannel and the peer side of the tests (netclient/testing) read them from here and nowhere else.
struct ChannelTexts {
  // The peer's greeting names the logins it offers by containing these markers (in 601's text, in 701's
  // name). A name may carry both.
  static constexpr std::string_view kHandlerLoginMarker = "[login:handler]";
  static constexpr std::string_view kAlternativeLoginMarker = "[login:account]";
  // The package the handler login (message 101) names: the channel handler's tokens are NTLM messages.
  static constexpr std::string_view kHandlerLoginPackage = "NTLM";
  // The account whose password the alternative login (702) may carry, compared exactly with the user name.
  static constexpr std::string_view kSpecialAccount = "tarvex-device";
  // User-name separators: "DOMAIN\user" (the domain first) and "user@domain" (the user first).
  static constexpr char kDomainFirstSeparator = '\\';
  static constexpr char kUserFirstSeparator = '@';
  // The names of 701's named properties, in the order of their property-list tags 5 to 11.
  static constexpr std::array<std::string_view, 7> kPropertyNames = {
      "Platform", "OsVersion", "DeviceName", "DeviceModel", "AppVersion", "Locale", "TimeZone"};
  static constexpr int32_t kFirstPropertyTag = 5;
  // The compressed stream format of channel 16 (mode 2) and of the session streams: zlib's format
  // (RFC 1950: a two-byte header, then deflate data) with a 32 KiB window, every write ending in a flush.
  static constexpr int kZlibWindowBits = 15;
  // Texts in ChannelBlock and the payloads are UTF-8 (foundation::SharedTextEncoding); the text of 601 is
  // ISO-8859-1, one byte per character, read up to its terminator.

  // What the accepting end sends once a key reply has been verified: 703, which the connecting end answers
  // with OnReady (StreamChannel::Event03) and which ends its reading. The accepting end's own Event03 comes
  // from the verification, never from a message.
  static constexpr int32_t kKeyExchangeAcceptedCode = 703;

  // Pairing of the dispatcher's outcome events with the channel's reactions (both ends):
  //   201 (Event01) BeginLogin        204 (Event07) OnLoginAccepted   704 (Event08) OnLoginRefused
  //   211 (Event09) OnRefused         405 (Event10) OnUnsupported     703 (Event06) OnReady
  //   410 (Event14) OnAccepted        721 (Event15) OnOptionsAccepted
  // On the accepting end the reactions that would raise Event03 report 0xC004C009 instead.
};

}  // namespace tarvex::netclient
