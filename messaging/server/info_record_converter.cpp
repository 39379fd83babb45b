/*
 * Maps records to tagged lists and back. AppendRecord writes a record's items for both ToList
 * forms, and the entry's FromList passes its record on to the record's FromList, so the record
 * layout is handled in one place for each direction. Reading merges into an existing object, so a
 * partial list changes just the fields it carries.
 */
#include "messaging/server/info_record_converter.h"

#include <stdexcept>

namespace tarvex::messaging {

namespace {
// These numbers are part of the exchanged format: with another value here, a peer's item would
// look absent.
enum : int32_t {
  kNumber = 18,
  kFirstData = 19,
  kSecondData = 20,
  kName = 21,
  kFirstValue = 22,
  kSecondValue = 23,
  kFirstTime = 24,
  kSecondTime = 25
};

// Appends without clearing, so the entry form can put its own two items behind these.
void AppendRecord(const InfoRecord& record, foundation::PropertyList& list) {
  list.AddInt32(kNumber, record.Number);
  list.AddString(kName, record.Name);
  list.AddString(kFirstTime, record.FirstTime.ToIsoText());
  list.AddString(kSecondTime, record.SecondTime.ToIsoText());
  list.Append(kFirstData, record.FirstData);
  list.Append(kSecondData, record.SecondData);
}

void ReadTime(const foundation::PropertyList& list, int32_t tag, foundation::TimeValue& time) {
  std::string text;
  if (!list.TryGetString(tag, text)) return;
  try {
    // The assignment happens after the parse has returned, so a throw leaves the old time whole.
    time = foundation::TimeValue::ParseIsoText(text);
  } catch (const std::invalid_argument&) {
    // A peer's unreadable stamp keeps the value that was there.
  }
}
}  // namespace

std::optional<foundation::PropertyList> InfoRecordConverter::ToList(const InfoRecord* record) {
  if (record == nullptr) return std::nullopt;
  foundation::PropertyList list;
  AppendRecord(*record, list);
  return list;
}

std::optional<foundation::PropertyList> InfoRecordConverter::ToList(const InfoRecordEntry* entry) {
  if (entry == nullptr) return std::nullopt;
  foundation::PropertyList list;
  if (entry->Record) AppendRecord(*entry->Record, list);
  list.AddUInt32(kFirstValue, entry->FirstValue);
  list.AddUInt32(kSecondValue, entry->SecondValue);
  return list;
}

void InfoRecordConverter::FromList(InfoRecord* record, const foundation::PropertyList& list) {
  if (record == nullptr) return;
  int32_t number = 0;
  if (list.TryGetInt32(kNumber, number)) record->Number = number;
  std::string name;
  if (list.TryGetString(kName, name)) record->Name = std::move(name);
  ReadTime(list, kFirstTime, record->FirstTime);
  ReadTime(list, kSecondTime, record->SecondTime);
  std::vector<uint8_t> bytes;
  if (list.TryGetBytes(kFirstData, bytes)) record->FirstData = std::move(bytes);
  if (list.TryGetBytes(kSecondData, bytes)) record->SecondData = std::move(bytes);
}

void InfoRecordConverter::FromList(InfoRecordEntry* entry, const foundation::PropertyList& list) {
  if (entry == nullptr) return;
  // No record is created here; when the entry has none, the list's record items are ignored.
  if (entry->Record) FromList(entry->Record.get(), list);
  int32_t value = 0;
  // Added as unsigned but read as signed; the cast restores the bits: 0xFFFFFFF0 is read as -16
  // and becomes 0xFFFFFFF0 again.
  if (list.TryGetInt32(kFirstValue, value)) entry->FirstValue = static_cast<uint32_t>(value);
  if (list.TryGetInt32(kSecondValue, value)) entry->SecondValue = static_cast<uint32_t>(value);
}

bool InfoRecordConverter::AreEqual(const InfoRecordEntry* a, const InfoRecordEntry* b) {
  // With at least one null, the pointers are equal just when both are null.
  if (a == nullptr || b == nullptr) return a == b;
  if (a->FirstValue != b->FirstValue || a->SecondValue != b->SecondValue) return false;
  if (!a->Record || !b->Record) return !a->Record && !b->Record;
  return a->Record->SecondData == b->Record->SecondData;
}

}  // namespace tarvex::messaging
