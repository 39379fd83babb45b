/*
 * Converts a ValueRecord to JSON and back and defines the two interface-name tables. Both
 * directions use the same key constants and the matching Get and Put helpers, so a member added to
 * one has to be added to the other. The optional Item decides whether the nested object exists,
 * while First and Second are written in either case.
 */
#include "settings/settings_tables.h"

#include "settings/json_settings_helpers.h"

namespace tarvex::settings {

using foundation::ExtendedValueRecord;
using foundation::TimeValue;
using foundation::ValueRecord;
using H = JsonSettingsHelpers;

// The header fixes the array size: one name too many does not compile, but one too few leaves an
// empty name at the end.
const std::array<std::string_view, 16> SettingsTables::ExcludedInterfaceNames{
    "lo", "lo0", "gif0", "stf0", "anpi0", "anpi1", "ap1", "awdl0", "llw0", "bridge0", "pdp_ip1", "pdp_ip2",
    "pdp_ip3", "pdp_ip4", "ipsec0", "XHC0"};

const std::array<std::string_view, 11> SettingsTables::VirtualInterfaceNames{
    "utun0", "utun1", "utun2", "utun3", "utun4", "utun5", "tun0", "tap0", "docker0", "virbr0", "veth0"};

ValueRecord SettingsTables::FromJson(const Json& object) {
  ValueRecord record;
  if (const Json* item = H::GetObject(object, kItemKey)) {
    ExtendedValueRecord detail;
    // The number is signed in memory and unsigned in JSON: 3221536814 is stored as the int32 with
    // the bits 0xC004C02E, and ToJson casts it back.
    detail.Number = static_cast<int32_t>(H::GetUInt32(*item, kNumberKey, 0));
    detail.FirstData = H::GetBytes(*item, kFirstDataKey, {});
    detail.SecondData = H::GetBytes(*item, kSecondDataKey, {});
    detail.Text = H::GetString(*item, kTextKey, {});
    detail.FirstTime = H::GetDateTime(*item, kFirstTimeKey, TimeValue()).Ticks();
    detail.SecondTime = H::GetDateTime(*item, kSecondTimeKey, TimeValue()).Ticks();
    record.Item = std::move(detail);
  }
  // The record's own initial value is the fallback, so an absent member leaves it unchanged.
  record.First = H::GetInt32(object, kFirstKey, record.First);
  record.Second = H::GetInt32(object, kSecondKey, record.Second);
  return record;
}

Json SettingsTables::ToJson(const ValueRecord& record) {
  Json object = Json::object();
  if (record.Item) {
    const ExtendedValueRecord& detail = *record.Item;
    Json item = Json::object();
    H::PutUInt32(item, kNumberKey, static_cast<uint32_t>(detail.Number));
    H::PutBytes(item, kFirstDataKey, detail.FirstData);
    H::PutBytes(item, kSecondDataKey, detail.SecondData);
    H::PutString(item, kTextKey, detail.Text);
    H::PutDateTime(item, kFirstTimeKey, TimeValue(detail.FirstTime));
    H::PutDateTime(item, kSecondTimeKey, TimeValue(detail.SecondTime));
    // Item goes in before First and Second because the tests compare the dumped text, where it
    // stands in front.
    object[std::string(kItemKey)] = std::move(item);
  }
  H::PutInt32(object, kFirstKey, record.First);
  H::PutInt32(object, kSecondKey, record.Second);
  return object;
}

}  // namespace tarvex::settings
