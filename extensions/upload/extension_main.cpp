// tarvex_upload_extension: the broadcast upload extension as a process. See ExtensionUsage for the
// command line; ExtensionProcess runs the broadcast.
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "extensions/upload/broadcast_store.h"
#include "extensions/upload/extension_options.h"
#include "extensions/upload/extension_process.h"
#include "foundation/platform/ios_environment.h"
#include "host/core/host_exception.h"
#include "host/core/host_session.h"
#include "netclient/connection/startup.h"
#include "platform/compression/x264_compression_session.h"
#include "platform/framesource/file_frame_reader.h"
#include "platform/framesource/synthetic_pattern.h"
#include "platform/framesource/x11_screen_capture.h"

namespace {

using namespace tarvex;
using extensions::ExtensionOptions;

int32_t OpenGenerator(const ExtensionOptions& options, std::unique_ptr<platform::FrameGenerator>& out) {
  switch (options.FrameSource) {
    case ExtensionOptions::Source::kSynthetic:
      out = std::make_unique<platform::SyntheticPattern>(options.Width, options.Height, options.Seed, options.Still);
      return 0;
    case ExtensionOptions::Source::kY4m: {
      std::unique_ptr<platform::FileFrameReader> reader;
      const int32_t status = platform::FileFrameReader::Open(options.Y4mFile, platform::FrameFileFormat::kY4m, 0,
                                                             0, options.Loop, reader);
      out = std::move(reader);
      return status;
    }
    case ExtensionOptions::Source::kX11: {
      std::unique_ptr<platform::X11ScreenCapture> capture;
      const int32_t status = platform::X11ScreenCapture::Open(options.Display, capture);
      out = std::move(capture);
      return status;
    }
  }
  return -1;
}

// Every broadcast prepares an environment of its own for the extension, as the platform starts one; they
// stay until the process ends.
std::vector<std::unique_ptr<foundation::IosEnvironment>> broadcastEnvironments;

std::shared_ptr<extensions::BroadcastStore> PrepareBroadcastEnvironment() {
  auto environment = std::make_unique<foundation::IosEnvironment>();
  environment->Initialize(true);
  host::HostSession::Initialize(foundation::IosEnvironment::AppGroupStore(), 2, 7, 0, true);
  broadcastEnvironments.push_back(std::move(environment));
  return std::make_shared<extensions::SharedStoreBroadcastStore>(host::HostSession::SharedStore());
}

// Reads control lines until `stop` is set: finish, pause, resume.
void ReadControl(int fd, extensions::ExtensionProcess& process, const std::atomic<bool>& stop) {
  std::string line;
  while (!stop.load()) {
    pollfd entry{fd, POLLIN, 0};
    if (poll(&entry, 1, 100) <= 0) continue;
    char buffer[256];
    const ssize_t count = read(fd, buffer, sizeof buffer);
    if (count <= 0) return;  // closed: no more control
    for (ssize_t i = 0; i < count; ++i) {
      if (buffer[i] != '\n') {
        if (line.size() < 64) line.push_back(buffer[i]);
        continue;
      }
      if (line == "finish") process.RequestFinish();
      else if (line == "pause") process.RequestPause();
      else if (line == "resume") process.RequestResume();
      else std::fprintf(stderr, "unknown control line ignored\n");
      line.clear();
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string_view> arguments(argv + 1, argv + argc);
  const auto parsed = extensions::ParseExtensionArguments(arguments);
  if (!parsed.Options) {
    std::fprintf(stderr, "%s\n%s", parsed.Error.c_str(), extensions::ExtensionUsage(argv[0]).c_str());
    return 2;
  }
  const ExtensionOptions& options = *parsed.Options;
  if (options.Help) {
    std::fputs(extensions::ExtensionUsage(argv[0]).c_str(), stdout);
    return 0;
  }

  // The signals are taken by one thread through sigwait, so every thread started from here on blocks them.
  sigset_t signals;
  sigemptyset(&signals);
  for (int signal : {SIGTERM, SIGINT, SIGTSTP, SIGCONT, SIGUSR2}) sigaddset(&signals, signal);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  foundation::IosEnvironment environment;
  try {
    netclient::Startup::Start(environment, true);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "start-up failed: %s\n", error.what());
    return 1;
  }

  std::unique_ptr<platform::FrameGenerator> generator;
  if (const int32_t status = OpenGenerator(options, generator); status != 0 || !generator) {
    std::fprintf(stderr, "the frame source cannot be opened (status %d)\n", status);
    return 1;
  }

  extensions::ExtensionProcess::Hooks hooks;
  hooks.PrepareEnvironment = PrepareBroadcastEnvironment;
  hooks.EnvironmentStopped = [] {};
  hooks.CreateHostSession = [](extensions::SampleHandler&) -> std::shared_ptr<extensions::BroadcastHostSession> {
    throw host::HostException("No host session can be made by this program.");
  };
  hooks.Compression = &platform::X264CompressionSession::Create;
  extensions::ExtensionProcess process(options, std::move(generator), std::move(hooks));

  std::thread signalThread([&] {
    for (;;) {
      int signal = 0;
      if (sigwait(&signals, &signal) != 0) continue;
      if (signal == SIGUSR2) return;  // the process is done
      if (signal == SIGTERM || signal == SIGINT) process.RequestFinish();
      else if (signal == SIGTSTP) process.RequestPause();
      else if (signal == SIGCONT) process.RequestResume();
    }
  });
  std::atomic<bool> stopControl{false};
  std::thread controlThread;
  if (options.ControlFd >= 0) {
    controlThread = std::thread([&] { ReadControl(options.ControlFd, process, stopControl); });
  }

  const int status = process.Run();

  stopControl = true;
  if (controlThread.joinable()) controlThread.join();
  pthread_kill(signalThread.native_handle(), SIGUSR2);
  signalThread.join();
  return status;
}
