#include "netclient/connection/protocol_information.h"

#include <string>

#include "netclient/common/host_port_text.h"
#include "netclient/connection/session_manager.h"

namespace tarvex::netclient {
namespace {

std::string TextOf(const std::any& value) {
  if (const auto* text = std::any_cast<std::string>(&value)) return *text;
  if (const auto* text = std::any_cast<const char*>(&value)) return *text ? std::string(*text) : std::string();
  return {};
}

}  // namespace

ProtocolInformation ProtocolInformation::From(const SessionManager& session) {
  ProtocolInformation info;
  const auto descriptor = session.Descriptor();
  if (!descriptor) return info;
  info.FirstText = TextOf(descriptor->Address);
  info.PeerName = descriptor->SecondaryName;
  // In the one host-and-port form every reader parses: an IPv6 address goes in brackets.
  info.Peer.Endpoint =
      info.FirstText.empty() ? std::string() : HostPortText::Format({info.FirstText, descriptor->Port});
  info.Peer.Fourth = descriptor->PeerRoleName;
  if (const auto& peer = descriptor->Peer) {
    info.Peer.First = peer->FirstIdText;
    info.Peer.Third = peer->SecondIdText;
    info.Peer.Flag = static_cast<uint8_t>(peer->Value & 0xFF);
  }
  return info;
}

ConnectionPeer ProtocolInformation::PeerOf(const SessionManager& session) {
  const auto info = From(session);
  ConnectionPeer peer{info.Peer.First, info.Peer.Endpoint, info.Peer.Third, info.Peer.Fourth, {}, {}};
  if (const auto descriptor = session.Descriptor(); descriptor && descriptor->Peer) {
    peer.PeerField5 = TextOf(descriptor->Peer->Host);
    peer.PeerField6 = std::to_string(descriptor->Peer->Value);
  }
  return peer;
}

}  // namespace tarvex::netclient
