#include "platform/appgroup/app_group_defaults.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>

#include "platform/appgroup/app_group_container.h"
#include "platform/appgroup/defaults_value_codec.h"

namespace tarvex::platform {
namespace {

// Creates the file with owner-only permissions before SQLite opens it (SQLite would use 0644), narrows an
// existing file of this user and refuses one of another user. The -wal and -shm files take the database file's permissions.
void PrepareFile(const std::filesystem::path& path, bool mustExist) {
  const int flags = O_RDWR | O_CLOEXEC | O_NOFOLLOW | (mustExist ? 0 : O_CREAT);
  const int fd = ::open(path.c_str(), flags, 0600);
  if (fd < 0) {
    if (mustExist && errno == ENOENT) return;
    throw std::system_error(errno, std::generic_category(), "cannot open " + path.string());
  }
  struct stat info {};
  const bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  const bool own = ok && info.st_uid == ::geteuid();
  if (own && (info.st_mode & 077) != 0) ::fchmod(fd, 0600);
  ::close(fd);
  if (!ok) throw std::system_error(EINVAL, std::generic_category(), "not a plain file: " + path.string());
  if (!own) throw std::system_error(EPERM, std::generic_category(), "file of another user: " + path.string());
}

// Binds a text without copying; the caller keeps it alive until the statement is reset. SQLite reads a
// negative length as "up to the first NUL", so lengths past its limit are refused rather than cast.
void BindText(sqlite3_stmt* statement, int index, std::string_view text) {
  constexpr size_t kMaxLength = 1'000'000'000;
  if (text.size() > kMaxLength) throw std::invalid_argument("text too long for the store");
  sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
}

// Resets a statement and drops its bindings on every way out, so bound views never outlive the call.
class StatementUse {
 public:
  explicit StatementUse(sqlite3_stmt* statement) : statement_(statement) {}
  ~StatementUse() {
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
  }
  StatementUse(const StatementUse&) = delete;
  StatementUse& operator=(const StatementUse&) = delete;

 private:
  sqlite3_stmt* statement_;
};

bool IsBusy(int rc) {
  const int primary = rc & 0xFF;
  return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

}  // namespace

// Makes the steps of one call a single write transaction taken at once (BEGIN IMMEDIATE), so a read and
// the write that depends on it cannot interleave with another process's; rolls back unless committed.
class AppGroupDefaultsTransaction {
 public:
  explicit AppGroupDefaultsTransaction(AppGroupDefaults& store) : store_(store) {
    store_.Execute("BEGIN IMMEDIATE", "cannot start a store transaction");
  }
  ~AppGroupDefaultsTransaction() {
    if (!committed_) sqlite3_exec(store_.db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  AppGroupDefaultsTransaction(const AppGroupDefaultsTransaction&) = delete;
  AppGroupDefaultsTransaction& operator=(const AppGroupDefaultsTransaction&) = delete;

  void Commit() {
    store_.Execute("COMMIT", "cannot commit the store");
    committed_ = true;
  }

 private:
  AppGroupDefaults& store_;
  bool committed_ = false;
};

std::shared_ptr<AppGroupDefaults> AppGroupDefaults::Open(const std::filesystem::path& folder,
                                                         std::string_view suiteName, Options options) {
  if (!AppGroupContainer::IsPlainName(suiteName)) {
    throw std::invalid_argument("suite name is not a plain file name");
  }
  AppGroupContainer::EnsurePrivateFolder(folder);
  std::filesystem::path path = folder / (std::string(suiteName) + ".defaults.sqlite");
  PrepareFile(path, false);
  PrepareFile(path.string() + "-wal", true);
  PrepareFile(path.string() + "-shm", true);
  std::shared_ptr<AppGroupDefaults> store(new AppGroupDefaults(std::move(path), options));
  store->OpenDatabase();
  return store;
}

AppGroupDefaults::AppGroupDefaults(std::filesystem::path path, Options options)
    : path_(std::move(path)), options_(options) {}

AppGroupDefaults::~AppGroupDefaults() {
  sqlite3_finalize(select_);
  sqlite3_finalize(upsert_);
  sqlite3_finalize(insert_);
  sqlite3_finalize(delete_);
  sqlite3_close_v2(db_);
}

void AppGroupDefaults::Fail(const std::string& what, int code) {
  const char* detail = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(code);
  throw DefaultsStoreError(what + ": " + (detail ? detail : "unknown error"));
}

void AppGroupDefaults::Prepare(const char* sql, sqlite3_stmt** statement) {
  const int rc = sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, statement, nullptr);
  if (rc != SQLITE_OK) Fail("cannot prepare the store's statements", rc);
}

// SQLite's busy handler does not cover every lock met while a fresh file is first set up (the switch to WAL
// and the table creation by several processes at once end in "database is locked" at once), so those steps
// are tried again until the busy time-out has passed.
template <class Step>
int AppGroupDefaults::RetryWhileBusy(Step step) {
  const auto deadline = std::chrono::steady_clock::now() + options_.busyTimeout;
  for (;;) {
    const int rc = step();
    if (!IsBusy(rc) || std::chrono::steady_clock::now() >= deadline) return rc;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

void AppGroupDefaults::Execute(const char* sql, const char* what) {
  const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) Fail(what, rc);
}

void AppGroupDefaults::OpenDatabase() {
  int rc = sqlite3_open_v2(path_.c_str(), &db_,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW, nullptr);
  if (rc != SQLITE_OK) Fail("cannot open " + path_.string(), rc);
  sqlite3_extended_result_codes(db_, 1);
  sqlite3_busy_timeout(db_, static_cast<int>(options_.busyTimeout.count()));

  // WAL lets one process read while the other writes; the mode is kept in the file, so only the first
  // opener switches it. Full synchronisation makes each commit durable when the call returns.
  rc = RetryWhileBusy([this] {
    sqlite3_stmt* mode = nullptr;
    int step = sqlite3_prepare_v2(db_, "PRAGMA journal_mode=WAL", -1, &mode, nullptr);
    if (step == SQLITE_OK) step = sqlite3_step(mode);
    // A switch refused for a lock may also answer with the old mode; that is worth another try too.
    if (step == SQLITE_ROW) {
      const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(mode, 0));
      step = name && std::string_view(name) == "wal" ? SQLITE_OK : SQLITE_BUSY;
    }
    sqlite3_finalize(mode);
    return step;
  });
  if (rc != SQLITE_OK) Fail("cannot switch the store to WAL mode", rc);

  rc = RetryWhileBusy([this] {
    return sqlite3_exec(db_,
                        "PRAGMA synchronous=FULL;"
                        "CREATE TABLE IF NOT EXISTS defaults("
                        "key TEXT PRIMARY KEY NOT NULL, kind INTEGER NOT NULL, value TEXT NOT NULL) WITHOUT ROWID",
                        nullptr, nullptr, nullptr);
  });
  if (rc != SQLITE_OK) Fail("cannot prepare the store's table", rc);

  Prepare("SELECT kind, value FROM defaults WHERE key = ?1", &select_);
  Prepare(
      "INSERT INTO defaults(key, kind, value) VALUES(?1, ?2, ?3) "
      "ON CONFLICT(key) DO UPDATE SET kind = excluded.kind, value = excluded.value",
      &upsert_);
  Prepare("DELETE FROM defaults WHERE key = ?1", &delete_);
  Prepare("INSERT INTO defaults(key, kind, value) VALUES(?1, ?2, ?3) ON CONFLICT(key) DO NOTHING", &insert_);
}

bool AppGroupDefaults::ReadLocked(std::string_view key, int& kind, std::string& text) {
  StatementUse use(select_);
  BindText(select_, 1, key);
  const int rc = sqlite3_step(select_);
  if (rc == SQLITE_DONE) return false;
  if (rc != SQLITE_ROW) Fail("cannot read the store", rc);
  kind = sqlite3_column_int(select_, 0);
  const auto* bytes = static_cast<const char*>(sqlite3_column_blob(select_, 1));
  text.assign(bytes ? bytes : "", static_cast<size_t>(sqlite3_column_bytes(select_, 1)));
  return true;
}

void AppGroupDefaults::WriteLocked(sqlite3_stmt* statement, std::string_view key, int kind,
                                   const std::string& encoded) {
  StatementUse use(statement);
  BindText(statement, 1, key);
  sqlite3_bind_int(statement, 2, kind);
  BindText(statement, 3, encoded);
  const int rc = sqlite3_step(statement);
  if (rc != SQLITE_DONE) Fail("cannot write the store", rc);
}

std::optional<DefaultsValue> AppGroupDefaults::Get(std::string_view key) {
  int kind = 0;
  std::string text;
  {
    std::lock_guard lock(mutex_);
    if (!ReadLocked(key, kind, text)) return std::nullopt;
  }
  return DefaultsValueCodec::Decode(kind, std::move(text));
}

void AppGroupDefaults::Set(std::string_view key, const DefaultsValue& value) {
  int kind = 0;
  const std::string encoded = DefaultsValueCodec::Encode(value, kind);
  std::lock_guard lock(mutex_);
  WriteLocked(upsert_, key, kind, encoded);
}

DefaultsValue AppGroupDefaults::InsertIfAbsent(std::string_view key, const DefaultsValue& value) {
  int kind = 0;
  const std::string encoded = DefaultsValueCodec::Encode(value, kind);
  int storedKind = 0;
  std::string storedText;
  {
    std::lock_guard lock(mutex_);
    AppGroupDefaultsTransaction transaction(*this);
    WriteLocked(insert_, key, kind, encoded);
    if (!ReadLocked(key, storedKind, storedText)) Fail("the inserted value is gone", SQLITE_ERROR);
    transaction.Commit();
  }
  return DefaultsValueCodec::Decode(storedKind, std::move(storedText));
}

bool AppGroupDefaults::CompareAndSet(std::string_view key, const std::optional<DefaultsValue>& expected,
                                     const DefaultsValue& value) {
  int kind = 0;
  const std::string encoded = DefaultsValueCodec::Encode(value, kind);
  int expectedKind = 0;
  const std::string expectedText = expected ? DefaultsValueCodec::Encode(*expected, expectedKind) : std::string();
  std::lock_guard lock(mutex_);
  AppGroupDefaultsTransaction transaction(*this);
  int storedKind = 0;
  std::string storedText;
  const bool stored = ReadLocked(key, storedKind, storedText);
  // Maps are kept as JSON of sorted keys, so equal values have equal stored text.
  const bool matches = expected ? stored && storedKind == expectedKind && storedText == expectedText : !stored;
  if (!matches) return false;
  WriteLocked(upsert_, key, kind, encoded);
  transaction.Commit();
  return true;
}

bool AppGroupDefaults::CompareAndRemove(std::string_view key, const DefaultsValue& expected) {
  int expectedKind = 0;
  const std::string expectedText = DefaultsValueCodec::Encode(expected, expectedKind);
  std::lock_guard lock(mutex_);
  AppGroupDefaultsTransaction transaction(*this);
  int storedKind = 0;
  std::string storedText;
  if (!ReadLocked(key, storedKind, storedText) || storedKind != expectedKind || storedText != expectedText) {
    return false;
  }
  StatementUse use(delete_);
  BindText(delete_, 1, key);
  const int rc = sqlite3_step(delete_);
  if (rc != SQLITE_DONE) Fail("cannot remove from the store", rc);
  transaction.Commit();
  return true;
}

void AppGroupDefaults::Remove(std::string_view key) {
  std::lock_guard lock(mutex_);
  StatementUse use(delete_);
  BindText(delete_, 1, key);
  const int rc = sqlite3_step(delete_);
  if (rc != SQLITE_DONE) Fail("cannot remove from the store", rc);
}

}  // namespace tarvex::platform
