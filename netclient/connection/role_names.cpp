#include "netclient/connection/role_names.h"

#include "netclient/errors/message_format_exception.h"

namespace tarvex::netclient {
namespace {

struct RoleEntry {
  std::string_view name;
  size_t testedIndex;  // the one character tried before the whole text
  uint8_t channel;
  std::string_view counterpart;
};

constexpr std::array<RoleEntry, 9> kTable{{
    {RoleNames::kRole1, 0, 9, RoleNames::kRole3},
    {RoleNames::kRole2, 0, 32, RoleNames::kRole4},
    {RoleNames::kRole3, 0, 10, RoleNames::kRole1},
    {RoleNames::kRole4, 0, 33, RoleNames::kRole2},
    {RoleNames::kRole5, 3, 2, RoleNames::kRole6},
    {RoleNames::kRole6, 3, 1, RoleNames::kRole7},
    {RoleNames::kRole7, 3, 2, RoleNames::kRole6},
    {RoleNames::kRole8, 3, 31, RoleNames::kRole9},
    {RoleNames::kRole9, 3, 30, RoleNames::kRole8},
}};

const RoleEntry* Find(std::string_view name) {
  for (const auto& entry : kTable) {
    if (name.size() != entry.name.size()) continue;
    if (name[entry.testedIndex] != entry.name[entry.testedIndex]) continue;
    if (name == entry.name) return &entry;
  }
  return nullptr;
}

const RoleEntry& Lookup(std::string_view name) {
  if (const auto* entry = Find(name)) return *entry;
  throw InvalidRecordException("unknown role name '" + std::string(name) + "'");
}

}  // namespace

uint8_t RoleNames::ChannelOf(std::string_view name) { return Lookup(name).channel; }

std::string RoleNames::CounterpartOf(std::string_view name) { return std::string(Lookup(name).counterpart); }

std::vector<std::string> RoleNames::RelatedOf(std::string_view name) {
  if (name == kRole3) return {std::string(kRole3Related)};
  return {};
}

bool RoleNames::IsRoleName(std::string_view name) { return Find(name) != nullptr; }

RoleNames::Channels RoleNames::ConnectChannels(std::string_view role) {
  return Channels{ChannelOf(CounterpartOf(role)), ChannelOf(role)};
}

}  // namespace tarvex::netclient
