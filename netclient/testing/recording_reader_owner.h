/*
 * Turns each callback of a protocol reader into a callback id plus a plain text of its fields, so
 * a test can compare a whole decoded session with expected strings. The overrides format their
 * record through Join, Items or Info and hand the result to Add, which appends to one list in call
 * order. Data callbacks also keep their raw bytes and part sizes, and can run a hook. Nothing here
 * is locked, so look at the results only once the reader has finished or from the context it runs
 * on.
 */
#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "foundation/common/hex_text.h"
#include "netclient/protocol/protocol_reader_owner.h"
#include "netclient/protocol/record_pairing.h"

namespace tarvex::netclient::test {

// A reader owner for tests: records every callback with the fields it decoded, as one text per call.
class RecordingReaderOwner : public ProtocolReaderOwner {
 public:
  // The id matters as much as the text, since several callbacks take the same record type and
  // produce the same fields.
  struct Call {
    SessionCallback callback;
    std::string fields;
  };

  // In the order the reader made the calls, data callbacks included, so a test can check how
  // control records and data interleave.
  std::vector<Call> calls;
  // Bytes of every data callback, concatenated.
  std::vector<uint8_t> data;
  // The part sizes of every data callback, one list per call.
  std::vector<std::vector<size_t>> dataParts;
  // Runs inside the data callback when set, with the call's bytes joined (for tests that fail or inspect there).
  std::function<void(std::span<const uint8_t>)> onData;

  // The ids alone, for tests that care about the sequence of callbacks and not about their fields.
  std::vector<SessionCallback> Callbacks() const {
    std::vector<SessionCallback> result;
    for (const auto& call : calls) result.push_back(call.callback);
    return result;
  }

  void HandlePeerVersion(const Ctl01Record& r) override {
    Add(SessionCallback::kHandlePeerVersion, Join(r.A(), r.B(), r.Name(), r.Text()));
  }
  void HandlePeerName(const Ctl02Record& r) override {
    Add(SessionCallback::kHandlePeerName, Join(r.Text(), FormatGuid(r.Id())));
  }
  // Shares its record type and text with HandleEvent20Flag; only the callback id shows which of
  // the two the reader chose.
  void HandleEvent19Flag(const Ctl07Record& r) override {
    Add(SessionCallback::kHandleEvent19Flag, Join(r.Value()));
  }
  void HandleEvent20Flag(const Ctl07Record& r) override {
    Add(SessionCallback::kHandleEvent20Flag, Join(r.Value()));
  }
  void HandleEvent02Text(const ControlTextRecord& r) override {
    Add(SessionCallback::kHandleEvent02Text, Join(r.Code(), r.Text()));
  }
  void HandleEvent03Text(const ControlTextRecord& r) override {
    Add(SessionCallback::kHandleEvent03Text, Join(r.Code(), r.Text()));
  }
  // A callback without a record is stored with empty fields, so it still takes its place in the
  // order.
  void HandleEvent13() override { Add(SessionCallback::kHandleEvent13, ""); }
  void HandleEvent25Record(const Ctl10Record& r) override {
    Add(SessionCallback::kHandleEvent25Record,
        Join(r.Value(), r.Flag(), r.ByteA(), r.ByteB(), r.Value16(), r.Value64(), r.Text()));
  }
  void HandleEvent26Record(const CtlValue64Record& r) override {
    Add(SessionCallback::kHandleEvent26Record, Join(r.Value()));
  }
  void HandlePeerIdentity(const Ctl12Record& r) override {
    Add(SessionCallback::kHandlePeerIdentity,
        Join(r.Text(), FormatGuid(r.FirstId()), FormatGuid(r.SecondId()), r.SecondText()));
  }
  // An asio awaitable starts its body only when awaited, so this call is recorded when the reader
  // awaits it, not when it merely creates it.
  asio::awaitable<void> HandleCtl14Async() override {
    Add(SessionCallback::kHandleCtl14Async, "");
    co_return;
  }
  void HandleServerVersion(const Ctl40Record& r) override {
    Add(SessionCallback::kHandleServerVersion, Join(r.Value()));
  }
  void HandlePeerNumber(const CtlValue64Record& r) override {
    Add(SessionCallback::kHandlePeerNumber, Join(r.Value()));
  }
  void HandleEvent04Value(const CtlValue32Record& r) override {
    Add(SessionCallback::kHandleEvent04Value, Join(r.Value()));
  }
  void HandleUnexpected() override { Add(SessionCallback::kHandleUnexpected, ""); }
  void HandleEvent06Value(const CtlValue32Record& r) override {
    // Uses SignedValue(), unlike the other callbacks here that take a CtlValue32Record, so
    // expected text must hold the signed reading.
    Add(SessionCallback::kHandleEvent06Value, Join(r.SignedValue()));
  }
  void HandleEvent12Values(const Ctl45Record& r) override {
    Add(SessionCallback::kHandleEvent12Values,
        Join(r.A(), r.B(), r.Value(0), r.Value(1), r.Value(2), r.Value(3)));
  }
  void HandlePeerCodePage(const CtlValue32Record& r) override {
    Add(SessionCallback::kHandlePeerCodePage, Join(r.Value()));
  }
  void HandleEvent14Data(const Ctl49Record& r) override {
    Add(SessionCallback::kHandleEvent14Data, Join(r.A(), r.B(), r.Stamp()));
  }
  void HandleEvent11Value(const CtlValue32Record& r) override {
    Add(SessionCallback::kHandleEvent11Value, Join(r.Value()));
  }
  void HandleEvent07Values(const Ctl4CRecord& r) override {
    Add(SessionCallback::kHandleEvent07Values, Join(r.First(), r.Second()));
  }
  void HandlePeerGuid(const Ctl4DRecord& r) override {
    Add(SessionCallback::kHandlePeerGuid, FormatGuid(r.Id()));
  }
  asio::awaitable<void> HandleCtl4EAsync() override {
    Add(SessionCallback::kHandleCtl4EAsync, "");
    co_return;
  }
  // Only the tagged blocks reach the text; the record itself is left out, so its own fields cannot
  // be checked through this recorder.
  void HandleEvent09Record(const Ctl80Record&, const std::vector<TaggedBlock>& items) override {
    Add(SessionCallback::kHandleEvent09Record, Items(items));
  }
  void HandleEvent10Record(const Ctl81Record&, const std::vector<TaggedBlock>& items) override {
    Add(SessionCallback::kHandleEvent10Record, Items(items));
  }
  // The A1 and A2 callbacks share one format, as do B1 and B2; overload resolution on the info
  // type picks the matching Info.
  void HandleWideRecordA1(const Ctl82Info& i) override { Add(SessionCallback::kHandleWideRecordA1, Info(i)); }
  void HandleWideRecordA2(const Ctl82Info& i) override { Add(SessionCallback::kHandleWideRecordA2, Info(i)); }
  void HandleWideRecordB1(const Ctl84Info& i) override { Add(SessionCallback::kHandleWideRecordB1, Info(i)); }
  void HandleWideRecordB2(const Ctl84Info& i) override { Add(SessionCallback::kHandleWideRecordB2, Info(i)); }

  void HandleChannelValue(const MsgValue16Record& r) override {
    Add(SessionCallback::kHandleChannelValue, Join(r.Subtype(), r.Value()));
  }
  void HandleSecurityRecord(const MsgRecord& r) override {
    Add(SessionCallback::kHandleSecurityRecord, Join(r.Code(), r.Subtype()));
  }
  void HandleChannelRecord(const Msg03Record& r) override {
    Add(SessionCallback::kHandleChannelRecord, Join(r.Subtype(), r.A(), r.B()));
  }
  void HandleSecurityStart(const MsgValue16Record& r) override {
    Add(SessionCallback::kHandleSecurityStart, Join(r.Subtype(), r.Value()));
  }
  void HandleMsg40(const Msg40Record& r) override {
    Add(SessionCallback::kHandleMsg40, Join(r.Subtype(), r.Value32(), r.Value16(), r.Text()));
  }
  void HandleMsg42Short(const Msg42ShortRecord& r) override {
    Add(SessionCallback::kHandleMsg42Short, Join(r.Subtype(), r.Value()));
  }
  void HandleMsg42Long(const Msg42Record& r) override {
    Add(SessionCallback::kHandleMsg42Long, Join(r.Subtype(), r.First(), r.Second()));
  }
  void HandleEvent24Record(const Msg80Record& r) override {
    Add(SessionCallback::kHandleEvent24Record, Join(r.Value16(), r.A(), r.B(), r.C()));
  }
  // The subtype comes as a separate argument and is written first, ahead of the payload in hex.
  void HandleEvent30Record(uint8_t subtype, const Msg81Record& r) override {
    Add(SessionCallback::kHandleEvent30Record, Join(subtype, foundation::HexText(r.Payload())));
  }
  void HandleEvent27Record(const Msg87Record& r) override {
    Add(SessionCallback::kHandleEvent27Record,
        Join(r.FlagA(), r.FlagB(), r.Value(0), r.Value(1), r.Value(2), r.Value(3), r.Value(4), r.Value(5)));
  }
  void LogMsg88(const Msg88Record& r) override {
    // Records only the first value and the one at index 5; a wrong value between them would not
    // show in the text.
    Add(SessionCallback::kLogMsg88, Join(r.Subtype(), r.Flag(), r.Value(0), r.Value(5)));
  }
  void LogMsg89(const Msg89Record& r) override {
    // Only the first two bytes of the area are kept, as a short sample. first(2) requires an area
    // of at least two bytes.
    Add(SessionCallback::kLogMsg89, Join(r.Subtype(), foundation::HexText(r.Area().first(2))));
  }
  void LogMsg8A(const Msg8ARecord& r) override {
    Add(SessionCallback::kLogMsg8A, Join(r.Subtype(), r.Value(0), r.Value(1), r.Value(2)));
  }
  void HandleEvent17Value(const MsgA0Record& r) override {
    Add(SessionCallback::kHandleEvent17Value, Join(r.Subtype(), r.Value()));
  }
  void HandleEvent17Object(const MsgA1Record& r) override {
    Add(SessionCallback::kHandleEvent17Object, Join(r.Subtype(), FormatGuid(r.Id())));
  }

  void HandleEvent16Value(const LeadRecord& r) override {
    Add(SessionCallback::kHandleEvent16Value, Join(r.Value()));
  }
  void LogLeadFC(const LeadRecord& r) override { Add(SessionCallback::kLogLeadFC, Join(r.Value())); }
  void HandleChannelEnd(const LeadRecord& r) override {
    Add(SessionCallback::kHandleChannelEnd, Join(r.Value()));
  }
  void HandleEvent15Value(const LeadFERecord& r) override {
    Add(SessionCallback::kHandleEvent15Value, Join(r.Value()));
  }
  void HandleChannelSelect(const LeadRecord& r) override {
    Add(SessionCallback::kHandleChannelSelect, Join(r.Value()));
  }

  // Joins the parts into one buffer, because the spans belong to the caller and may not outlive
  // the call. Parts of 3 and 2 bytes give one entry in calls, five more bytes in data and the list
  // {3, 2} in dataParts. An empty part still adds a size of 0.
  asio::awaitable<void> HandleDataAsync(std::span<const std::span<const uint8_t>> parts) override {
    std::vector<uint8_t> bytes;
    std::vector<size_t> sizes;
    for (const auto& part : parts) {
      bytes.insert(bytes.end(), part.begin(), part.end());
      sizes.push_back(part.size());
    }
    Add(SessionCallback::kHandleDataAsync, foundation::HexText(bytes));
    data.insert(data.end(), bytes.begin(), bytes.end());
    dataParts.push_back(std::move(sizes));
    // Runs last, so the call is already recorded if the hook throws; the exception then reaches
    // whoever awaits this callback. The span points into a local buffer and must not be kept after
    // the hook returns.
    if (onData) onData(bytes);
    co_return;
  }

 private:
  // Each override comes through here once per call, so the size of calls equals the number of
  // callbacks that ran.
  void Add(SessionCallback callback, std::string fields) { calls.push_back({callback, std::move(fields)}); }

  static std::string Text(const std::string& v) { return v; }
  static std::string Text(const char* v) { return v; }
  // Needed beside the template: without it a flag would go to std::to_string and read 1 or 0.
  static std::string Text(bool v) { return v ? "true" : "false"; }
  template <class T>
  static std::string Text(T v) {
    // Small integers are promoted to int here, so a uint8_t of 65 reads as 65 and not as the
    // letter A.
    return std::to_string(v);
  }
  template <class... A>
  static std::string Join(const A&... args) {
    // Fields are joined left to right with one space and no escaping: 5, true and ab give "5 true
    // ab". The separator depends on the text so far, so an empty field at the start leaves no
    // trace, while a later one leaves its space: 5 and an empty string give "5" plus a trailing
    // space. Expected strings must follow this exactly.
    std::string text;
    ((text += (text.empty() ? "" : " ") + Text(args)), ...);
    return text;
  }
  static std::string Items(const std::vector<TaggedBlock>& items) {
    // Writes each block as its decimal tag, a colon and its data in hex, in the order received; no
    // blocks give an empty text.
    std::string text;
    for (const auto& item : items)
      text += (text.empty() ? "" : " ") + std::to_string(item.Tag) + ":" + foundation::HexText(item.Data);
    return text;
  }
  static std::string Info(const Ctl82Info& i) {
    // Numbers come before the ids here, while the Ctl84Info overload starts with its three ids.
    // Changing either order breaks the strings tests compare with.
    return Join(i.Value64, i.Value32, FormatGuid(i.FirstId), FormatGuid(i.SecondId), i.Text1, i.Text2,
                i.Text3, i.Text4);
  }
  static std::string Info(const Ctl84Info& i) {
    return Join(FormatGuid(i.FirstId), FormatGuid(i.SecondId), FormatGuid(i.ThirdId), i.Value32, i.Text1,
                i.Text2, i.Text3, i.Text4);
  }
};

}  // namespace tarvex::netclient::test
