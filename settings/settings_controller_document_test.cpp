/*
 * Checks how SettingsController writes its state to JSON text and takes it back through load,
 * profile load, replace and import. The tests mostly start from a filled controller, hand it a
 * document, and compare getters or a fresh save with the state before. Refusals are checked from
 * two sides: the call throws, and neither the saved text nor the recorded change codes show a
 * trace of the document. Numeric entries need a preset first, so most controllers come from Preset
 * or Filled, while the bare ones show what happens without one.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "settings/host_settings_document.h"
#include "settings/json_settings_exception.h"
#include "settings/settings_controller.h"
#include "settings/testing/settings_test_environment.h"

namespace tarvex::settings {
namespace {

using D = HostSettingsDocument;

// The builders return a new controller on each call, so no state passes from one test case to the
// next.
class DocumentTest : public SettingsEnvironment {
 protected:
  // The preset brings the numeric store that Filled edits and that Option45 is checked against. A
  // controller without it refuses numeric entries.
  static std::shared_ptr<SettingsController> Preset() {
    auto controller = std::make_shared<SettingsController>();
    controller->ApplyPreset(2);
    return controller;
  }

  // A controller with a value in every member of the document.
  static std::shared_ptr<SettingsController> Filled() {
    // The preset has to come first: SetOption45 silently ignores a name the numeric store does not
    // hold, and the Find result below is used directly.
    auto controller = Preset();
    auto office = controller->AddHostEntry("Default", "tcp", 2303, "office", 1, -1);
    office->SetInstanceId("0b5a6a52-0f4e-4f4b-9d55-3c1e2a7f0001");
    // lab sits in a second profile while whole-document saves carry only Default entries, so the
    // two names tell which profile a text was made for.
    auto lab = controller->AddHostEntry("Other", "tls", 443, "lab", 1, -1);
    lab->SetInstanceId("0b5a6a52-0f4e-4f4b-9d55-3c1e2a7f0002");
    controller->Endpoint().SetEndpoint("gw.example:8443");
    controller->Endpoint().Text1 = "gateway";
    controller->NumericEntries()->Find(NumericSettings::kEditableName)->SetValue2(77);
    controller->SetOption45(std::string(NumericSettingsList::kDefaultNames[3]));
    controller->SetNamedTexts({{"a", "1"}, {"b", "2"}});
    controller->SetLabel("Desk");
    controller->SetOption10(1);
    controller->SetOption11(40);
    controller->SetOption12(80);
    controller->SetOption47(5);
    controller->SetOption48(false);
    // A missing Option57 loads as true, so starting from false lets a test tell a kept value from
    // the default.
    controller->SetOption57(false);
    controller->SetOption60(true);
    return controller;
  }

  // The vector is captured by reference and must outlive every Changed notification the controller
  // can still raise.
  static void Record(SettingsController& controller, std::vector<int32_t>& codes) {
    controller.Changed.Subscribe([&codes](int32_t code) { codes.push_back(code); });
  }
};

// The target starts from the bare preset, so whatever equals the source afterwards must have
// travelled through the text. Comparing the second save with the first covers all written members
// at once; the getters then prove that the values reached the controller itself.
TEST_F(DocumentTest, SavedTextLoadsBackToTheSameDocument) {
  const auto source = Filled();
  const std::string text = source->SaveToText();

  const auto target = Preset();
  target->LoadFromText(text);
  EXPECT_EQ(target->SaveToText(), text);
  EXPECT_EQ(target->Label(), "Desk");
  EXPECT_EQ(target->Option11(), 40);
  EXPECT_FALSE(target->Option48());
  // False has to be written out explicitly, because leaving the member away would load as true.
  EXPECT_FALSE(target->Option57());
  EXPECT_EQ(target->Option45(), NumericSettingsList::kDefaultNames[3]);
  EXPECT_EQ(target->Endpoint().Endpoint(), "gw.example:8443");
  EXPECT_EQ(target->NumericEntries()->Find(NumericSettings::kEditableName)->Value2(), 77);
  // Named texts come back under tags 0 to 3 in the saved order.
  const auto named = target->NamedTexts();
  // Names and texts alternate in the tags: the pairs a/1 and b/2 become 0 = a, 1 = 1, 2 = b, 3 =
  // 2, so the second pair is found at 2 and 3.
  std::string value;
  ASSERT_TRUE(named.TryGetString(2, value));
  EXPECT_EQ(value, "b");
  ASSERT_TRUE(named.TryGetString(3, value));
  EXPECT_EQ(value, "2");
  // Only the default profile's entry is in the whole document.
  ASSERT_EQ(target->HostEntries()->Snapshot().size(), 1u);
  EXPECT_EQ(target->HostEntries()->Snapshot()[0]->Text1(), "office");

  const Json document = Json::parse(text);
  std::vector<std::string> keys;
  for (const auto& [key, value] : document.items()) keys.push_back(key);
  // The expected list is not alphabetical, so this pins the order in which the members are
  // written, not just their presence.
  EXPECT_EQ(keys, (std::vector<std::string>{"HostEntries", "EndpointEntry", "NumericEntries", "Option45", "NamedTexts",
                                            "Label", "Option10", "Option11", "Option12", "Option47", "Option48",
                                            "Option57", "Option60"}));
  // Flags are stored as the numbers 0 and 1. The loader needs that form, since it refuses a JSON
  // true or false.
  EXPECT_EQ(document["Option48"], 0);
  EXPECT_EQ(document["Option60"], 1);
}

// Filled puts one entry in each of two profiles, so a size of 1 with the name lab shows that
// office from Default was left out.
TEST_F(DocumentTest, ProfileTextCarriesTheProfilesEntries) {
  const auto source = Filled();
  const Json document = Json::parse(source->SaveProfileText("Other", true));
  ASSERT_EQ(document[std::string(D::kHostEntriesKey)].size(), 1u);
  EXPECT_EQ(document[std::string(D::kHostEntriesKey)][0]["Text1"], "lab");
  EXPECT_FALSE(document[std::string(D::kHostEntriesKey)][0].contains("Flag208"));
}

// Without a preset there is no numeric store, and Option45 can hold nothing because its setter
// accepts only names from that store. Writing numeric entries here would also produce a text that
// such a controller refuses to load.
TEST_F(DocumentTest, AnEmptyEndpointAndNoNumericStoreWriteNeitherMember) {
  SettingsController bare;
  const Json document = Json::parse(bare.SaveToText());
  EXPECT_FALSE(document.contains(D::kEndpointEntryKey));
  EXPECT_FALSE(document.contains(D::kNumericEntriesKey));
  EXPECT_FALSE(document.contains(D::kOption45Key));
}

TEST_F(DocumentTest, MissingMembersTakeTheirDefaults) {
  struct Case {
    const char* document;
    std::function<void(const SettingsController&)> check;
  };
  // The last case separates two kinds of bad input. A member whose whole value has the wrong
  // shape, such as a number for EndpointEntry or a string for HostEntries, counts as missing and
  // the current value stays. A wrong element inside a list of the right shape refuses the
  // document, as the next test shows.
  const std::vector<Case> cases = {
      {R"({})",
       [](const SettingsController& c) {
         EXPECT_EQ(c.Option10(), 1);  // the current value
         EXPECT_EQ(c.Label(), "Desk");
         EXPECT_TRUE(c.Option57());  // true, not the current value
         EXPECT_TRUE(c.Option60());
         EXPECT_FALSE(c.Option48());
       }},
      {R"({"Option10": null, "Option48": 2, "Label": null})",
       [](const SettingsController& c) {
         // Null counts as missing, so Option10 and Label keep their values. Option48 takes any
         // number and reads nonzero as true, which is why 2 turns it on.
         EXPECT_EQ(c.Option10(), 1);
         EXPECT_TRUE(c.Option48());
         EXPECT_EQ(c.Label(), "Desk");
       }},
      {R"({"Option10": 7})", [](const SettingsController& c) { EXPECT_EQ(c.Option10(), 1); }},  // refused value
      {R"({"NamedTexts": [{"Name": "x"}]})",
       [](const SettingsController& c) {
         // A load replaces the named texts: the pairs a and b are gone and only x is left, with an
         // empty text for the missing member. An import would merge them instead.
         const auto pairs = c.GetNamedTexts();
         ASSERT_EQ(pairs.size(), 1u);
         EXPECT_EQ(pairs[0], (std::pair<std::string, std::string>{"x", ""}));
       }},
      {R"({"EndpointEntry": 5, "NumericEntries": {}, "HostEntries": "x"})",
       [](const SettingsController& c) { EXPECT_EQ(const_cast<SettingsController&>(c).Endpoint().Endpoint(), "gw.example:8443"); }},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.document);
    // A new filled controller per case keeps the defaults set by one document from becoming the
    // current values of the next.
    const auto controller = Filled();
    controller->LoadFromText(test.document);
    test.check(*controller);
  }
}

// Each document has usable members first and one unusable member later: the load refuses the whole
// document, and nothing changes or is announced.
TEST_F(DocumentTest, AnUnusableMemberRefusesTheWholeDocument) {
  // The list covers flags given as booleans or strings, a fraction for an integer, bad elements
  // inside lists, endpoints without a port, a port above 65535, repeated keys at the top level and
  // inside entries, roots that are not objects, and cut-off or empty text. Because a valid Label
  // often comes first, a loader that applied members while still reading would be caught by the
  // comparison below.
  const std::vector<std::string> documents = {
      R"({"Label": "changed", "Option10": 2, "Option48": true})",
      R"({"Label": "changed", "Option10": 2, "Option60": "1"})",
      R"({"Label": "changed", "Option10": 2, "Option11": 1.5})",
      R"({"Label": "changed", "NamedTexts": [{"Name": "a", "Text": "1"}, "b"]})",
      R"({"Label": "changed", "NamedTexts": [{"Name": 3}]})",
      R"({"HostEntries": [{"InstanceId": "x", "Text1": "n", "Endpoint": "tcp:1"}, 4], "Label": "changed"})",
      R"({"HostEntries": [{"InstanceId": "x", "Text1": "n", "Endpoint": "tcp:1", "Time204": "yesterday"}]})",
      R"({"HostEntries": [{"InstanceId": "x", "Text1": "n", "Endpoint": "no port"}], "Label": "changed"})",
      R"({"EndpointEntry": {"Endpoint": "no port"}, "Label": "changed"})",
      R"({"HostEntries": [{"InstanceId": "x", "Text1": "n", "Host": "tcp", "Port": 65536}], "Label": "changed"})",
      R"({"Label": "changed", "Label": "again"})",
      R"({"HostEntries": [{"InstanceId": "x", "Text1": "n", "Endpoint": "tcp:1", "Text1": "m"}]})",
      R"({"EndpointEntry": {"Endpoint": "gw:1", "Endpoint": "gw:2"}, "Label": "changed"})",
      R"({"NumericEntries": [{"InstanceId": "tls", "Caption": "Custom", "Number1": "9"}], "Label": "changed"})",
      R"({"NumericEntries": [7], "Label": "changed"})",
      R"({"Option45": 4, "Label": "changed"})",
      R"([])",
      R"("text")",
      R"({"Label": "changed")",
      "",
  };
  for (const auto& text : documents) {
    SCOPED_TRACE(text);
    // Both ways of loading must refuse the same texts, including the quiet profile load.
    for (const bool profile : {false, true}) {
      const auto controller = Filled();
      // Two saves are needed to see all entries: the whole document holds only the Default
      // profile, so the text for Other is added to it.
      const std::string before = controller->SaveProfileText("Other", false) + controller->SaveToText();
      std::vector<int32_t> codes;
      Record(*controller, codes);
      if (profile) {
        EXPECT_THROW(controller->LoadProfileText("Other", text, false), JsonSettingsException);
      } else {
        EXPECT_THROW(controller->LoadFromText(text), JsonSettingsException);
      }
      EXPECT_EQ(controller->SaveProfileText("Other", false) + controller->SaveToText(), before);
      EXPECT_TRUE(codes.empty());
    }
  }
  const auto controller = Filled();
  // The already parsed form follows the same rules as text. Option57 is false already, yet the
  // JSON false is refused because of its type.
  EXPECT_THROW(controller->LoadFromJson(Json::parse(R"({"Label": "changed", "Option57": false})")),
               JsonSettingsException);
  EXPECT_EQ(controller->Label(), "Desk");
}

// One port rule for every way an entry comes in: a port that a saved Endpoint text could not carry back is
// refused, and the controller's document stays as it was. A document that took one would be written as a
// text whose next load refuses every entry of it.
TEST_F(DocumentTest, APortOutsideTheRuleIsRefusedByEveryWayIn) {
  // The values lie just below the range, just above it and further out. Cut to 16 bits they would
  // become 65535, 0 and 4464, all of which look like ports, so the check has to see the full
  // number.
  for (const int32_t port : {-1, 65536, 70000}) {
    // The port can arrive as a separate Port number or inside the Endpoint text. The two forms are
    // read differently, so both are tried.
    const std::string entries = R"({"HostEntries": [{"InstanceId": "id-far", "Text1": "far", "Host": "tcp", "Port": )" +
                                std::to_string(port) + R"(}], "Label": "changed"})";
    const std::string endpoint = R"({"HostEntries": [{"InstanceId": "id-far", "Text1": "far", "Endpoint": "tcp:)" +
                                 std::to_string(port) + R"("}], "Label": "changed"})";
    // The lambdas refer to the texts and the port of this loop pass and are run before it ends.
    const std::vector<std::pair<std::string, std::function<void(SettingsController&)>>> ways = {
        {"document", [&](SettingsController& c) { c.LoadFromText(entries); }},
        {"document endpoint", [&](SettingsController& c) { c.LoadFromText(endpoint); }},
        {"replacing document", [&](SettingsController& c) { c.ReplaceFromText(entries); }},
        {"profile document", [&](SettingsController& c) { c.LoadProfileText("Other", entries, false); }},
        {"import", [&](SettingsController& c) { c.ImportText(entries, true, true); }},
        {"import endpoint", [&](SettingsController& c) { c.ImportText(endpoint, true, true); }},
        {"AddHostEntry", [&](SettingsController& c) { c.AddHostEntry("Default", "tcp", port, "far", 1, -1); }},
    };
    for (const auto& [way, load] : ways) {
      SCOPED_TRACE(testing::Message() << way << " port " << port);
      const auto controller = Filled();
      const std::string before = controller->SaveProfileText("Other", false) + controller->SaveToText();
      std::vector<int32_t> codes;
      Record(*controller, codes);
      // The exception type is left open because AddHostEntry takes no document. The type used for
      // documents is pinned after the loop.
      EXPECT_ANY_THROW(load(*controller));
      EXPECT_EQ(controller->SaveProfileText("Other", false) + controller->SaveToText(), before);
      EXPECT_TRUE(codes.empty());
    }
  }
  // The documents refuse with the invalid-data error naming the entry's member.
  const auto controller = Filled();
  // A plain try block is used so the key of the exception can be read. It names the inner member
  // Port, not the HostEntries list around it.
  try {
    controller->LoadFromText(R"({"HostEntries": [{"InstanceId": "x", "Text1": "n", "Host": "tcp", "Port": -1}]})");
    ADD_FAILURE() << "a port of -1 loaded";
  } catch (const JsonSettingsException& e) {
    EXPECT_EQ(e.Key(), "Port");
  }
}

// Replacing the entries from a stored document: a refused document leaves every entry; an accepted one
// replaces them.
TEST_F(DocumentTest, ReplacingEntriesClearsThemOnlyForAnAcceptedDocument) {
  const auto controller = Filled();
  const std::string before = controller->SaveToText();
  // The first entry is usable and only the second is not, so clearing before the whole list has
  // been checked would lose entries here.
  EXPECT_THROW(controller->ReplaceFromText(R"({"HostEntries": [{"InstanceId": "x", "Text1": "n", "Endpoint": "tcp:1"},
                                                              {"InstanceId": "y", "Text1": "m", "Endpoint": "no port"}]})"),
               JsonSettingsException);
  EXPECT_EQ(controller->SaveToText(), before);
  // The snapshot spans all profiles. It guards lab too, which the text compared above does not
  // contain.
  EXPECT_EQ(controller->HostEntries()->Snapshot().size(), 2u);

  controller->ReplaceFromText(R"({"HostEntries": [{"InstanceId": "x", "Text1": "n", "Endpoint": "tcp:1"}]})");
  const auto entries = controller->HostEntries()->Snapshot();
  // One entry in the whole snapshot means that lab from the other profile was removed as well, not
  // only office.
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0]->InstanceId(), "x");
}

TEST_F(DocumentTest, NumericEntriesNeedThePresetsStores) {
  SettingsController bare;
  const std::string text = R"({"Label": "x", "NumericEntries": [{"InstanceId": "tls", "Caption": "Custom"}]})";
  // The document itself is well formed and what is absent is a preset, hence std::logic_error and
  // not the invalid-data exception. Label stands before NumericEntries in the text, so its empty
  // value shows that the check runs before anything is applied.
  EXPECT_THROW(bare.LoadFromText(text), std::logic_error);
  EXPECT_EQ(bare.Label(), "");
}

TEST_F(DocumentTest, QuietProfileLoadStoresNoCodeAndLaterChangesAreStoredAgain) {
  // Declared before the controller, whose worker hands over once more when it is disposed. The long window
  // keeps the worker from settling on its own while the test looks.
  std::vector<int32_t> settled;
  const auto controller = std::make_shared<SettingsController>(std::chrono::hours(1));
  controller->ApplyPreset(2);
  // Subscribed after the preset, so the vector holds only what is handed over from here on.
  controller->Settled.Subscribe([&settled](int32_t code) { settled.push_back(code); });
  const std::string text = Filled()->SaveProfileText("Other", false);

  controller->LoadProfileText("Other", text, false);
  controller->FlushPendingChange();
  // The load changed many values, yet the flush hands over kNoChange once: a quiet load leaves no
  // code pending.
  EXPECT_EQ(settled, std::vector<int32_t>{SettingsController::kNoChange});
  EXPECT_EQ(controller->Label(), "Desk");
  ASSERT_EQ(controller->HostEntries()->ToJson("Other", true).size(), 1u);

  // A refused quiet load leaves the applying state clear: the next change is stored.
  EXPECT_THROW(controller->LoadProfileText("Other", R"({"Label": "y", "Option48": true})", false),
               JsonSettingsException);
  controller->SetLabel("after");
  controller->FlushPendingChange();
  // 1 is the code for a changed label. It would be missing if the refused load had left the
  // controller in its applying state.
  EXPECT_EQ(settled.back(), 1);

  // Kept notifications store the codes of the load: the last is Option57's, which a missing member sets true.
  controller->LoadProfileText("Other", R"({"Label": "kept"})", true);
  controller->FlushPendingChange();
  // The first load left Option57 false, so the default of true is a real change and raises 302.
  // Option60 is true already and raises nothing.
  EXPECT_EQ(settled.back(), 302);
}

// While the applying state is set the call returns without an exception and without effect, so a
// caller gets no sign that the document was skipped.
TEST_F(DocumentTest, ProfileLoadWhileSettingsAreAppliedLoadsNothing) {
  const auto controller = Preset();
  controller->SetApplying(true);
  controller->LoadProfileText("Other", R"({"Label": "changed", "HostEntries": []})", false);
  controller->SetApplying(false);
  // This is the label that preset 2 gave the controller.
  EXPECT_EQ(controller->Label(), SettingsController::kLabelKinds2And3);
}

TEST_F(DocumentTest, ImportMergesEntriesAndNamedTexts) {
  // office matches an existing entry by name and endpoint although its InstanceId differs, home is
  // new, and nohost has an empty host and is left out of the result.
  const std::string document = R"({
    "HostEntries": [
      {"InstanceId": "id-office", "Text1": "office", "Endpoint": "tcp:2303"},
      {"InstanceId": "id-home", "Text1": "home", "Endpoint": "ws:80"},
      {"InstanceId": "id-empty", "Text1": "nohost", "Endpoint": ":80"}
    ],
    "NamedTexts": [{"Name": "b", "Text": "3"}, {"Name": "c", "Text": "4"}],
    "Label": "Imported", "Option47": 9, "Option11": 55})";
  struct Case {
    bool takeAll;
    bool removeMissing;
    std::vector<std::string> names;  // of the default profile, in list order
    std::string label;
    int32_t option47;
  };
  // removeMissing decides whether desk, which the document lacks, survives. takeAll decides
  // whether Label and Option47 are taken over. The two work independently, so all four
  // combinations are listed.
  const std::vector<Case> cases = {
      {false, false, {"office", "desk", "home"}, "Desk", 5},
      {false, true, {"office", "home"}, "Desk", 5},
      {true, false, {"office", "desk", "home"}, "Imported", 9},
      {true, true, {"office", "home"}, "Imported", 9},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(testing::Message() << "takeAll " << test.takeAll << " removeMissing " << test.removeMissing);
    const auto controller = Filled();
    controller->AddHostEntry("Default", "tls", 443, "desk", 1, -1);
    const std::string officeId = controller->HostEntries()->Snapshot()[0]->InstanceId();
    controller->ImportText(document, test.takeAll, test.removeMissing);

    std::vector<std::string> names;
    for (const auto& entry : controller->HostEntries()->Snapshot()) {
      // The snapshot also holds lab from the other profile, which must not count as an expected
      // name.
      if (HostSettingsList::BelongsTo(*entry, HostSettingsList::kDefaultProfileName)) names.push_back(entry->Text1());
    }
    EXPECT_EQ(names, test.names);
    EXPECT_EQ(controller->HostEntries()->FindById(officeId)->Text1(), "office");  // the match keeps its identity
    ASSERT_NE(controller->HostEntries()->FindById("id-home"), nullptr);
    EXPECT_EQ(controller->HostEntries()->FindById("id-home")->Value6(), 1);
    EXPECT_EQ(controller->HostEntries()->ToJson("Other", true).size(), 1u);  // other profiles untouched
    EXPECT_EQ(controller->Label(), test.label);
    EXPECT_EQ(controller->Option47(), test.option47);
    // Option11 goes from 40 to 55 in all four cases, so it does not depend on takeAll.
    EXPECT_EQ(controller->Option11(), 55);
    // Named texts are merged by name: b is overwritten in place, c is appended, and a stays even
    // when missing entries are removed.
    EXPECT_EQ(controller->GetNamedTexts(),
              (std::vector<std::pair<std::string, std::string>>{{"a", "1"}, {"b", "3"}, {"c", "4"}}));
  }
}

TEST_F(DocumentTest, ImportOfMatchingEntriesAddsNothingAndAnUnusableImportChangesNothing) {
  const auto controller = Filled();
  const std::string own = controller->SaveToText();
  // Both switches are on, the setting that could change most. Since each own entry finds its
  // match, nothing is removed, added or given a new identity.
  controller->ImportText(own, true, true);
  EXPECT_EQ(controller->SaveToText(), own);

  // The faulty Option12 comes last, after a new entry and a new named text, so merging may only
  // begin once the whole document has been checked.
  const std::string bad = R"({"HostEntries": [{"InstanceId": "n", "Text1": "new", "Endpoint": "ws:1"}],
                              "NamedTexts": [{"Name": "z", "Text": "9"}], "Option12": "x"})";
  EXPECT_THROW(controller->ImportText(bad, true, true), JsonSettingsException);
  EXPECT_EQ(controller->SaveToText(), own);
}

TEST_F(DocumentTest, ImportNeverGivesTwoEntriesOneIdentity) {
  const auto controller = Filled();
  const std::string officeId = controller->HostEntries()->Snapshot()[0]->InstanceId();
  // Same identity, other name: a new entry, which must not take the identity the office entry has.
  const std::string document =
      R"({"HostEntries": [{"InstanceId": ")" + officeId + R"(", "Text1": "renamed", "Endpoint": "tcp:2303"}]})";
  // With removeMissing off the office entry stays beside the new one, so both would carry the same
  // identity if the imported one were kept.
  controller->ImportText(document, false, false);
  std::vector<std::string> ids;
  for (const auto& entry : controller->HostEntries()->Snapshot()) ids.push_back(entry->InstanceId());
  std::sort(ids.begin(), ids.end());
  // Sorting puts equal identities next to each other, so reaching the end means that no two are
  // the same.
  EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end());
}

}  // namespace
}  // namespace tarvex::settings
