// The settings document and the profile store document against the golden documents and JSON Schemas kept
// in settings/testing/, read by outside tools: python3-jsonschema under Debian's system python3, and jq.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/testing/outside_peer.h"
#include "foundation/testing/peer_process.h"
#include "settings/profile_store.h"
#include "settings/settings_controller.h"
#include "settings/testing/settings_test_environment.h"

namespace tarvex::settings {
namespace {

// One fully filled controller is saved and its text is held against a golden file, a JSON Schema
// and a jq filter, then the golden text is loaded and saved again to prove the way back. The
// profile store goes through the same steps with that controller's text nested inside it. Tools
// read files, not memory, so the fixture gives each test its own folder, and Write and Validate
// place the texts there.
constexpr const char* kPython = "/usr/bin/python3";
constexpr const char* kJq = "/usr/bin/jq";

std::string TestingFile(const std::string& name) {
  return std::string(TARVEX_SOURCE_DIR) + "/settings/testing/" + name;
}

// A file that cannot be opened gives an empty text here, not an error; the failure then surfaces
// where the caller parses the result.
std::string ReadFile(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

int RunTool(const std::vector<std::string>& argv, std::string& output) {
  foundation::PeerProcess process(argv);
  return process.Finish(&output);
}

// A controller with a value in every member, an entry with a certificate decision among them. Nothing in it
// is random, so its document is the golden one.
std::shared_ptr<SettingsController> GoldenController() {
  auto controller = std::make_shared<SettingsController>();
  controller->ApplyPreset(2);
  auto office = controller->AddHostEntry("Default", "tls", 443, "office", 1, -1);
  office->SetInstanceId("0b5a6a52-0f4e-4f4b-9d55-3c1e2a7f0001");
  // Text0 and TablesRecord belong to the reset group: a later change of Text1, Host or Port on
  // this entry would clear them, so they are set once the entry has its endpoint.
  office->SetText0("front desk");
  foundation::ExtendedValueRecord item;
  // The literal is above the int32_t maximum, so the cast wraps it: 3221536814 - 4294967296 =
  // -1073430482, a negative number in the document.
  item.Number = static_cast<int32_t>(0xC004C02Eu);
  item.FirstData = {0x30, 0x82, 0x01, 0x0a};
  item.Text = "CN=office.example";
  item.FirstTime = 637000000000000000;
  item.SecondTime = 638000000000000000;
  office->SetTablesRecord(foundation::ValueRecord{item, 1, 2});
  controller->AddHostEntry("Default", "tcp", 2303, "lab", 1, -1)->SetInstanceId("0b5a6a52-0f4e-4f4b-9d55-3c1e2a7f0002");
  controller->Endpoint().SetEndpoint("gw.example:8443");
  controller->Endpoint().Text1 = "gateway";
  // The result of Find is used unchecked, so the list must already hold an entry of this name when
  // this line runs.
  controller->NumericEntries()->Find(NumericSettings::kEditableName)->SetValue2(77);
  controller->SetOption45(std::string(NumericSettingsList::kDefaultNames[3]));
  controller->SetNamedTexts({{"a", "1"}, {"b", "2"}});
  controller->SetLabel("Desk");
  controller->SetOption10(1);
  controller->SetOption11(40);
  controller->SetOption47(5);
  controller->SetOption60(true);
  return controller;
}

class DocumentSchemaTest : public SettingsEnvironment {
 protected:
  void SetUp() override {
    // The base environment is set up first and torn down last, so it surrounds everything this
    // fixture does.
    SettingsEnvironment::SetUp();
    for (const char* tool : {kPython, kJq}) {
      if (std::filesystem::exists(tool)) continue;
      TARVEX_OUTSIDE_PEER_MISSING(tool);
    }
    std::string output;
    // The interpreter can exist without the module, so a trial import decides: its exit status is
    // nonzero when jsonschema cannot be loaded.
    if (RunTool({kPython, "-c", "import jsonschema"}, output) != 0) {
      TARVEX_OUTSIDE_PEER_MISSING("python3-jsonschema");
    }
    // The process id keeps test processes running side by side apart, and the test name does so
    // for tests within one process.
    folder_ = std::filesystem::temp_directory_path() /
              ("settings_schema_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override {
    // TearDown also runs after a SetUp that ended early. folder_ is still empty then and there is
    // nothing to remove, but the base part must still be undone.
    if (!folder_.empty()) std::filesystem::remove_all(folder_);
    SettingsEnvironment::TearDown();
  }

  std::string Write(const std::string& name, const std::string& text) {
    const auto path = folder_ / name;
    // Opening truncates an existing file, so a name can be reused, as Validate does with
    // document.json. The stream closes with this statement, before the path reaches a tool.
    std::ofstream(path) << text;
    return path.string();
  }

  // "ok\n" when the document is valid, else the validator's error lines.
  std::string Validate(const std::string& schema, const std::string& document) {
    std::string output;
    const int status = RunTool({kPython, TestingFile("validate_json_schema.py"), TestingFile(schema),
                            Write("document.json", document)},
                           output);
    // Callers compare only the text, so it is tied to the exit status here: status 0 with error
    // lines, or "ok" with a failing status, fails the test.
    EXPECT_EQ(status == 0, output == "ok\n") << output;
    return output;
  }

  std::filesystem::path folder_;
};

TEST_F(DocumentSchemaTest, SavedDocumentIsTheGoldenOneAndLoadsBack) {
  const std::string golden = ReadFile(TestingFile("golden/host_settings_document.json"));
  const std::string saved = GoldenController()->SaveToText();
  // Both sides are parsed, so the layout of the golden file does not matter; on a mismatch the
  // saved document is printed with an indent of 2.
  EXPECT_EQ(Json::parse(saved), Json::parse(golden)) << Json::parse(saved).dump(2);

  // A fresh controller with the same preset takes the golden text, so what it saves cannot be left
  // over from GoldenController. This comparison is by text: the output must equal the compact dump
  // character for character.
  auto loaded = std::make_shared<SettingsController>();
  loaded->ApplyPreset(2);
  loaded->LoadFromText(golden);
  EXPECT_EQ(loaded->SaveToText(), Json::parse(golden).dump());
  EXPECT_EQ(Validate("host_settings_document.schema.json", saved), "ok\n");
}

// The schema is strict enough to catch what the settings must never write.
TEST_F(DocumentSchemaTest, SchemaRefusesWhatTheSettingsNeverWrite) {
  const Json golden = Json::parse(ReadFile(TestingFile("golden/host_settings_document.json")));
  struct Case {
    const char* what;
    Json::json_pointer pointer;
    Json value;
  };
  // Each case breaks one rule only. "MIIB*g==", for example, keeps the length of 8 and the padding
  // of valid base64, so just the '*' is wrong.
  const std::vector<Case> cases = {
      {"a flag as a JSON boolean", Json::json_pointer("/Option48"), true},
      {"a flag of 2", Json::json_pointer("/Option57"), 2},
      {"an empty text", Json::json_pointer("/Label"), ""},
      {"an empty entry text", Json::json_pointer("/HostEntries/0/Text0"), ""},
      {"a time in another form", Json::json_pointer("/HostEntries/0/Time204"), "2020-01-01 00:00:00"},
      {"data that is not base64", Json::json_pointer("/HostEntries/0/TablesRecord/Item/FirstData"), "MIIB*g=="},
      {"a number as a text", Json::json_pointer("/Option10"), "1"},
      {"an unknown member", Json::json_pointer("/Extra"), 1},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.what);
    // Starting again from the golden document keeps one case's bad value out of the next.
    // Assigning through the pointer replaces an existing member or, as for /Extra, adds it.
    Json document = golden;
    document[test.pointer] = test.value;
    EXPECT_NE(Validate("host_settings_document.schema.json", document.dump()), "ok\n");
  }
}

TEST_F(DocumentSchemaTest, JqSeesTheMemberOrderAndFlagNumbers) {
  const std::string path = Write("saved.json", GoldenController()->SaveProfileText("Default", false));
  // In jq true is not equal to 1, and an absent member reads as null, so a boolean flag and a
  // missing one both fail the 0-or-1 test.
  const std::string filter =
      "(keys_unsorted == [\"HostEntries\",\"EndpointEntry\",\"NumericEntries\",\"Option45\",\"NamedTexts\",\"Label\","
      "\"Option10\",\"Option11\",\"Option12\",\"Option47\",\"Option48\",\"Option57\",\"Option60\"])"
      " and ([.Option48, .Option57, .Option60, .HostEntries[].Flag208] | all(. == 0 or . == 1))"
      " and (.NamedTexts | map(.Name) == [\"a\",\"b\"])"
      " and ([.. | strings | select(. == \"\")] | length == 0)";
  std::string output;
  EXPECT_EQ(RunTool({kJq, "-e", filter, path}, output), 0) << output;
  EXPECT_EQ(output, "true\n");
}

TEST_F(DocumentSchemaTest, ProfileStoreDocumentAndItsSettingsMemberAreValid) {
  // GoldenController applies the preset only to the controller it creates; the shared instance
  // needs it separately, before the store is used.
  SettingsController::Instance()->ApplyPreset(2);
  ProfileStore store;
  store.AddOrUpdate("Branch", GoldenController()->SaveProfileText("Default", false),
                    "0b5a6a52-0f4e-4f4b-9d55-3c1e2a7f00aa", "246810");
  const std::string saved = store.SaveAll(false);
  const std::string golden = ReadFile(TestingFile("golden/profile_store.json"));
  EXPECT_EQ(Json::parse(saved), Json::parse(golden)) << Json::parse(saved).dump(2);
  EXPECT_EQ(Validate("profile_store.schema.json", saved), "ok\n");

  std::string settings;
  // Settings is a JSON document held as a string inside the store's document. fromjson unpacks it
  // so that it can be checked against its own schema; the assertion stops the test if there is
  // nothing to check.
  ASSERT_EQ(RunTool({kJq, "-c", ".Profiles[0].Settings | fromjson", Write("store.json", saved)}, settings), 0) << settings;
  EXPECT_EQ(Validate("host_settings_document.schema.json", settings), "ok\n");

  // An empty second store loads the golden text and must save the same document, which shows that
  // loading loses no member the golden file holds.
  ProfileStore reloaded;
  reloaded.LoadAll(golden);
  EXPECT_EQ(Json::parse(reloaded.SaveAll(false)), Json::parse(golden));
}

}  // namespace
}  // namespace tarvex::settings
