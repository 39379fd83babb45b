// The JSON text of an entry, read by outside parsers: Debian's system python3 with hooks that reject
// duplicate keys and NaN, and jq for member order, flag numbers and omitted empty texts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/testing/outside_peer.h"
#include "foundation/testing/peer_process.h"
#include "settings/host_settings.h"

namespace tarvex::settings {
namespace {

// Each test runs a separate program over a JSON file written from one HostSettings entry. SetUp
// fills the entry and stores its text, RunProgram hands the file's path to the tool, and the test
// checks exit status and standard output together. The entry is local to SetUp, so the tests work
// from the stored text alone.
constexpr const char* kPython = "/usr/bin/python3";
constexpr const char* kJq = "/usr/bin/jq";

// Runs the program and answers its exit status (-1 when a signal ended it) and standard output.
int RunProgram(const std::vector<std::string>& argv, std::string& output) {
  foundation::PeerProcess process(argv);
  return process.Finish(&output);
}

class DocumentCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {kPython, kJq}) {
      if (std::filesystem::exists(tool)) continue;
      TARVEX_OUTSIDE_PEER_MISSING(tool);
    }
    HostSettings entry;
    // Host, Port and Text1 are set first because changing one of them resets Text0, Flag208 and
    // TablesRecord among others. Set last, they would wipe out "a", the true flag and the record.
    entry.SetHost("tcp");
    entry.SetPort(2303);
    entry.SetText1("name");
    entry.SetText0("a");
    entry.SetText2("");
    entry.SetFlag208(true);
    entry.SetTablesRecord(foundation::ValueRecord{});
    path_ = std::filesystem::temp_directory_path() / ("host_settings_" + entry.InstanceId() + ".json");
    // The unnamed stream closes at the end of this statement, so the text is complete on disk
    // before a tool opens it.
    std::ofstream(path_) << entry.ToJson(false).dump();
  }
  void TearDown() override {
    if (!path_.empty()) std::filesystem::remove(path_);
  }

  std::filesystem::path path_;
};

TEST_F(DocumentCheckTest, StrictPythonReaderAcceptsTheText) {
  // The pairs hook sees an object's members before a dict would merge equal keys. A failed assert
  // ends Python with a nonzero status before "ok" is printed.
  const std::string script =
      "import json, sys\n"
      "def pairs(items):\n"
      "    keys = [k for k, _ in items]\n"
      "    if len(keys) != len(set(keys)): raise ValueError('duplicate key')\n"
      "    return dict(items)\n"
      "def constant(name): raise ValueError('non-finite number ' + name)\n"
      "with open(sys.argv[1]) as f: d = json.load(f, object_pairs_hook=pairs, parse_constant=constant)\n"
      "assert d['Flag208'] == 1 and d['Flag209'] == 0 and d['Endpoint'] == 'tcp:2303'\n"
      "print('ok')\n";
  const std::filesystem::path scriptPath = path_.string() + ".py";
  std::ofstream(scriptPath) << script;
  std::string output;
  const int status = RunProgram({kPython, scriptPath.string(), path_.string()}, output);
  std::filesystem::remove(scriptPath);
  EXPECT_EQ(status, 0) << output;
  EXPECT_EQ(output, "ok\n");
}

TEST_F(DocumentCheckTest, JqSeesTheMemberOrderFlagNumbersAndNoEmptyTexts) {
  // keys_unsorted keeps the order of the file, where keys would sort it. Text2 was set to an empty
  // text and so is not in the list. With -e, jq turns a false result into a nonzero status.
  const std::string filter =
      "(keys_unsorted == [\"InstanceId\",\"Text0\",\"Text1\",\"Endpoint\",\"Value6\",\"Time204\",\"Time205\","
      "\"Value206\",\"Value207\",\"Order\",\"Value215\",\"TablesRecord\",\"Flag208\",\"Flag209\",\"Flag211\"])"
      " and (.Flag208 == 1) and (.Flag209 == 0) and (.Flag211 == 0)"
      " and ([.. | strings | select(. == \"\")] | length == 0)";
  std::string output;
  const int status = RunProgram({kJq, "-e", filter, path_.string()}, output);
  EXPECT_EQ(status, 0) << output;
  EXPECT_EQ(output, "true\n");
}

}  // namespace
}  // namespace tarvex::settings
