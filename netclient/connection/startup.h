#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace tarvex::foundation {
class IosEnvironment;
}
namespace tarvex::platform {
class TrustStore;
}

namespace tarvex::netclient {

class KeyedActionTable;

// The start-up of a process that runs the host stack, in two steps. The process step installs the
// platform facts and registers every transport; the environment step prepares the configuration store and
// the log, reads the installation identity and installs the process trust store. The host program, the test
// peer and the demo run both at once (Start); the app runs only the environment step, once.
class Startup {
 public:
  // The configuration key naming the PEM file of extra certificates the user trusts. Unset or empty: the
  // system anchors only.
  static constexpr std::string_view kTrustFileKey = "Trust.UserAnchorsFile";

  // What the environment step read.
  struct Identity {
    std::string Guid;
    std::string Number;
  };

  // Sets OpenSSL up, installs IosPlatformInfo and registers every transport on KeyedActionTable::Instance().
  // Runs once per process: later calls do nothing, since the table refuses a second registration of a kind.
  // Call it before anything uses the task pool, so that OpenSSL's exit clean-up follows the pool's end.
  static void StartProcess();
  // The same registration on a table of the caller's (every call registers; a table takes each kind once).
  static void RegisterTransports(KeyedActionTable& table);

  // Initializes the environment (which loads the log settings), reads the installation identity (creating
  // it when none is stored) and installs the trust store that LoadTrustStore builds as the process default.
  // Throws when the store cannot be opened or the configured trust file cannot be used; the default trust
  // store is left as it was then.
  static Identity StartEnvironment(foundation::IosEnvironment& environment, bool firstLogSet);

  // Both steps, the process step first.
  static Identity Start(foundation::IosEnvironment& environment, bool firstLogSet);

  // The trust store the configuration asks for: system anchors plus the file under kTrustFileKey when one
  // is named. Throws std::runtime_error naming the key and the file when that file cannot be read or holds
  // no certificate: a configured trust that silently vanished would only show later as refused peers.
  static std::shared_ptr<const platform::TrustStore> LoadTrustStore();
};

}  // namespace tarvex::netclient
