// Demo: runs the layers of the host stack that exist so far, in one process, and logs what happens to stderr.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "foundation/logging/log.h"
#include "foundation/logging/log_source.h"

namespace {

using namespace tarvex::foundation;

// Writes each line to stderr; the system-log layer replaces this once the platform layers are in.
class StderrSink final : public LogSink {
 public:
  void Error(std::string_view c, int32_t t, std::string_view f, LogArguments a) override {
    Write("ERROR", c, t, f, a);
  }
  void Debug(std::string_view c, int32_t t, std::string_view f, LogArguments a) override {
    Write("DEBUG", c, t, f, a);
  }
  void Info(std::string_view c, int32_t t, std::string_view f, LogArguments a) override {
    Write("INFO", c, t, f, a);
  }
  void Warning(std::string_view c, int32_t t, std::string_view f, LogArguments a) override {
    Write("WARN", c, t, f, a);
  }
  void Exception(std::string_view c, int32_t t, const std::exception& e) override {
    std::fprintf(stderr, "ERROR [%.*s:%d] %s\n", static_cast<int>(c.size()), c.data(), t, e.what());
  }

 private:
  static void Write(const char* level, std::string_view component, int32_t thread, std::string_view format,
                    LogArguments args) {
    const std::string text = FormatLogText(format, args);
    std::fprintf(stderr, "%s [%.*s:%d] %s\n", level, static_cast<int>(component.size()), component.data(),
                 thread, text.c_str());
  }
};

}  // namespace

int main() {
  Log::SetSink(std::make_shared<StderrSink>());
  Log::SetLevel(4);
  Log::SetCategoryMask(0x200000);

  static const LogComponent component("Tarvex.Demo");
  int owner = 0;
  LogSource log = LogSource::For(component, &owner);
  log.Info("host stack demo: logging at level {0} with category mask 0x{1:X}", Log::Level(),
           Log::CategoryMask());
  log.Trace(0x200000, "a category line that passes the mask");
  log.Trace(0x2000, "a category line outside the mask (not shown)");
  const std::vector<uint8_t> bytes = {0x00, 0x03, 0x07, 0x01, 0x00, 0xF9, 0x02, 0x42, 0x01};
  log.HexDump(0x200000, "sample record bytes", bytes, 0, -1);
  std::fflush(stderr);
  std::printf(
      "demo finished: the foundation logs through its sink; later layers join this demo as they land\n");
  return 0;
}
