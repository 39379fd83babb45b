/*
 * Connects the clipboard's providers, call handler, platform and connection listener, and keeps
 * accepted sessions alive. RegisterProviders with a platform comes before Start, because Start
 * asks that platform for its listen parameters. A change reported by the platform, or a secondary
 * event of the listener, starts a broadcast over the channel registry on the task pool. Accepted
 * sessions stay in a list until Stop detaches them or a later acceptance finds them stopping. One
 * reentrant lock guards this state.
 */
#include "messaging/clipboard/clipboard_service.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <exception>

#include "foundation/common/task_pool.h"
#include "foundation/logging/log_level.h"
#include "foundation/logging/not_supported_error.h"
#include "foundation/shared/reentrant_lock_guard.h"
#include "messaging/clipboard/clipboard_channel.h"
#include "messaging/clipboard/clipboard_listener.h"
#include "messaging/clipboard/clipboard_log.h"
#include "messaging/clipboard/clipboard_platform.h"
#include "messaging/clipboard/clipboard_providers.h"
#include "messaging/clipboard/clipboard_request_handler.h"
#include "messaging/server/message_ids.h"

namespace tarvex::messaging {

using foundation::ReentrantLockGuard;

namespace {
constexpr foundation::LogCategory kListenerCategory = 0x100000;

// Built on first use, so it does not depend on the order in which static objects of different
// source files are initialised.
const foundation::LogSource& ServiceLog() {
  static const foundation::LogSource kLog(ClipboardLog::Component(), "ClipboardService");
  return kLog;
}
}  // namespace

std::shared_ptr<MessageServer> ClipboardListener::CreateSession() {
  return std::make_shared<ClipboardChannel>(std::nullopt, service_);
}

ClipboardService::ClipboardService() = default;

// Stop runs first, while all members still exist. The platform is shared and may outlive the
// service, and its callback captures this, so the subscription has to end here.
ClipboardService::~ClipboardService() {
  Stop();
  ReentrantLockGuard guard(lock_, true);
  if (platform_) platform_->Changed.Unsubscribe(changedToken_);
}

ClipboardService& ClipboardService::Instance() {
  // A function-local static: C++ guarantees one construction even when two threads ask first at once.
  static ClipboardService instance;
  return instance;
}

// Returns a shared copy, so a caller can go on using the platform without the lock even if
// RegisterProviders replaces it meanwhile.
std::shared_ptr<IClipboardPlatform> ClipboardService::Platform() const {
  ReentrantLockGuard guard(lock_, true);
  return platform_;
}

void ClipboardService::RegisterProviders(std::shared_ptr<IClipboardPlatform> platform) {
  {
    ReentrantLockGuard guard(lock_, true);
    // The token belongs to the old platform, so it is given back before both are overwritten.
    // Otherwise the old platform would go on starting broadcasts.
    if (platform_) platform_->Changed.Unsubscribe(changedToken_);
    platform_ = std::move(platform);
    if (platform_) changedToken_ = platform_->Changed.Subscribe([this] { OnBroadcast(); });
  }
  RegisterProvidersAndHandler();
}

void ClipboardService::RegisterProviders() { RegisterProvidersAndHandler(); }

void ClipboardService::RegisterProvidersAndHandler() {
  ClipboardFormatProvider::Register(*registry_);
  ClipboardDataProvider::Register(*registry_);
  ClipboardObjectProvider::Register(*registry_);
  callHandlers_->Set(service_group::kCalls, std::make_shared<ClipboardRequestHandler>());
}

void ClipboardService::OnBroadcast() {
  asio::co_spawn(foundation::TaskPool::Executor(), channels_.BroadcastAsync(), asio::detached);
}

void ClipboardService::Unsupported() const {
  throw foundation::NotSupportedError("ClipboardService::Unsupported is not supported");
}

// The lock is held to the end, so a concurrent Start or Stop waits for the outcome.
void ClipboardService::Start(std::shared_ptr<ListenerController> controller) {
  ReentrantLockGuard guard(lock_, true);
  if (started_) {
    ServiceLog().Trace(kListenerCategory, "already started");
    return;
  }
  ServiceLog().Trace(kListenerCategory, "starting");
  int32_t kind = 0;
  int32_t port = 0;
  // Without a platform, a controller or listen parameters the block is skipped and started_ still
  // becomes true. A later Start that has them does nothing until Stop was called.
  if (platform_ && controller && platform_->GetListenParameters(kind, port)) {
    try {
      auto listener = std::make_shared<ClipboardListener>(controller, *this);
      acceptedToken_ = listener->SessionAccepted.Subscribe([this](std::shared_ptr<MessageServer> session) {
        if (const auto& connection = session->Connection()) {
          if (auto name = connection->SecondaryName()) {
            if (auto platform = Platform()) platform->PeerAccepted(*name);
          }
        }
        // The session lives until it ends or the service stops.
        ReentrantLockGuard keep(lock_, true);
        // Ended sessions are dropped only here, when another one is accepted, so one may stay in
        // the list until then or until Stop.
        std::erase_if(accepted_, [](const auto& s) { return s->IsStopping(); });
        accepted_.push_back(std::move(session));
      });
      secondaryToken_ = listener->SecondaryEvent.Subscribe([this] { OnBroadcast(); });
      listener->SetExtendedThreshold(MessageServer::kDefaultExtendedThreshold);
      // Stored before the entries are added, so that when Add throws, even for the second role,
      // the handler below finds the listener and undoes the first entry too.
      listener_ = listener;
      for (const auto role : kRoleNames) listener->Add(kind, port, std::string(role));
    } catch (const std::exception& error) {
      // A listener that failed to start leaves the service not started, so a later Start tries again.
      ServiceLog().Exception(kListenerCategory, error);
      if (listener_) {
        // A failing Stop is only logged, so the unsubscribing and the reset below still happen.
        try {
          listener_->Stop();
        } catch (const std::exception& stopError) {
          ServiceLog().Exception(kListenerCategory, stopError);
        }
        listener_->SessionAccepted.Unsubscribe(acceptedToken_);
        listener_->SecondaryEvent.Unsubscribe(secondaryToken_);
        listener_.reset();
      }
      return;
    }
  }
  started_ = true;
}

// A repeated call returns early, which lets the destructor call it unconditionally. The platform
// subscription is left alone: changes still start broadcasts after Stop.
void ClipboardService::Stop() {
  std::vector<std::shared_ptr<MessageServer>> accepted;
  {
    ReentrantLockGuard guard(lock_, true);
    if (!started_) return;
    if (listener_) {
      listener_->Stop();
      listener_->SessionAccepted.Unsubscribe(acceptedToken_);
      listener_->SecondaryEvent.Unsubscribe(secondaryToken_);
      listener_.reset();
    }
    // Emptying the member under the lock means that concurrent calls of Stop cannot detach the
    // same session twice.
    accepted.swap(accepted_);
    started_ = false;
  }
  // Ending the sessions runs their hooks, which take the registry's lock: outside the service's lock.
  for (auto& session : accepted) session->Detach();
}

bool ClipboardService::IsStarted() const {
  ReentrantLockGuard guard(lock_, true);
  return started_;
}

// Null before Start, after Stop, and when the service started without listen parameters.
std::shared_ptr<ClipboardListener> ClipboardService::Listener() const {
  ReentrantLockGuard guard(lock_, true);
  return listener_;
}

}  // namespace tarvex::messaging
