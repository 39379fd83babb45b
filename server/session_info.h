#pragma once

#include <any>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "foundation/config/guid.h"

namespace tarvex::server {

// The description of one session as a connection carries it: a key (a number or a GUID), a value, a
// secondary id, the connection's GUID and four texts.
struct SessionDescription {
  bool KeyIsGuid = false;
  int64_t KeyNumber = 0;
  foundation::Guid KeyGuid;
  int32_t KeyValue = 0;
  foundation::Guid SecondaryId;
  foundation::Guid ConnectionId;
  std::string Text1;
  std::string Text2;
  std::string Text3;
  std::string Text4;
};

// The flag bits of a session in the register: one per session kind and the current-session mark.
enum class SessionFlag : int32_t {
  kNone = 0,
  kKind1 = 0x1,
  kCurrent = 0x2,
  kKind2 = 0x4,
  kKind3 = 0x8,
};

// One session of the session register: a number, a name object, the description's values and a flag word
// whose every bit is counted, so a bit added twice stays set until it is removed twice.
//
// No lock: the register mutates it only under its own lock and hands out clones.
class SessionInfo {
 public:
  SessionInfo(int32_t id, const SessionDescription& description, std::any name, int32_t flags);
  SessionInfo(const SessionInfo& other) = default;
  SessionInfo& operator=(const SessionInfo& other) = default;

  std::shared_ptr<SessionInfo> Clone() const { return std::make_shared<SessionInfo>(*this); }

  void AddFlags(int32_t flags);
  void RemoveFlags(int32_t flags);
  int32_t CountOf(int32_t bit) const;

  // The same connection and the same first, second and fourth texts, ignoring letter case.
  bool Equals(const SessionInfo& other) const;
  bool Matches(const SessionDescription& description) const;
  size_t Hash() const;

  int32_t Id() const { return id_; }
  void SetId(int32_t value) { id_ = value; }
  const std::any& Name() const { return name_; }
  void SetName(std::any value) { name_ = std::move(value); }
  bool KeyIsGuid() const { return keyIsGuid_; }
  void SetKeyIsGuid(bool value) { keyIsGuid_ = value; }
  int64_t KeyNumber() const { return keyNumber_; }
  void SetKeyNumber(int64_t value) { keyNumber_ = value; }
  foundation::Guid KeyGuid() const { return keyGuid_; }
  void SetKeyGuid(foundation::Guid value) { keyGuid_ = value; }
  int32_t KeyValue() const { return keyValue_; }
  void SetKeyValue(int32_t value) { keyValue_ = value; }
  foundation::Guid SecondaryId() const { return secondaryId_; }
  void SetSecondaryId(foundation::Guid value) { secondaryId_ = value; }
  foundation::Guid ConnectionId() const { return connectionId_; }
  void SetConnectionId(foundation::Guid value) { connectionId_ = value; }
  const std::string& KeyText1() const { return keyText1_; }
  void SetKeyText1(std::string value) { keyText1_ = std::move(value); }
  const std::string& KeyText2() const { return keyText2_; }
  void SetKeyText2(std::string value) { keyText2_ = std::move(value); }
  const std::string& KeyText3() const { return keyText3_; }
  void SetKeyText3(std::string value) { keyText3_ = std::move(value); }
  const std::string& KeyText4() const { return keyText4_; }
  void SetKeyText4(std::string value) { keyText4_ = std::move(value); }
  int32_t Flags() const { return flags_; }
  void SetFlags(int32_t value) { flags_ = value; }
  void SetFlagCounts(std::map<int32_t, int32_t> counts) { flagCounts_ = std::move(counts); }

 private:
  void AddCounts(int32_t flags);
  void RemoveCounts(int32_t flags);

  std::map<int32_t, int32_t> flagCounts_;
  int32_t id_ = 0;
  std::any name_;
  bool keyIsGuid_ = false;
  int64_t keyNumber_ = 0;
  foundation::Guid keyGuid_;
  int32_t keyValue_ = 0;
  foundation::Guid secondaryId_;
  foundation::Guid connectionId_;
  std::string keyText1_;
  std::string keyText2_;
  std::string keyText3_;
  std::string keyText4_;
  int32_t flags_ = 0;
};

// The argument of the session register's events: the live record concerned, or none.
class SessionEventArgs {
 public:
  explicit SessionEventArgs(std::shared_ptr<SessionInfo> session) : session_(std::move(session)) {}
  const std::shared_ptr<SessionInfo>& Session() const { return session_; }

 private:
  std::shared_ptr<SessionInfo> session_;
};

}  // namespace tarvex::server
