// Stands in for the extension executable in the launcher's tests: writes its arguments, one a line, to the
// file named by TARVEX_LAUNCHER_PEER_OUT, then "started"; on SIGTERM appends "terminated" and exits.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace {
volatile sig_atomic_t terminated = 0;
void OnTerm(int) { terminated = 1; }
}  // namespace

int main(int argc, char** argv) {
  const char* out = std::getenv("TARVEX_LAUNCHER_PEER_OUT");
  if (!out) return 2;
  struct sigaction action {};
  action.sa_handler = OnTerm;
  sigaction(SIGTERM, &action, nullptr);
  FILE* file = std::fopen(out, "a");
  if (!file) return 3;
  for (int i = 0; i < argc; ++i) std::fprintf(file, "%s\n", argv[i]);
  std::fprintf(file, "started\n");
  std::fflush(file);
  for (int i = 0; i < 3000 && !terminated; ++i) usleep(10'000);
  std::fprintf(file, terminated ? "terminated\n" : "timed out\n");
  std::fclose(file);
  return 0;
}
