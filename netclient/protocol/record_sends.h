#pragma once

#include <array>
#include <asio/awaitable.hpp>
#include <cstdint>
#include <span>
#include <string_view>

#include "netclient/protocol/protocol_writer.h"
#include "netclient/wire/wire_record.h"

// The one place that decides which record each RecordSender operation puts on the wire: every operation is
// one send of the writer's send table, so that a peer reading by the record tables reads what was meant.
//
//   operation        writer send                        bytes                       the other end's callback
//   AnnounceChannel  SendLeadFF(channel)                FF ch                       HandleChannelSelect
//   OpenChannel      SendMsg03(channel, mode, value)    F9 08 03 ch m16 v32         HandleChannelRecord
//   StopChannel      SendMsg01(channel, value)          F9 04 01 ch v16             HandleChannelValue
//   ChannelFinished  SendMsg02(channel)                 F9 02 02 ch                 HandleSecurityRecord
//   EndChannel       SendLeadFD(channel)                FD ch                       HandleChannelEnd
//   SendRoleName     SendCtl0A(text)                    00 len 0A text              HandleEvent03Text
//   SendGreeting     SendMsg40(0, 0, code, text)        F9 len 40 00 ...            HandleMsg40
//   SendValue16      SendCtl08(value != 0)              00 03 08 f16                HandleEvent20Flag
//   SendValue16B     SendLeadFE(value)                  FE v32                      HandleEvent15Value
//   SendFlag         SendCtl05(value)                   00 05 05 v32                none: traced and dropped
//   SendFlagB        SendCtl06(value)                   00 05 06 v32                none: traced and dropped
//   SendValue32      SendCtl0F(value)                   00 05 0F v32                none: traced and dropped
//   SendValue32B     SendLeadFE(value)                  FE v32                      HandleEvent15Value
//   SendChannelText  SendMsg40(channel, v32, v16, text) F9 len 40 ch ...            HandleMsg40
//   SendIdText       SendCtl02(text, id)                00 len 02 GUID text         HandlePeerName
//   SendValueList    SendCtl45(first, second, values)   00 len 45 ...               HandleEvent12Values
//   SendFigures      SendMsg88(first, flag, values)     F9 1E 88 first f32 6 x u32  LogMsg88
//   SendChannelId    SendMsgA1(channel, id)             F9 12 A1 ch GUID            HandleEvent17Object
//   SendValueText    SendCtl15(text)                    00 len 15 text              none: traced and dropped
//
// StopChannel's value travels in the record's 16-bit field (its low 16 bits); the peer reads it where it
// reads a channel's value record, which is how it confirms the channel parameter. SendValue16 carries only
// whether the value is non-zero: the table's 16-bit control send is a flag.
namespace tarvex::netclient::record_sends {

inline asio::awaitable<void> AnnounceChannel(ProtocolWriter& w, uint8_t channel) {
  return w.SendLeadFFAsync(channel);
}
inline asio::awaitable<void> OpenChannel(ProtocolWriter& w, uint8_t channel, uint16_t mode, int32_t value) {
  return w.SendMsg03Async(channel, mode, value);
}
inline asio::awaitable<void> StopChannel(ProtocolWriter& w, uint8_t channel, int32_t value) {
  return w.SendMsg01Async(channel, static_cast<uint16_t>(value));
}
inline asio::awaitable<void> ChannelFinished(ProtocolWriter& w, uint8_t channel) {
  return w.SendMsg02Async(channel);
}
inline asio::awaitable<void> EndChannel(ProtocolWriter& w, uint8_t channel) {
  return w.SendLeadFDAsync(channel);
}
inline asio::awaitable<void> SendRoleName(ProtocolWriter& w, std::string_view text) {
  return w.SendCtl0AAsync(text);
}
inline asio::awaitable<void> SendGreeting(ProtocolWriter& w, uint16_t code, std::string_view text) {
  return w.SendMsg40Async(0, 0, code, text);
}
inline asio::awaitable<void> SendValue16(ProtocolWriter& w, uint16_t value) {
  return w.SendCtl08Async(value != 0);
}
inline asio::awaitable<void> SendValue16B(ProtocolWriter& w, uint16_t value) {
  return w.SendLeadFEAsync(value);
}
inline asio::awaitable<void> SendFlag(ProtocolWriter& w, int32_t value) {
  return w.SendCtl05Async(static_cast<uint32_t>(value));
}
inline asio::awaitable<void> SendFlagB(ProtocolWriter& w, int32_t value) {
  return w.SendCtl06Async(static_cast<uint32_t>(value));
}
inline asio::awaitable<void> SendValue32(ProtocolWriter& w, uint32_t value) {
  return w.SendCtl0FAsync(value);
}
inline asio::awaitable<void> SendValue32B(ProtocolWriter& w, uint32_t value) {
  return w.SendLeadFEAsync(value);
}
inline asio::awaitable<void> SendChannelText(ProtocolWriter& w, uint8_t channel, uint32_t value,
                                             uint16_t value16, std::string_view text) {
  return w.SendMsg40Async(channel, value, value16, text);
}
inline asio::awaitable<void> SendIdText(ProtocolWriter& w, std::string_view text, const Guid& id) {
  return w.SendCtl02Async(text, id);
}
inline asio::awaitable<void> SendValueList(ProtocolWriter& w, uint16_t first, uint16_t second,
                                           std::span<const uint16_t> values) {
  return w.SendCtl45Async(first, second, values);
}
inline asio::awaitable<void> SendFigures(ProtocolWriter& w, uint8_t first, bool flag,
                                         const std::array<uint32_t, 6>& values) {
  return w.SendMsg88Async(first, flag, values);
}
inline asio::awaitable<void> SendChannelId(ProtocolWriter& w, uint8_t channel, const Guid& id) {
  return w.SendMsgA1Async(channel, id);
}
inline asio::awaitable<void> SendValueText(ProtocolWriter& w, std::string_view text) {
  return w.SendCtl15Async(text);
}

}  // namespace tarvex::netclient::record_sends
