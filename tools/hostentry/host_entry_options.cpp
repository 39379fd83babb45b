/*
 * Turns the program's arguments into one set of options or one error text, and builds the usage
 * text. The parser walks the arguments once from left to right and returns at the first one it
 * cannot accept, so a result holds either options or an error. Whether the required options were
 * given is checked after the walk, which lets them come in any order and lets a help request do
 * without them.
 */
#include "tools/hostentry/host_entry_options.h"

#include <algorithm>

#include "foundation/common/command_line_argument.h"
#include "settings/host_settings.h"

namespace tarvex::tools {
namespace {

bool KnownKind(std::string_view kind) {
  // The accepted names come from the settings type's own list, and the match is exact: "tcp" is
  // found, "TCP" is not.
  const auto& known = settings::HostSettings::KnownHosts;
  return std::find(known.begin(), known.end(), kind) != known.end();
}

}  // namespace

HostEntryArguments ParseHostEntryArguments(const std::vector<std::string_view>& arguments) {
  HostEntryOptions options;
  bool portGiven = false;
  auto fail = [](std::string error) { return HostEntryArguments{std::nullopt, std::move(error)}; };
  for (size_t i = 0; i < arguments.size(); ++i) {
    const auto argument = foundation::CommandLineArgument::Split(arguments[i]);
    const std::string_view name = argument.Name;
    const auto& inlineValue = argument.InlineValue;
    if (name == "--help" || name == "-h") {
      if (inlineValue) return fail("--help takes no value");
      options.Help = true;
      continue;
    }
    // Names are checked before a value is looked for, so a last argument such as "--tls" is
    // reported as unknown and not as lacking a value.
    if (name != "--address" && name != "--kind" && name != "--port" && name != "--trust-file") {
      return fail("unknown argument " + std::string(name));
    }
    // The index goes along because a separate value is the next argument: after "--port 80" the
    // loop has to go on past "80", or it would be refused as an unknown name.
    const auto taken = argument.TakeValue(arguments, i);
    if (!taken) return fail(std::string(name) + " needs a value");
    const std::string_view value = *taken;
    // An option given twice is no error; the later value overwrites the earlier one.
    if (name == "--address") {
      if (value.empty()) return fail("--address needs a host name or address");
      options.Address = value;
    } else if (name == "--kind") {
      if (!KnownKind(value)) return fail("--kind needs tcp, tls, ws or wss");
      options.Kind = value;
    } else if (name == "--port") {
      if (!foundation::ParseNumber<int32_t>(value, options.Port, 1, 65535)) return fail("--port needs a port from 1 to 65535");
      portGiven = true;
    } else {
      if (value.empty()) return fail("--trust-file needs a file");
      options.TrustFile = value;
    }
  }
  // Help excuses missing options but not wrong ones: "--help --port 0" has already failed in the
  // loop.
  if (options.Help) return HostEntryArguments{options, {}};
  if (options.Address.empty()) return fail("--address is required");
  if (!portGiven) return fail("--port is required");
  return HostEntryArguments{options, {}};
}

std::string HostEntryUsage(std::string_view program) {
  std::string text =
      "Usage: " + std::string(program) + " --address HOST --port N [--kind KIND] [--trust-file FILE]\n";
  text +=
      "Stores the host settings document in the app group's store, as the app saves it, with one entry: the\n"
      "endpoint the upload extension connects to when a broadcast starts. The stored document is replaced.\n"
      "\n"
      "  --address HOST      the host name or address to connect to\n"
      "  --port N            its port (1 to 65535)\n"
      "  --kind KIND         the connection kind: tcp (default), tls, ws or wss\n"
      "  --trust-file FILE   a PEM file of certificates the host programs trust besides the system's\n"
      "  --help              this text\n"
      "\n"
      "The app group's folder is $TARVEX_APP_GROUP_HOME, else $XDG_DATA_HOME, else ~/.local/share.\n"
      "Exit status: 0 when stored, 1 when storing failed, 2 for bad arguments.\n";
  return text;
}

}  // namespace tarvex::tools
