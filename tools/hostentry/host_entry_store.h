#pragma once

#include "tools/hostentry/host_entry_options.h"

namespace tarvex::tools {

// Writes the host settings document with the one entry of `options` to the app group's store through the
// app's own writer (the shared store in the app's mode, over the process-wide settings controller), so the
// extension reads it exactly as it reads what the app saved. The stored document is replaced; a trust file is
// named under the user trust-file key. Needs an initialised environment (its app group store) and runs once
// per process: the shared store it makes stays for the process. Throws what the stores throw.
void StoreHostEntry(const HostEntryOptions& options);

}  // namespace tarvex::tools
