#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvex::tools {

// What the test peer is asked to do, from its command line.
struct TestPeerOptions {
  int32_t Port = 2303;  // 0: any free port (printed once listening)
  bool Tls = false;
  // Given together, or neither: then a certificate for 127.0.0.1 is made at start.
  std::string CertificateFile;
  std::string KeyFile;
  // Where the made (or given) certificate is written for the host's trust file; empty: nowhere.
  std::string AnchorsOut;
  // The account the server side accepts on channel 16; empty, as a connect through the controller carries none.
  std::string User;
  std::string Domain;
  std::string Password;
  // After the greeting, this many bytes of PeerPattern go to the host on the same stream (0: the greeting only).
  uint64_t SendBytes = 0;
  // The data channel's reader takes 16 KiB every 10 ms, as a slow viewer does: what the host sends backs up
  // into its own buffers.
  bool SlowReader = false;
  // Run a message session on each connection's data channels instead of the greeting: the host's session
  // server and its hub talk to the far side that way.
  bool Messages = false;
  // The session-started report (remote call 14) once the host's session is up: after this delay, or never.
  uint32_t ReportDelayMs = 0;
  bool Report = true;
  // End the connection once the report was answered; before that, tell the host the session is no longer
  // active (remote call 20), so that it does not connect again.
  bool DropAfterReport = false;
  // The first this many connections end once their message session is up, before the report (0: none).
  int32_t DropBeforeReport = 0;
  bool EndInactive = false;
  // After the report, ask the host for an extra connection of this kind (remote call 13); empty: none.
  std::string RequestKind;
  // The version the peer announces on a viewer connection (one the host opened for pair B's kinds).
  int32_t ViewerVersion = 3;
  // Where the viewer writes the video it receives as an H.264 Annex B stream; empty: nowhere.
  std::string AnnexBPath;
  // The viewer adds to each record's line the CLOCK_MONOTONIC time at which the record's last byte was read.
  bool ReadTimes = false;
  // Once the extra connection was answered, ask the host to close it (remote call 3).
  bool CloseRequest = false;
  // Only the first this many connections are answered; later ones are accepted and held open without a word
  // (-1: every connection is answered).
  int32_t AnswerLimit = -1;
  bool Help = false;
};

struct TestPeerArguments {
  std::optional<TestPeerOptions> Options;  // none: Error says why
  std::string Error;
};

// Reads the arguments after the program name. "--name value" and "--name=value" are both taken.
TestPeerArguments ParseTestPeerArguments(const std::vector<std::string_view>& arguments);

// The --help text.
std::string TestPeerUsage(std::string_view program);

}  // namespace tarvex::tools
