#include "transport/tls/openssl_test_server.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

extern char** environ;

namespace tarvex::transport {

OpenSslTestServer::OpenSslTestServer(const std::string& certificateFile, const std::string& keyFile,
                                     const std::vector<std::string>& extraArguments) {
  std::vector<std::string> arguments{"openssl",       "s_server", "-accept", "127.0.0.1:0", "-cert",
                                     certificateFile, "-key",     keyFile,   "-rev",        "-ign_eof"};
  arguments.insert(arguments.end(), extraArguments.begin(), extraArguments.end());
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  int outputPipe[2];
  if (pipe(outputPipe) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, outputPipe[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclose(&actions, outputPipe[0]);
  const int spawned = posix_spawnp(&pid_, "openssl", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(outputPipe[1]);
  output_ = outputPipe[0];
  if (spawned != 0) throw std::runtime_error("openssl could not be started");

  // The server names its port on its first line: "ACCEPT 127.0.0.1:PORT".
  std::string line;
  char c;
  while (read(output_, &c, 1) == 1) {
    if (c == '\n') {
      auto at = line.find("ACCEPT 127.0.0.1:");
      if (at != std::string::npos) {
        port_ = std::stoi(line.substr(at + 17));
        break;
      }
      line.clear();
    } else {
      line.push_back(c);
    }
  }
  if (port_ == 0) throw std::runtime_error("openssl s_server did not start: " + line);
  drain_ = std::thread([fd = output_] {
    char buffer[4096];
    while (read(fd, buffer, sizeof buffer) > 0) {
    }
  });
}

OpenSslTestServer::~OpenSslTestServer() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  if (drain_.joinable()) drain_.join();
  if (output_ >= 0) close(output_);
}

}  // namespace tarvex::transport
