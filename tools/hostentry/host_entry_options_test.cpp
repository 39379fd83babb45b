/*
 * Checks the argument parser by itself, with two tables of command lines and nothing stored. One
 * table lists lines that give options and compares each field, defaults included; the other lists
 * lines that must give no options and compares the error text word for word.
 */
#include "tools/hostentry/host_entry_options.h"

#include <gtest/gtest.h>

namespace tarvex::tools {
namespace {

TEST(HostEntryOptionsTest, ReadsTheEntryInBothForms) {
  struct Case {
    std::vector<std::string_view> arguments;
    const char* address;
    const char* kind;
    int32_t port;
    const char* trustFile;
  };
  // The rows take in both ends of the port range, 1 and 65535, and options in a different order.
  // Where --kind or --trust-file is left out, the expected value is the default: "tcp" and an
  // empty path.
  const Case cases[] = {
      {{"--address", "127.0.0.1", "--port", "5000"}, "127.0.0.1", "tcp", 5000, ""},
      {{"--address=host.example", "--port=1", "--kind=tls", "--trust-file=a.pem"},
       "host.example",
       "tls",
       1,
       "a.pem"},
      {{"--kind", "wss", "--port", "65535", "--address", "::1"}, "::1", "wss", 65535, ""},
      {{"--address", "10.0.0.2", "--port", "80", "--kind", "ws"}, "10.0.0.2", "ws", 80, ""},
  };
  for (const auto& c : cases) {
    const auto parsed = ParseHostEntryArguments(c.arguments);
    // Stops the test here when there are no options, since the checks below dereference them.
    ASSERT_TRUE(parsed.Options) << parsed.Error;
    EXPECT_EQ(parsed.Options->Address, c.address);
    EXPECT_EQ(parsed.Options->Kind, c.kind);
    EXPECT_EQ(parsed.Options->Port, c.port);
    EXPECT_EQ(parsed.Options->TrustFile, c.trustFile);
    EXPECT_FALSE(parsed.Options->Help);
  }
  // Help on its own is a full command line: no address or port is asked for.
  const auto help = ParseHostEntryArguments({"--help"});
  ASSERT_TRUE(help.Options) << help.Error;
  EXPECT_TRUE(help.Options->Help);
}

TEST(HostEntryOptionsTest, RefusesWhatWouldStoreNoUsableEntry) {
  struct Case {
    std::vector<std::string_view> arguments;
    const char* error;
  };
  // Each row has a single fault, so only one error can be meant. "--port=" has a value, the empty
  // one, and fails the range check, while "--port" as the last argument has none and fails earlier
  // with "needs a value".
  const Case cases[] = {
      {{"--port", "5000"}, "--address is required"},
      {{"--address", "127.0.0.1"}, "--port is required"},
      {{"--address", "", "--port", "5000"}, "--address needs a host name or address"},
      {{"--address", "127.0.0.1", "--port", "0"}, "--port needs a port from 1 to 65535"},
      {{"--address", "127.0.0.1", "--port", "65536"}, "--port needs a port from 1 to 65535"},
      {{"--address", "127.0.0.1", "--port", "50x"}, "--port needs a port from 1 to 65535"},
      {{"--address", "127.0.0.1", "--port="}, "--port needs a port from 1 to 65535"},
      {{"--address", "127.0.0.1", "--port", "5000", "--kind", "none"}, "--kind needs tcp, tls, ws or wss"},
      {{"--address", "127.0.0.1", "--port", "5000", "--kind", "TCP"}, "--kind needs tcp, tls, ws or wss"},
      {{"--address", "127.0.0.1", "--port", "5000", "--trust-file="}, "--trust-file needs a file"},
      {{"--address", "127.0.0.1", "--port"}, "--port needs a value"},
      {{"--address", "127.0.0.1", "--port", "5000", "--tls"}, "unknown argument --tls"},
      {{"--help=yes"}, "--help takes no value"},
  };
  for (const auto& c : cases) {
    const auto parsed = ParseHostEntryArguments(c.arguments);
    EXPECT_FALSE(parsed.Options) << c.error;
    EXPECT_EQ(parsed.Error, c.error);
  }
}

}  // namespace
}  // namespace tarvex::tools
