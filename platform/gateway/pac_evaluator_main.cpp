// tarvex-pac-eval URL HOST: evaluates the configuration script given on standard input for the URL and writes
// the script's answer to standard output. Run by ConfigurationScriptEvaluator in a child process of its own:
// the script is code from the network, so this process limits itself before it reads a byte of it.
// Exit status: 0 answered, 2 usage, 3 the script does not parse, 4 no answer, 5 script too large, 6 engine.
#include <pacparser.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TARVEX_CLANG_ASAN 1
#endif
#endif

namespace {

constexpr size_t kMaxScriptBytes = 1 << 20;

void Limit(int resource, rlim_t value) {
  const rlimit limit{value, value};
  ::setrlimit(resource, &limit);
}

void Confine() {
  // Only the three standard descriptors stay open, whatever the parent leaked.
  ::close_range(3, ~0U, 0);
  ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
  ::prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
  Limit(RLIMIT_CORE, 0);
  Limit(RLIMIT_FSIZE, 0);
  Limit(RLIMIT_NPROC, 0);
  // A backstop only: the parent kills this process at its own, shorter time limit.
  Limit(RLIMIT_CPU, 30);
  // The address-space cap would break the shadow memory of sanitizer builds.
#if !defined(__SANITIZE_ADDRESS__) && !defined(TARVEX_CLANG_ASAN)
  Limit(RLIMIT_AS, rlim_t{1} << 30);
#endif
}

int Silent(const char*, va_list) {
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Confine();
  if (argc != 3) return 2;
  std::string script;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(0, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) return 6;
    script.append(buffer, static_cast<size_t>(n));
    if (script.size() > kMaxScriptBytes) return 5;
  }
  if (script.find('\0') != std::string::npos) return 3;

  // Every exit from here on skips the engine's teardown (and a leak checker's report of it): nothing of the
  // engine outlives this process.
  pacparser_set_error_printer(Silent);
  if (!pacparser_init()) std::_Exit(6);
  if (!pacparser_parse_pac_string(script.c_str())) std::_Exit(3);
  const char* answer = pacparser_find_proxy(argv[1], argv[2]);
  if (answer == nullptr) std::_Exit(4);
  const size_t length = std::strlen(answer);
  size_t written = 0;
  while (written < length) {
    const ssize_t n = ::write(1, answer + written, length - written);
    if (n <= 0) std::_Exit(6);
    written += static_cast<size_t>(n);
  }
  std::_Exit(0);
}
