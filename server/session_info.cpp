/*
 * Keeps a session's flag word in step with a count per bit, and decides when two sessions are the
 * same one. AddFlags and RemoveFlags change the counts first and the word after, so several
 * holders can share one bit. Equals and Matches compare the same four values, while Hash reads
 * only the connection.
 */
#include "server/session_info.h"

#include <array>
#include <functional>

#include "foundation/common/ascii_case.h"

namespace tarvex::server {

namespace {

// The counting loops and RemoveFlags walk this list, so a new flag bit must be added here to be
// counted and cleared.
constexpr std::array<int32_t, 4> kDefinedFlags{static_cast<int32_t>(SessionFlag::kKind1),
                                               static_cast<int32_t>(SessionFlag::kCurrent),
                                               static_cast<int32_t>(SessionFlag::kKind2),
                                               static_cast<int32_t>(SessionFlag::kKind3)};

bool SameText(const std::string& a, const std::string& b) { return foundation::EqualsIgnoringAsciiCase(a, b); }

}  // namespace

SessionInfo::SessionInfo(int32_t id, const SessionDescription& description, std::any name, int32_t flags)
    : id_(id),
      name_(std::move(name)),
      keyIsGuid_(description.KeyIsGuid),
      keyNumber_(description.KeyNumber),
      keyGuid_(description.KeyGuid),
      keyValue_(description.KeyValue),
      secondaryId_(description.SecondaryId),
      connectionId_(description.ConnectionId),
      keyText1_(description.Text1),
      keyText2_(description.Text2),
      keyText3_(description.Text3),
      keyText4_(description.Text4),
      flags_(flags) {
  // The initial bits count once each, so one RemoveFlags with the same bits clears them.
  AddCounts(flags);
}

void SessionInfo::AddCounts(int32_t flags) {
  for (int32_t bit : kDefinedFlags) {
    if ((flags & bit) != 0) ++flagCounts_[bit];
  }
}

void SessionInfo::RemoveCounts(int32_t flags) {
  for (int32_t bit : kDefinedFlags) {
    if ((flags & bit) == 0) continue;
    auto it = flagCounts_.find(bit);
    // Stops at zero, so withdrawing a bit that was not set cannot cancel a later add.
    if (it != flagCounts_.end() && it->second > 0) --it->second;
  }
}

void SessionInfo::AddFlags(int32_t flags) {
  AddCounts(flags);
  flags_ |= flags;
}

void SessionInfo::RemoveFlags(int32_t flags) {
  RemoveCounts(flags);
  for (int32_t bit : kDefinedFlags) {
    // Needs the lowered counts: a bit added twice has count 1 here and stays, and the next removal
    // clears it.
    if ((flags & bit) != 0 && CountOf(bit) < 1) flags_ &= ~bit;
  }
}

int32_t SessionInfo::CountOf(int32_t bit) const {
  auto it = flagCounts_.find(bit);
  return it == flagCounts_.end() ? 0 : it->second;
}

bool SessionInfo::Equals(const SessionInfo& other) const {
  return connectionId_ == other.connectionId_ && SameText(keyText2_, other.keyText2_) &&
         SameText(keyText1_, other.keyText1_) && SameText(keyText4_, other.keyText4_);
}

bool SessionInfo::Matches(const SessionDescription& description) const {
  return connectionId_ == description.ConnectionId && SameText(keyText2_, description.Text2) &&
         SameText(keyText1_, description.Text1) && SameText(keyText4_, description.Text4);
}

size_t SessionInfo::Hash() const {
  size_t hash = 0;
  // Equal sessions have equal connection bytes and so equal hashes. The texts stay out because
  // equality ignores their letter case.
  for (uint8_t b : connectionId_.bytes) hash = hash * 131 + b;
  return hash;
}

}  // namespace tarvex::server
