#include "netclient/connection/net_client_connector.h"

#include "foundation/logging/log_level.h"
#include "netclient/connection/certificate_record.h"
#include "netclient/connection/net_client_defaults.h"
#include "netclient/connection/session_manager.h"
#include "netclient/errors/net_client_exception.h"
#include "netclient/errors/net_client_log.h"

namespace tarvex::netclient {
namespace {

constexpr auto kConnector = foundation::log_category::kConnection;

}  // namespace

NetClientConnector::NetClientConnector(int32_t accepting, std::shared_ptr<ChannelHandler> settings,
                                       bool sendParameterOnEstablish, bool endReleasesStreams,
                                       std::optional<Guid> identity)
    : log_(foundation::LogSource::For(NetClientLog::Component(), this)) {
  if (!settings) settings = NetClientDefaults::Instance().ConnectorSettings();
  session_ = SessionManager::Create(accepting != 0, std::move(settings), sendParameterOnEstablish,
                                    endReleasesStreams, identity);
  Follow();
}

NetClientConnector::~NetClientConnector() {
  for (auto& step : unfollow_) step();
  session_->Close(true);
}

void NetClientConnector::Follow() {
  auto session = session_;
  auto& s = *session;
  const auto progress = s.Event01.Subscribe([this](SessionManager&, const ConnectionStatusArgs& args) {
    Progress.Raise(*this, args.Status);
  });
  const auto connected = s.Event03.Subscribe([this](SessionManager&, const SessionSignalArgs&) {
    {
      std::lock_guard lock(mutex_);
      connected_ = true;
    }
    Message.Raise(*this, "connected");
    Connected.Raise(*this);
  });
  const auto failed = s.Event05.Subscribe([this](SessionManager&, const ConnectionFailureArgs& args) {
    Fail(args.Error);
  });
  const auto refused = s.Event06.Subscribe([this](SessionManager&, const ConnectionFailureArgs& args) {
    Fail(args.Error);
  });
  const auto closed = s.Event07.Subscribe([this](SessionManager&, const ConnectionClosedArgs&) {
    // A session that ends before its connection came up would otherwise end the test without an outcome.
    if (!ConnectedOnce()) {
      Fail(std::make_exception_ptr(NetClientException("The connection closed before it was up.", true)));
    }
  });
  unfollow_ = {[session, progress] { session->Event01.Unsubscribe(progress); },
               [session, connected] { session->Event03.Unsubscribe(connected); },
               [session, failed] { session->Event05.Unsubscribe(failed); },
               [session, refused] { session->Event06.Unsubscribe(refused); },
               [session, closed] { session->Event07.Unsubscribe(closed); }};
}

void NetClientConnector::Start(std::string scheme, int32_t port, std::string roleName, std::string address,
                               std::string secondaryName, uint16_t greetingCode, std::string greetingText,
                               std::string userName, std::string password, uint8_t localChannel,
                               uint8_t remoteChannel, int32_t channelParameter,
                               std::optional<foundation::ValueRecord> record) {
  std::optional<transport::ConnectOptions> options;
  if (auto certificate = CertificateRecord::ToOptions(record)) {
    options.emplace();
    options->Certificate = std::move(certificate);
  }
  {
    std::lock_guard lock(mutex_);
    if (timeLimit_.count() > 0) {
      if (!options) options.emplace();
      options->TimeLimit = timeLimit_;
    }
    record_ = std::move(record);
    failed_ = false;
    connected_ = false;
  }
  log_.Trace(kConnector, "test connection to {0}:{1} as {2}", address, port, roleName);
  Message.Raise(*this, "connecting");
  try {
    (void)session_->Connect(std::move(scheme), port, std::move(roleName), std::move(address),
                            std::move(secondaryName), greetingCode, std::move(greetingText), std::move(userName),
                            std::move(password), localChannel, remoteChannel, channelParameter, std::move(options));
  } catch (...) {
    Fail(std::current_exception());
  }
}

void NetClientConnector::Stop(bool abortive) { session_->Close(abortive); }

void NetClientConnector::SetTimeLimit(std::chrono::milliseconds limit) {
  std::lock_guard lock(mutex_);
  timeLimit_ = limit;
}

std::optional<foundation::ValueRecord> NetClientConnector::Record() const {
  std::lock_guard lock(mutex_);
  return record_;
}

bool NetClientConnector::ConnectedOnce() const {
  std::lock_guard lock(mutex_);
  return connected_;
}

void NetClientConnector::Fail(const std::exception_ptr& error) {
  {
    std::lock_guard lock(mutex_);
    if (failed_) return;
    failed_ = true;
  }
  log_.Trace(kConnector, "test connection failed");
  Message.Raise(*this, "failed");
  Failed.Raise(*this, error);
}

}  // namespace tarvex::netclient
