// tarvex_upload_extension: the broadcast upload extension as a process. See ExtensionUsage for the
// command line; ExtensionProcess runs the broadcast.
#include <malloc.h>
#include <signal.h>
#include <sys/prctl.h>

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "extensions/upload/broadcast_controls.h"
#include "extensions/upload/broadcast_store.h"
#include "extensions/upload/clip_upload.h"
#include "extensions/upload/extension_environment.h"
#include "extensions/upload/extension_options.h"
#include "extensions/upload/extension_process.h"
#include "foundation/common/task_pool.h"
#include "foundation/platform/ios_environment.h"
#include "host/core/broadcast_process_record.h"
#include "host/core/host_exception.h"
#include "host/core/host_file_log.h"
#include "platform/compression/x264_compression_session.h"
#include "platform/framesource/file_frame_reader.h"
#include "platform/framesource/frame_server.h"
#include "platform/framesource/synthetic_pattern.h"
#include "platform/framesource/x11_screen_capture.h"
#include "server/host_process_startup.h"

namespace {

using namespace tarvex;
using extensions::ExtensionOptions;

constexpr std::string_view kFrameServerArgument = "--frame-server";
// The frame in the encoder and the newest one held for the next encode: each slot is a frame of the
// extension's memory. A frame to hand over while both are taken waits for the encode to finish (it would only
// replace the held one), so two are enough.
constexpr size_t kFrameSlots = 2;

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
// stay until the process ends. The host session of a broadcast runs over the latest.
std::vector<std::shared_ptr<extensions::ExtensionEnvironment>> broadcastEnvironments;

std::shared_ptr<extensions::BroadcastStore> PrepareBroadcastEnvironment() {
  auto environment = extensions::ExtensionEnvironment::Prepare();
  broadcastEnvironments.push_back(environment);
  return environment->Store();
}

}  // namespace

int main(int argc, char** argv) {
  // First, before any thread starts: every thread leaves these signals to the relay, and one that comes
  // during start-up waits for it instead of ending the process.
  extensions::SignalRelay::BlockSignals();
  // The extension's memory is counted and its asynchronous work is one host session's: two pool threads
  // serve it, and all threads share one allocator arena (an arena per thread kept about half a megabyte
  // of freed memory resident).
  mallopt(M_ARENA_MAX, 1);
  foundation::TaskPool::LimitThreads(2);

  // Started again as the platform's frame source: renders the frames in a process of its own, as the
  // system's screen capture does, and hands them over in shared memory.
  if (argc > 1 && std::string_view(argv[1]) == kFrameServerArgument) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlives the extension
    const std::vector<std::string_view> sourceArguments(argv + 2, argv + argc);
    const auto source = extensions::ParseExtensionArguments(sourceArguments);
    if (!source.Options) return 2;
    return platform::RunFrameServer(platform::FrameServerClient::kServerDescriptor,
                                    [&](std::unique_ptr<platform::FrameGenerator>& out) {
                                      return OpenGenerator(*source.Options, out);
                                    });
  }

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

  // The extension's log files go beside the app's, where the app sizes, clears and shares them.
  host::HostFileLog::Install();
  foundation::IosEnvironment environment;
  try {
    server::HostProcessStartup::Start(environment, true);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "start-up failed: %s\n", error.what());
    return 1;
  }

  // A recorded clip in place of the platform's clip callback: after start-up, which installs the trust store
  // that the upload's server must pass.
  if (!options.ClipFile.empty()) {
    const auto result = extensions::RunClipUpload(options.ClipFile, options.SetupInfoFile);
    std::puts(result.Line.c_str());
    return result.ExitStatus;
  }

  // Before the broadcast, which writes to it; closed after it.
  std::unique_ptr<FILE, int (*)(FILE*)> frameTimes(nullptr, &std::fclose);
  if (!options.FrameTimesFile.empty()) {
    frameTimes.reset(std::fopen(options.FrameTimesFile.c_str(), "w"));
    if (!frameTimes) {
      std::fprintf(stderr, "the frame times file cannot be created: %s\n", options.FrameTimesFile.c_str());
      return 1;
    }
  }

  std::unique_ptr<platform::FrameServerClient> frameServer;
  {
    std::vector<std::string> serverArguments{argv[0], std::string(kFrameServerArgument)};
    serverArguments.insert(serverArguments.end(), argv + 1, argv + argc);
    if (const int32_t status =
            platform::FrameServerClient::Spawn("/proc/self/exe", serverArguments, kFrameSlots, frameServer);
        status != 0) {
      std::fprintf(stderr, "the frame source cannot be opened (status %d)\n", status);
      return 1;
    }
  }
  std::unique_ptr<platform::FrameGenerator> generator = std::move(frameServer);

  extensions::ExtensionProcess::Hooks hooks;
  hooks.PrepareEnvironment = PrepareBroadcastEnvironment;
  hooks.EnvironmentStopped = [] {};
  hooks.CreateHostSession = [](extensions::SampleHandler& handler) -> std::shared_ptr<extensions::BroadcastHostSession> {
    if (broadcastEnvironments.empty()) throw host::HostException("No broadcast environment is prepared.");
    return broadcastEnvironments.back()->CreateHostSession(handler);
  };
  hooks.Compression = &platform::X264CompressionSession::Create;
  if (frameTimes) {
    hooks.FrameSent = [file = frameTimes.get()](const extensions::SampleHandler::SentFrame& frame) {
      std::fprintf(file, "%lld %lld %lld\n", static_cast<long long>(frame.Number),
                   static_cast<long long>(frame.ReceivedNs), static_cast<long long>(frame.PresentationTime.In(1000)));
    };
  }
  extensions::ExtensionProcess process(options, std::move(generator), std::move(hooks));

  const extensions::BroadcastCommands commands{[&] { process.RequestFinish(); }, [&] { process.RequestPause(); },
                                               [&] { process.RequestResume(); }};
  extensions::SignalRelay signals(commands);
  std::unique_ptr<extensions::ControlLineReader> control;
  if (options.ControlFd >= 0) control = std::make_unique<extensions::ControlLineReader>(options.ControlFd, commands);

  // The app finds the broadcast to stop by this record, also when another instance of the app started it.
  const auto store = foundation::IosEnvironment::AppGroupStore();
  if (store) host::BroadcastProcessRecord::Publish(*store);
  const int status = process.Run();
  if (store) host::BroadcastProcessRecord::Withdraw(*store);
  control.reset();
  return status;
}
