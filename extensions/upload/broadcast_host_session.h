#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tarvex::extensions {

// The identifying values of the host entry a host session connects to, as the status shows them.
struct SelectedHostInfo {
  std::string Text1;
  std::string Host;
  int32_t Port = 0;
};

// What the broadcast controller asks of the host session it starts. The session reports back by calling
// the controller's host-session entry points (SampleHandler::OnHostStateChanged and the others).
class BroadcastHostSession {
 public:
  virtual ~BroadcastHostSession() = default;

  virtual void Start(int32_t mode, int32_t flags) = 0;
  // Closes an attached viewer and then shuts the session down; the end is reported as Closed, then Stopped.
  virtual void Disconnect() = 0;
  // The entry Start selected; none before Start or when it selected none.
  virtual std::optional<SelectedHostInfo> SelectedHost() const = 0;
};

}  // namespace tarvex::extensions
