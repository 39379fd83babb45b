// tarvex_host_entry: stores the host settings document with one entry, as the app saves it. See
// HostEntryUsage for the command line.
#include <cstdio>
#include <exception>
#include <string_view>
#include <vector>

#include "foundation/platform/ios_environment.h"
#include "netclient/connection/startup.h"
#include "tools/hostentry/host_entry_options.h"
#include "tools/hostentry/host_entry_store.h"

int main(int argc, char** argv) {
  using namespace tarvex;
  const std::vector<std::string_view> arguments(argv + 1, argv + argc);
  const auto parsed = tools::ParseHostEntryArguments(arguments);
  if (!parsed.Options) {
    std::fprintf(stderr, "%s\n%s", parsed.Error.c_str(), tools::HostEntryUsage(argv[0]).c_str());
    return 2;
  }
  const tools::HostEntryOptions& options = *parsed.Options;
  if (options.Help) {
    std::fputs(tools::HostEntryUsage(argv[0]).c_str(), stdout);
    return 0;
  }
  try {
    // The process step only: the environment step would also load the trust file this may be about to change.
    netclient::Startup::StartProcess();
    foundation::IosEnvironment environment;
    environment.Initialize(false);
    tools::StoreHostEntry(options);
    std::printf("stored host entry %s %s port %d in %s\n", options.Kind.c_str(), options.Address.c_str(),
                options.Port, environment.StorageFolder().parent_path().string().c_str());
  } catch (const std::exception& error) {
    std::fprintf(stderr, "storing the host entry failed: %s\n", error.what());
    return 1;
  }
  return 0;
}
