// Test support: runs this test binary again under a namespace-making wrapper (`unshare ...`), with a gtest
// filter that selects the child test and an environment variable that tells the child it is inside.
#pragma once

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace tarvex::transport {

// The child's exit status, or -1 when it could not be started or did not exit normally.
inline int RunSelfInNamespace(std::vector<std::string> wrapper, const std::string& childFilter,
                              const std::string& childVariable) {
  char self[4096];
  const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) return -1;
  std::vector<std::string> arguments = std::move(wrapper);
  arguments.emplace_back(self, static_cast<size_t>(length));
  arguments.push_back("--gtest_filter=" + childFilter);
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  std::vector<std::string> environment{childVariable + "=1"};
  for (char** entry = environ; *entry; ++entry) environment.emplace_back(*entry);
  std::vector<char*> envp;
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

}  // namespace tarvex::transport
