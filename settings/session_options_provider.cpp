/*
 * Translates between a settings controller and a single property row. Reading resolves the
 * session's source and writes its values and some fixed placeholders in a set order; putting
 * resolves the source again and passes a few items to the controller's setters, which decide
 * whether anything changes and who is notified. An update is a put followed by a fresh read, so
 * the caller sees what was accepted rather than what it sent. Columns are addressed by their index
 * in kSessionOptionsColumns, and the tag is looked up by the name found there.
 */
#include "settings/session_options_provider.h"

#include <array>
#include <vector>

#include "settings/settings_controller.h"

namespace tarvex::settings {

using foundation::PropertyList;

namespace {

// Column 17's ten zero bytes; the other byte placeholders are empty.
constexpr std::array<uint8_t, 10> kTenZeroBytes{};
constexpr int32_t kWord = 0xFFFF;

// The index is not checked, so it has to lie within kSessionOptionsColumns.
int32_t Tag(int column) {
  return SessionOptionsProvider::GetTag(kSessionOptionsColumns[column].name);
}

}  // namespace

// The provider gets the session's address, not a copy, so the session has to live as long as the
// provider uses it.
std::shared_ptr<messaging::IRowProvider> SessionOptionsProvider::Create(const std::string& path,
                                                                        messaging::IMessageSink& session) {
  return std::make_shared<SessionOptionsProvider>(path, &session);
}

// Registers Create as the factory, together with the schema made from the same column table that
// Tag() reads, so declared columns and written tags cannot drift apart.
void SessionOptionsProvider::Register(messaging::ProviderRegistry& registry) {
  registry.Register(std::string(SettingsRowNames::kSessionOptionsStore), &Create, MakeSchema(kSessionOptionsColumns));
}

void SessionOptionsProvider::WriteRow(const SettingsController& c, PropertyList& row) {
  const std::vector<uint8_t> none;
  // Byte items go through Append, which takes the raw bytes; the typed Add calls serve the other
  // forms.
  const auto bytes = [&](int column, const std::vector<uint8_t>& value) { row.Append(Tag(column), value); };
  // The order of these calls is the order of the items in the row and must not be sorted. Option
  // numbers and column numbers follow different sequences: Option05 goes to column 4, but Option23
  // to column 16 and Option24 to column 28.
  row.AddString(Tag(16), c.Option23());
  row.AddString(Tag(41), c.IdentityText());
  row.AddInt32(Tag(69), c.Option54());
  row.AddString(Tag(0), c.Label());
  bytes(1, c.Option01());
  row.AddBool(Tag(3), c.Option04());
  row.AddInt32(Tag(4), c.Option05());
  row.AddInt32(Tag(5), c.Option06());  // an integer item, although the column is declared a text
  row.AddInt32(Tag(6), c.Option07());
  row.AddInt32(Tag(7), c.Option08());
  bytes(8, c.Option09());
  row.AddInt32(Tag(9), c.Option10());
  row.AddInt32(Tag(10), c.Option11());
  row.AddInt32(Tag(11), c.Option12());
  row.AddInt32(Tag(12), c.Option13());
  row.AddInt32(Tag(13), c.Option14());
  row.AddBool(Tag(14), c.Option15());
  row.AddBool(Tag(15), c.Option16());
  row.AddBool(Tag(27), c.Option22());
  row.AddBool(Tag(28), c.Option24());
  row.AddBool(Tag(29), c.Option25());
  row.AddBool(Tag(30), c.Option26());
  row.AddBool(Tag(31), c.Option17());
  bytes(32, c.Option27());
  row.AddInt32(Tag(34), c.Option29());
  row.AddBool(Tag(35), c.Option31());
  row.AddString(Tag(36), c.Option32());
  bytes(37, c.Option33());
  row.AddBool(Tag(42), c.Option36());
  row.AddString(Tag(43), c.Option37());
  row.AddString(Tag(44), c.Option38());
  row.AddString(Tag(45), c.Option39());
  // Column 49 comes before 46 to 48, and 53 before 52 further down; both belong to the fixed
  // order.
  row.AddBool(Tag(49), c.Option18());
  row.AddBool(Tag(46), c.Option03());
  row.AddBool(Tag(47), c.Option30());
  row.AddBool(Tag(48), c.Option35());
  row.AddInt32(Tag(50), c.Option40());
  row.AddInt32(Tag(51), c.Option41());
  row.AddString(Tag(53), c.Option42());
  row.AddString(Tag(52), c.Option43());
  row.AddBool(Tag(54), c.Option44());
  row.AddString(Tag(55), c.Option45());
  row.AddInt32(Tag(56), c.Option47());
  row.AddBool(Tag(57), c.Option48());
  row.AddBool(Tag(64), c.Option49());
  row.AddBool(Tag(65), c.Option50());
  row.AddBool(Tag(66), c.Option51());
  row.AddInt32(Tag(67), c.Option52());
  row.AddInt32(Tag(68), c.Option53());
  row.AddInt32(Tag(70), c.Option55());
  row.AddBool(Tag(71), c.Option56());
  row.AddBool(Tag(72), c.Option57());
  row.AddInt32(Tag(73), c.Option58());
  row.AddString(Tag(74), c.InstallationNumber());
  row.AddList(Tag(61), c.NamedTexts());
  row.Append(Tag(17), kTenZeroBytes);
  row.AddInt32(Tag(19), kWord);
  row.AddInt32(Tag(22), kWord);
  row.AddInt32(Tag(25), kWord);
  row.AddInt32(Tag(59), 0);
  // The empty placeholders also keep their sequence: first 18, 21, 24 and 58, then 20, 23, 26 and
  // 60.
  for (const int column : {18, 21, 24, 58, 20, 23, 26, 60}) bytes(column, none);
  row.AddList(Tag(39), c.FlagListA());
  row.AddList(Tag(40), c.FlagListB());
}

// Applies the items that are present and have the expected type. A missing or wrongly typed item
// leaves its setting alone, and a value that a setter refuses is not reported either, so the
// answer is 0 in all these cases. Items for other columns are ignored.
int32_t SessionOptionsProvider::ReadRow(SettingsController& c, const PropertyList& row) {
  // These variables are reused from column to column, which works because each is read only after
  // its own TryGet call has succeeded.
  std::string text;
  bool flag = false;
  int32_t number = 0;
  PropertyList list;
  if (row.TryGetString(Tag(41), text)) c.SetIdentityText(text);
  if (row.TryGetString(Tag(0), text)) c.SetLabel(text);
  if (row.TryGetBool(Tag(72), flag)) c.SetOption57(flag);
  if (row.TryGetList(Tag(61), list)) c.SetNamedTexts(list);
  if (row.TryGetString(Tag(55), text)) c.SetOption45(text);
  if (row.TryGetInt32(Tag(56), number)) c.SetOption47(number);
  if (row.TryGetInt32(Tag(9), number)) c.SetOption10(number);
  if (row.TryGetInt32(Tag(10), number)) c.SetOption11(number);
  if (row.TryGetInt32(Tag(11), number)) c.SetOption12(number);
  return 0;
}

int32_t SessionOptionsProvider::BuildRow(std::optional<PropertyList>& row) {
  // The row is created before the source is resolved, so on failure the caller holds an empty list
  // and has to go by the returned code.
  row.emplace();
  std::shared_ptr<SettingsController> source;
  const int32_t resolved = ResolveSource(source);
  if (resolved != 0) return resolved;
  WriteRow(*source, *row);
  return 0;
}

int32_t SessionOptionsProvider::DoPutRow(int32_t, const PropertyList& row) {
  std::shared_ptr<SettingsController> source;
  const int32_t resolved = ResolveSource(source);
  return resolved != 0 ? resolved : ReadRow(*source, row);
}

int32_t SessionOptionsProvider::DoUpdateRow(int32_t flags, const PropertyList& row, std::optional<PropertyList>& result) {
  // Cleared first, so that a failed put cannot leave an older row of the caller's in the result.
  result.reset();
  const int32_t applied = DoPutRow(flags, row);
  if (applied < 0) return applied;
  // Read back from the controller after the put: sending an Option10 outside its set returns the
  // value still in force.
  std::optional<PropertyList> fresh;
  BuildRow(fresh);
  result = std::move(fresh);
  return applied;
}

// The key is ignored because there is only one row; deleting it means resetting the source, whose
// own code is passed on.
int32_t SessionOptionsProvider::DoDeleteRow(int32_t, const PropertyList&) {
  std::shared_ptr<SettingsController> source;
  const int32_t resolved = ResolveSource(source);
  return resolved != 0 ? resolved : source->Reset();
}

}  // namespace tarvex::settings
