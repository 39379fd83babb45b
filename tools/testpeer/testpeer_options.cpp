/*
 * Turns the test peer's command line into an options structure or a single error message, and
 * holds the help text. Parsing goes argument by argument: switches are stored at once, while the
 * other options first take a value, which is kept as text or checked against a number range. Only
 * after the whole line is read are the combinations checked, so the order of the options does not
 * matter. The first problem found ends the parse, and its message is returned in place of the
 * options.
 */
#include "tools/testpeer/testpeer_options.h"


#include "foundation/common/command_line_argument.h"

namespace tarvex::tools {
namespace {

// At most a gibibyte: the peer compresses what it sends in memory.
constexpr uint64_t kMaxSendBytes = uint64_t{1} << 30;

// At most ten minutes.
constexpr uint32_t kMaxReportDelayMs = 600000;

}  // namespace

// Element 0 is parsed like the others, so the caller must leave out the program name or it is
// refused as unknown.
TestPeerArguments ParseTestPeerArguments(const std::vector<std::string_view>& arguments) {
  TestPeerOptions options;
  bool viewerVersionGiven = false;
  // A failure carries no options and a message; the success return at the end carries the options
  // and an empty message.
  auto fail = [](std::string error) { return TestPeerArguments{std::nullopt, std::move(error)}; };
  for (size_t i = 0; i < arguments.size(); ++i) {
    const auto argument = foundation::CommandLineArgument::Split(arguments[i]);
    const std::string_view name = argument.Name;
    const auto& inlineValue = argument.InlineValue;
    // Help does not end the parse: a later unknown argument or a forbidden combination still makes
    // the whole line fail.
    if (name == "--help" || name == "-h") {
      if (inlineValue) return fail("--help takes no value");
      options.Help = true;
      continue;
    }
    if (name == "--tls") {
      if (inlineValue) return fail("--tls takes no value");
      options.Tls = true;
      continue;
    }
    // Switches share one path: flag points at the field and flagValue is what goes in. Only
    // --no-report stores false, because it clears Report where the others set their field.
    bool* flag = nullptr;
    bool flagValue = true;
    if (name == "--messages") flag = &options.Messages;
    else if (name == "--no-report") flag = &options.Report, flagValue = false;
    else if (name == "--drop-after-report") flag = &options.DropAfterReport;
    else if (name == "--end-inactive") flag = &options.EndInactive;
    else if (name == "--close-request") flag = &options.CloseRequest;
    else if (name == "--read-times") flag = &options.ReadTimes;
    else if (name == "--slow-reader") flag = &options.SlowReader;
    if (flag) {
      if (inlineValue) return fail(std::string(name) + " takes no value");
      *flag = flagValue;
      continue;
    }
    // Stays null for the number options, which the last condition of this chain lets through by
    // name. A new number option needs its name there and its own branch further down; with the
    // name alone, its value would be stored as the port.
    std::string* target = nullptr;
    if (name == "--certificate") target = &options.CertificateFile;
    else if (name == "--key") target = &options.KeyFile;
    else if (name == "--anchors-out") target = &options.AnchorsOut;
    else if (name == "--user") target = &options.User;
    else if (name == "--domain") target = &options.Domain;
    else if (name == "--password") target = &options.Password;
    else if (name == "--request") target = &options.RequestKind;
    else if (name == "--annexb") target = &options.AnnexBPath;
    else if (name != "--port" && name != "--send-bytes" && name != "--report-delay" &&
             name != "--answer-limit" && name != "--viewer-version" && name != "--drop-before-report") {
      return fail("unknown argument: " + std::string(name));
    }

    // Comes after the name check, so a misspelt option is reported as unknown and not as lacking a
    // value.
    const auto taken = argument.TakeValue(arguments, i);
    if (!taken) return fail(std::string(name) + " needs a value");
    const std::string_view value = *taken;
    if (target) {
      // Only the account's three fields may be empty. For the files and the request kind, the
      // checks after the loop read an empty string as "not given", so an empty --request would
      // otherwise pass for none at all.
      if (value.empty() && target != &options.User && target != &options.Domain && target != &options.Password) {
        return fail(std::string(name) + " needs a value");
      }
      *target = std::string(value);
    } else if (name == "--send-bytes") {
      // The message spells out the limit, 1 << 30 = 1073741824, so it has to change together with
      // kMaxSendBytes. The same holds for --report-delay and its 600000.
      if (!foundation::ParseNumber<uint64_t>(value, options.SendBytes, 0, kMaxSendBytes)) {
        return fail("--send-bytes needs a number from 0 to 1073741824, not \"" + std::string(value) + "\"");
      }
    } else if (name == "--report-delay") {
      if (!foundation::ParseNumber<uint32_t>(value, options.ReportDelayMs, 0, kMaxReportDelayMs)) {
        return fail("--report-delay needs a number of milliseconds from 0 to 600000, not \"" + std::string(value) + "\"");
      }
    } else if (name == "--answer-limit") {
      if (!foundation::ParseNumber<int32_t>(value, options.AnswerLimit, 0, 65535)) {
        return fail("--answer-limit needs a number from 0 to 65535, not \"" + std::string(value) + "\"");
      }
    } else if (name == "--drop-before-report") {
      if (!foundation::ParseNumber<int32_t>(value, options.DropBeforeReport, 0, 65535)) {
        return fail("--drop-before-report needs a number from 0 to 65535, not \"" + std::string(value) + "\"");
      }
    } else if (name == "--viewer-version") {
      if (!foundation::ParseNumber<int32_t>(value, options.ViewerVersion, 0, 65535)) {
        return fail("--viewer-version needs a number from 0 to 65535, not \"" + std::string(value) + "\"");
      }
      // Remembered apart from the number, since the value alone cannot tell a version typed on the
      // command line from the default.
      viewerVersionGiven = true;
    } else if (!foundation::ParseNumber<int32_t>(value, options.Port, 0, 65535)) {
      // This last branch tests no name: --port is the only one the chain above leaves for it.
      return fail("--port needs a number from 0 to 65535, not \"" + std::string(value) + "\"");
    }
  }
  // The two emptiness tests differ exactly when one file is given without the other.
  if (options.CertificateFile.empty() != options.KeyFile.empty()) {
    return fail("--certificate and --key go together");
  }
  // KeyFile needs no test here: after the pair check, a key is present only together with a
  // certificate.
  if (!options.Tls && (!options.CertificateFile.empty() || !options.AnchorsOut.empty())) {
    return fail("--certificate, --key and --anchors-out need --tls");
  }
  // An option counts as used when its field differs from the default tested here, so
  // --report-delay 0 passes without --messages while --report-delay 5 does not. --close-request is
  // absent because it needs --request, which is in the list.
  const bool reportOption = options.ReportDelayMs != 0 || !options.Report || options.DropAfterReport ||
                            options.EndInactive || !options.RequestKind.empty() || options.DropBeforeReport != 0;
  if (reportOption && !options.Messages) {
    return fail(
        "--report-delay, --no-report, --drop-after-report, --drop-before-report, --end-inactive and --request need "
        "--messages");
  }
  // --end-inactive is not listed, yet it cannot get past --no-report either: alone it fails below
  // for want of --drop-after-report, and with that option it fails here.
  if (!options.Report && (options.ReportDelayMs != 0 || options.DropAfterReport || !options.RequestKind.empty() ||
                          options.DropBeforeReport != 0)) {
    return fail(
        "--no-report leaves out the report that --report-delay, --drop-after-report, --drop-before-report and "
        "--request follow");
  }
  // This check and the next two ask only for --request; --messages is then certain, because a
  // request without it was refused above.
  if (viewerVersionGiven && options.RequestKind.empty()) {
    return fail("--viewer-version needs --request: only a requested connection has a viewer");
  }
  if (!options.AnnexBPath.empty() && options.RequestKind.empty()) {
    return fail("--annexb needs --request: only a requested connection has a viewer");
  }
  if (options.ReadTimes && options.RequestKind.empty()) {
    return fail("--read-times needs --request: only a requested connection has a viewer");
  }
  // PeerMessageSession::Run reaches call 20 only past its DropAfterReport test, so without that
  // option nothing would be reported.
  if (options.EndInactive && !options.DropAfterReport) return fail("--end-inactive needs --drop-after-report");
  // Run makes call 3 only inside the branch for a non-empty request kind.
  if (options.CloseRequest && options.RequestKind.empty()) return fail("--close-request needs --request");
  if (options.Messages && options.SendBytes != 0) return fail("--send-bytes goes with the greeting, not --messages");
  if (options.Messages && options.SlowReader) return fail("--slow-reader goes with the greeting, not --messages");
  return {options, {}};
}

// The defaults and ranges in this text are written by hand and not taken from the options or the
// parser, so a change there has to be repeated here.
std::string TestPeerUsage(std::string_view program) {
  return "Usage: " + std::string(program) +
         " [options]\n"
         "Plays the far side of a session (server and viewer) on 127.0.0.1: answers the host's channel login and\n"
         "role, greets it on the session's data stream and prints what it receives.\n"
         "\n"
         "  --port N             port to listen on (default 2303; 0: any free port, printed at start)\n"
         "  --tls                secure each connection with TLS in the server role\n"
         "  --certificate FILE   the TLS certificate chain (PEM), with --key\n"
         "  --key FILE           its private key (PEM); without both, a certificate for 127.0.0.1 is made\n"
         "  --anchors-out FILE   write the certificate there, for the host's trust file\n"
         "  --user NAME          the account the server side accepts (default: the empty one)\n"
         "  --domain NAME        its domain (default empty)\n"
         "  --password TEXT      its password (default empty)\n"
         "  --send-bytes N       after the greeting, send N bytes of a fixed pattern to the host and print\n"
         "                       their digest (default 0)\n"
         "  --slow-reader        read what the host sends 16 KiB every 10 ms\n"
         "  --messages           run a message session on the data channels of each connection instead of the\n"
         "                       greeting (the host's session server talks this way); once the host's session\n"
         "                       in the service role (its session server's) is up, report it started (remote\n"
         "                       call 14); the calls below are made on that session alone\n"
         "  --report-delay MS    wait MS milliseconds before that report (default 0)\n"
         "  --no-report          never make that report\n"
         "  --drop-after-report  end the connection once the report was answered\n"
         "  --drop-before-report N  end each of the first N connections once its message session is up, before\n"
         "                       the report (after --report-delay)\n"
         "  --end-inactive       before ending it, report the session no longer active (remote call 20), so the\n"
         "                       host does not connect again\n"
         "  --request KIND       after the report, ask the host for an extra connection of that kind (remote\n"
         "                       call 13) and print the answer\n"
         "  --viewer-version N   on a connection the host opens for a viewer (the kinds of pair B), answer the\n"
         "                       host's version notice with version N (default 3); the viewer then prints each\n"
         "                       record of the host's data stream\n"
         "  --annexb FILE        the viewer writes the video it receives to FILE as an H.264 Annex B stream\n"
         "                       (the parameter sets and each frame's data, in order) and prints the frames, key\n"
         "                       frames and timestamps received when its stream ends\n"
         "  --read-times         the viewer adds to each record's line the CLOCK_MONOTONIC time at which the\n"
         "                       record's last byte was read (\", read at N ns\")\n"
         "  --close-request      then ask the host to close that connection again (remote call 3)\n"
         "  --answer-limit N     answer only the first N connections; later ones are accepted and held open\n"
         "                       without a word (default: answer every connection)\n"
         "  --help               show this text\n"
         "\n"
         "Stops cleanly on Ctrl-C (or SIGTERM).\n";
}

}  // namespace tarvex::tools
