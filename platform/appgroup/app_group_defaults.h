#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace tarvex::platform {

// A map of texts; a value may be absent.
using DefaultsTextMap = std::map<std::string, std::optional<std::string>>;
using DefaultsTextMapList = std::vector<DefaultsTextMap>;
// The value kinds the store holds: a text, a map of texts, a list of such maps.
using DefaultsValue = std::variant<std::string, DefaultsTextMap, DefaultsTextMapList>;

// A failure of the store itself (cannot open, busy beyond the time-out, disk full). Nothing is changed.
class DefaultsStoreError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A stored value whose form is not one of the value kinds (written by something else, or damaged).
class DefaultsShapeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The app group's key/value store under a suite name: one SQLite database in the container folder,
// <folder>/<suite>.defaults.sqlite, that every process of the group opens at once.
//
// Each value is one row (key, kind, value); maps and lists are kept as JSON text so that other users of the
// database can read them. Every write is one SQLite transaction, durable on return (WAL mode with full
// synchronisation), so a reader in any process sees either the old or the new value, never part of one.
// Keys and values are always bound as parameters. The database file is created with permissions 0600 in a
// folder narrowed to 0700.
//
// Members may be called from any thread; calls on one object are serialised by its own lock.
class AppGroupDefaults {
 public:
  struct Options {
    // How long a call waits for another process's write before it fails.
    std::chrono::milliseconds busyTimeout{2000};
  };

  // Opens the suite's database in the folder, creating folder, file and table as needed. Throws
  // std::invalid_argument for a suite name that is not a plain file name, std::system_error when the folder
  // cannot be prepared or the folder or a database file belongs to another user, DefaultsStoreError when the
  // database cannot be opened.
  static std::shared_ptr<AppGroupDefaults> Open(const std::filesystem::path& folder,
                                                std::string_view suiteName, Options options);
  static std::shared_ptr<AppGroupDefaults> Open(const std::filesystem::path& folder,
                                                std::string_view suiteName) {
    return Open(folder, suiteName, Options{});
  }

  ~AppGroupDefaults();
  AppGroupDefaults(const AppGroupDefaults&) = delete;
  AppGroupDefaults& operator=(const AppGroupDefaults&) = delete;

  // The value under the key, or none when the key is not stored. Throws DefaultsShapeError for a stored
  // value of no known kind, DefaultsStoreError when the store fails.
  std::optional<DefaultsValue> Get(std::string_view key);

  // Stores the value under the key, replacing any earlier value of any kind. Throws std::invalid_argument
  // when a map holds text that is not UTF-8 (it could not be kept as JSON), DefaultsStoreError when the store
  // fails; nothing is written then.
  void Set(std::string_view key, const DefaultsValue& value);

  // Removes the key; a missing key is not an error.
  void Remove(std::string_view key);

  // Stores the value only when the key is not stored, and returns what the key holds afterwards: the given
  // value, or the one another process or thread stored first. One transaction, so every caller of every
  // process on one database gets the same answer. Throws as Set, and DefaultsShapeError as Get.
  DefaultsValue InsertIfAbsent(std::string_view key, const DefaultsValue& value);

  // Replaces the value under the key only when the key holds `expected` (the same kind and value; none: the
  // key is not stored), in one transaction; true when it did. Throws as Set.
  bool CompareAndSet(std::string_view key, const std::optional<DefaultsValue>& expected,
                     const DefaultsValue& value);

  // Removes the key only when it holds `expected` (the same kind and value), in one transaction; true when
  // it did. A lease's owner removes its own entry this way without dropping one another process took over.
  // Throws as Set.
  bool CompareAndRemove(std::string_view key, const DefaultsValue& expected);

  const std::filesystem::path& DatabasePath() const { return path_; }

 private:
  friend class AppGroupDefaultsTransaction;
  AppGroupDefaults(std::filesystem::path path, Options options);
  void OpenDatabase();
  void Prepare(const char* sql, sqlite3_stmt** statement);
  template <class Step>
  int RetryWhileBusy(Step step);
  void Execute(const char* sql, const char* what);
  // Reads the stored kind and text under the key; false when the key is not stored. Caller holds mutex_.
  bool ReadLocked(std::string_view key, int& kind, std::string& text);
  void WriteLocked(sqlite3_stmt* statement, std::string_view key, int kind, const std::string& encoded);
  [[noreturn]] void Fail(const std::string& what, int code);

  std::filesystem::path path_;
  Options options_;
  std::mutex mutex_;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* select_ = nullptr;
  sqlite3_stmt* upsert_ = nullptr;
  sqlite3_stmt* insert_ = nullptr;
  sqlite3_stmt* delete_ = nullptr;
};

}  // namespace tarvex::platform
