#pragma once

#include <any>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include "netclient/wire/event_records.h"
#include "netclient/wire/wire_record.h"

namespace tarvex::netclient {

// The argument objects of the server connection's and the session manager's events. The raiser creates
// one per raise; subscribers read them and never change them.

struct ConnectionStatusArgs {
  explicit ConnectionStatusArgs(int32_t status) : Status(status) {}
  int32_t Status;
};

struct ConnectionClosedArgs {
  explicit ConnectionClosedArgs(int32_t code) : Code(code) {}
  int32_t Code;
};

// A failure: the error (a std::exception_ptr, empty for none) with the detail text and object of the stream
// channel's last failure report, where the raiser has them.
struct ConnectionFailureArgs {
  // The detail that DetailIsMarker looks for.
  static constexpr std::string_view kDetailMarker = "tarvex.detail.marker";

  ConnectionFailureArgs() = default;
  explicit ConnectionFailureArgs(std::exception_ptr error) : Error(std::move(error)) {}
  ConnectionFailureArgs(std::exception_ptr error, std::string detail, std::any detailObject)
      : Error(std::move(error)), Detail(std::move(detail)), DetailObject(std::move(detailObject)) {}

  bool DetailIsMarker() const { return !Detail.empty() && Detail == kDetailMarker; }

  std::exception_ptr Error;
  std::string Detail;
  std::any DetailObject;
};

// A field-by-field copy of the protocol session's peer information (Event21Record).
struct PeerInfoArgs {
  PeerInfoArgs(const Guid& firstId, const Guid& secondId, std::any objectA, std::any objectB, uint16_t value,
               std::any objectC, std::any objectD, std::any objectE)
      : FirstId(firstId),
        SecondId(secondId),
        ObjectA(std::move(objectA)),
        ObjectB(std::move(objectB)),
        Value(value),
        ObjectC(std::move(objectC)),
        ObjectD(std::move(objectD)),
        ObjectE(std::move(objectE)) {}
  explicit PeerInfoArgs(const Event21Record& r)
      : PeerInfoArgs(r.Id1, r.Id2, r.Reference1, r.Reference2, r.Value, r.Reference3, r.Reference4,
                     r.Reference5) {}

  Guid FirstId;
  Guid SecondId;
  std::any ObjectA;
  std::any ObjectB;
  uint16_t Value;
  std::any ObjectC;
  std::any ObjectD;
  std::any ObjectE;
};

struct SessionNoticeArgs {
  SessionNoticeArgs(int32_t value, uint16_t shortValue, std::any item, uint8_t channel = 0)
      : Value(value), ShortValue(shortValue), Item(std::move(item)), Channel(channel) {}
  int32_t Value;
  uint16_t ShortValue;
  std::any Item;
  // The channel the typed record was addressed to: 0 for a connecting end's greeting.
  uint8_t Channel;
};

// The server connection's relay of the protocol session's notice (Event12Record's values).
struct PeerNoticeArgs {
  PeerNoticeArgs(std::any value, uint16_t first, uint16_t second)
      : Value(std::move(value)), First(first), Second(second) {}
  std::any Value;
  uint16_t First;
  uint16_t Second;
};

struct ChannelCountArgs {
  explicit ChannelCountArgs(int32_t value) : Value(value) {}
  int32_t Value;
};

struct ChannelPairArgs {
  ChannelPairArgs(int32_t first, int32_t second) : First(first), Second(second) {}
  int32_t First;
  int32_t Second;
};

// Events whose arguments carry nothing: the connection became ready; the session manager's plain signals.
struct ConnectionReadyArgs {};
struct SessionSignalArgs {};
struct SessionStateArgs {};

}  // namespace tarvex::netclient
