// Feeds arbitrary bytes to the HTTP request head reader as the server role meets them, holding it to the
// head invariants (same outcome for every read split, limits never exceeded) and checking that an accepted
// request line splits at its separators.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include "fuzz/http_head_invariants.h"

using namespace tarvex::transport;
using tarvex::foundation::MemoryByteStream;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  CheckHeadInvariants(bytes);
  MemoryByteStream source(bytes);
  try {
    HttpRequestHead head = AwaitableRunner::Run(HttpHead::ParseRequest(source));
    // The line splits at its separators: neither of the first two parts may hold one.
    for (const auto* part : {&head.Method, &head.Target}) {
      if (part->find_first_of(std::string_view(" \t\v\f\0", 5)) != std::string::npos) std::abort();
    }
  } catch (const std::exception&) {
  }
  return 0;
}
