#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tarvex::platform {

// One keyed field of a system-log entry. Keys are upper-case letters, digits and underscores, not starting
// with an underscore (the journal's rule); a field with any other key is left out of the entry.
struct SystemLogField {
  std::string_view key;
  std::string_view value;
};

// The process's system log: structured entries to journald through its native datagram protocol when its
// socket exists, else one line per entry on the error stream.
//
// Wire form of an entry (one datagram): per field either "KEY=value\n", or, for a value holding a line feed,
// "KEY\n", the value's length as a 64-bit little-endian number, the value bytes and "\n". An entry too large
// for one datagram travels as a sealed memory file passed with the datagram.
//
// Every member may be called from any thread at once and never throws; a failure to log is never reported to
// the caller beyond the result of Send.
class SystemLog {
 public:
  static constexpr std::string_view kJournalSocketPath = "/run/systemd/journal/socket";

  // The journald socket is looked for once, here. The error stream is written through the given descriptor,
  // which must outlive this object (it is not closed).
  explicit SystemLog(std::string journalSocketPath = std::string(kJournalSocketPath), int errorStreamFd = 2);
  ~SystemLog();
  SystemLog(const SystemLog&) = delete;
  SystemLog& operator=(const SystemLog&) = delete;

  // True when entries go to journald.
  bool UsesJournal() const { return socketFd_ >= 0; }

  // Sends one entry; a journal entry without SYSLOG_IDENTIFIER gets the program's file name as one. The
  // error-stream form is "<PRIORITY>MESSAGE\n" (the prefix that journald reads on a
  // service's error stream), with each line feed or NUL of the message starting a new line that carries the
  // same prefix; a journal send that fails falls back to it. Returns false when neither took the
  // entry.
  bool Send(std::span<const SystemLogField> fields) noexcept;

  // Sends the entry MESSAGE=message, PRIORITY=priority as decimal text.
  bool Write(int32_t priority, std::string_view message) noexcept;

  // The datagram form of an entry.
  static std::string EncodeEntry(std::span<const SystemLogField> fields);
  static bool IsValidKey(std::string_view key);

 private:
  bool SendToJournal(const std::string& entry) noexcept;
  bool SendAsMemoryFile(const std::string& entry) noexcept;
  bool WriteToErrorStream(std::span<const SystemLogField> fields) noexcept;

  std::string socketPath_;
  int socketFd_ = -1;
  int errorStreamFd_;
};

}  // namespace tarvex::platform
