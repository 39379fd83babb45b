/*
 * Keeps one process-wide word that can be set once while it is 0.
 */
#include "settings/host_info_holder.h"

namespace tarvex::settings {

HostInfoHolder& HostInfoHolder::Instance() {
  static HostInfoHolder holder;
  return holder;
}

bool HostInfoHolder::TrySetValue(char16_t code, int32_t value) {
  if (code != kValueCode) return false;
  int32_t expected = 0;
  // On failure the exchange changes only the local expected value.
  return value_.compare_exchange_strong(expected, value);
}

int32_t HostInfoHolder::GetValue(char16_t code) const {
  return code == kValueCode ? value_.load() : 0;
}

}  // namespace tarvex::settings
