#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "foundation/common/event.h"
#include "foundation/errors/value_record.h"
#include "foundation/logging/log_source.h"
#include "netclient/protocol/channel_handler.h"
#include "netclient/wire/wire_record.h"

namespace tarvex::netclient {

class SessionManager;

// A connection test over one SessionManager: the constructor's values are the session manager's (accepting,
// settings = its channel handler, NetClientDefaults' when null, and the two stream flags; the identity is the
// session id, none for the all-zero record), Start's values SessionManager::Connect's in its order, with the
// record converted by CertificateRecord.
//
// Events: Progress (the session's progress values), Connected (its connection is up), Failed (its failure
// or refusal, with the exception, or its close before the connection was up; once per Start) and Message (a
// text of ours on each step). Stop(false) closes the session (SessionManager::Close). Events are raised on
// the session's threads; destroy the connector only once its session has ended or been stopped.
class NetClientConnector {
 public:
  NetClientConnector(int32_t accepting, std::shared_ptr<ChannelHandler> settings, bool sendParameterOnEstablish,
                     bool endReleasesStreams, std::optional<Guid> identity);
  ~NetClientConnector();
  NetClientConnector(const NetClientConnector&) = delete;
  NetClientConnector& operator=(const NetClientConnector&) = delete;

  void Start(std::string scheme, int32_t port, std::string roleName, std::string address, std::string secondaryName,
             uint16_t greetingCode, std::string greetingText, std::string userName, std::string password,
             uint8_t localChannel, uint8_t remoteChannel, int32_t channelParameter,
             std::optional<foundation::ValueRecord> record);
  void Stop(bool abortive);
  // The one limit of each later Start's attempt (transport::ConnectOptions::TimeLimit); zero: the transport's.
  void SetTimeLimit(std::chrono::milliseconds limit);

  const std::shared_ptr<SessionManager>& Session() const { return session_; }
  // The record of the current connection: the one Start was given.
  std::optional<foundation::ValueRecord> Record() const;

  foundation::Event<NetClientConnector&, int32_t> Progress;
  foundation::Event<NetClientConnector&> Connected;
  foundation::Event<NetClientConnector&, const std::exception_ptr&> Failed;
  foundation::Event<NetClientConnector&, const std::string&> Message;

 private:
  void Follow();
  void Fail(const std::exception_ptr& error);
  bool ConnectedOnce() const;

  foundation::LogSource log_;
  std::shared_ptr<SessionManager> session_;
  std::vector<std::function<void()>> unfollow_;
  mutable std::mutex mutex_;
  std::optional<foundation::ValueRecord> record_;  // guarded by mutex_
  bool failed_ = false;                            // guarded by mutex_, as is connected_; reset by Start
  bool connected_ = false;
  std::chrono::milliseconds timeLimit_{0};         // guarded by mutex_
};

}  // namespace tarvex::netclient
