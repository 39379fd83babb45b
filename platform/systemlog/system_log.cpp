/*
 * Delivers log entries to journald over a local datagram socket, with the error stream as the
 * second choice. Send encodes the fields and tries a plain datagram; one that is too large goes as
 * a sealed memory file, and any remaining failure leads to the error stream. Nothing is changed
 * after construction, so concurrent callers share only the descriptors and the path.
 */
#include "platform/systemlog/system_log.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tarvex::platform {
namespace {

// Refuses an empty path and one that leaves no room for the closing NUL, so a path must be shorter
// than sun_path. The NUL itself comes from the memset, and the length counts it.
bool FillAddress(const std::string& path, sockaddr_un& address, socklen_t& length) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.data(), path.size());
  length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
  return true;
}

// Continues after short writes and interrupted calls. On any other error it returns false, and
// part of the data may already have been written.
bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

SystemLog::SystemLog(std::string journalSocketPath, int errorStreamFd)
    : socketPath_(std::move(journalSocketPath)), errorStreamFd_(errorStreamFd) {
  struct stat info {};
  if (::stat(socketPath_.c_str(), &info) == 0 && S_ISSOCK(info.st_mode)) {
    // The socket is left unconnected and every send names the path, so a journal socket recreated
    // there is reached by later sends. If this call fails, the descriptor stays -1 and entries go
    // to the error stream.
    socketFd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  }
}

SystemLog::~SystemLog() {
  if (socketFd_ >= 0) ::close(socketFd_);
}

bool SystemLog::IsValidKey(std::string_view key) {
  if (key.empty() || key.size() > 64 || key.front() == '_') return false;
  for (const char c : key) {
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return true;
}

std::string SystemLog::EncodeEntry(std::span<const SystemLogField> fields) {
  std::string entry;
  for (const SystemLogField& field : fields) {
    if (!IsValidKey(field.key)) continue;
    entry.append(field.key);
    // Only a line feed forces the length-prefixed form, since it would end a text field early. The
    // value "a\nb" is written as the key, a line feed, the bytes 3 0 0 0 0 0 0 0, the three value
    // bytes and a closing line feed.
    if (field.value.find('\n') == std::string_view::npos) {
      entry.push_back('=');
      entry.append(field.value);
    } else {
      entry.push_back('\n');
      uint64_t size = field.value.size();
      for (int i = 0; i < 8; ++i) {
        entry.push_back(static_cast<char>(size & 0xFF));
        size >>= 8;
      }
      entry.append(field.value);
    }
    entry.push_back('\n');
  }
  return entry;
}

bool SystemLog::Send(std::span<const SystemLogField> fields) noexcept {
  try {
    if (socketFd_ >= 0) {
      std::string entry = EncodeEntry(fields);
      // The program's name, so that `journalctl -t NAME` finds its lines.
      const bool named = std::any_of(fields.begin(), fields.end(),
                                     [](const SystemLogField& field) { return field.key == "SYSLOG_IDENTIFIER"; });
      if (!named) entry.append("SYSLOG_IDENTIFIER=").append(program_invocation_short_name).push_back('\n');
      // A failed send is not final: control falls through to the error stream, which works from
      // the original fields and not from the encoded entry.
      if (SendToJournal(entry)) return true;
    }
    return WriteToErrorStream(fields);
  } catch (...) {
    // Out of memory while encoding: the line is lost, the caller goes on.
    return false;
  }
}

bool SystemLog::Write(int32_t priority, std::string_view message) noexcept {
  char digits[16];
  int length = 0;
  // Negating in unsigned arithmetic keeps the lowest int32_t defined: it becomes 2147483648, which
  // an int32_t cannot hold.
  uint32_t value = priority < 0 ? 0u - static_cast<uint32_t>(priority) : static_cast<uint32_t>(priority);
  // Digits come out last first and are reversed below. The loop body runs at least once, so 0
  // gives "0".
  do {
    digits[length++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  char text[17];
  int at = 0;
  if (priority < 0) text[at++] = '-';
  while (length > 0) text[at++] = digits[--length];
  // The views point into the local text buffer, which is enough because Send finishes with them
  // before it returns.
  const SystemLogField fields[] = {{"MESSAGE", message}, {"PRIORITY", std::string_view(text, at)}};
  return Send(fields);
}

bool SystemLog::SendToJournal(const std::string& entry) noexcept {
  sockaddr_un address;
  socklen_t length = 0;
  if (!FillAddress(socketPath_, address, length)) return false;
  for (;;) {
    const ssize_t sent = ::sendto(socketFd_, entry.data(), entry.size(), MSG_NOSIGNAL,
                                  reinterpret_cast<const sockaddr*>(&address), length);
    if (sent >= 0) return true;
    if (errno == EINTR) continue;
    // These errors can mean that the entry doesn't fit in a datagram, so it is retried as a file.
    // Other errors return false, and Send turns to the error stream.
    if (errno == EMSGSIZE || errno == ENOBUFS) return SendAsMemoryFile(entry);
    return false;
  }
}

bool SystemLog::SendAsMemoryFile(const std::string& entry) noexcept {
  // Without MFD_ALLOW_SEALING the file would refuse the seals added below.
  const int fd = ::memfd_create("journal-entry", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return false;
  bool sent = false;
  // journald accepts only a sealed file, so the content cannot change after it is handed over.
  if (WriteAll(fd, entry.data(), entry.size()) &&
      ::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) == 0) {
    sockaddr_un address;
    socklen_t length = 0;
    if (FillAddress(socketPath_, address, length)) {
      // The buffer is accessed as a cmsghdr, so it needs that type's alignment. CMSG_SPACE
      // includes the padding, while cmsg_len below takes CMSG_LEN, without it.
      alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
      msghdr message{};
      message.msg_name = &address;
      message.msg_namelen = length;
      message.msg_control = control;
      message.msg_controllen = sizeof control;
      cmsghdr* header = CMSG_FIRSTHDR(&message);
      header->cmsg_level = SOL_SOCKET;
      header->cmsg_type = SCM_RIGHTS;
      header->cmsg_len = CMSG_LEN(sizeof(int));
      std::memcpy(CMSG_DATA(header), &fd, sizeof(int));
      for (;;) {
        // The message has no payload, only the descriptor. Once sent, it holds its own reference
        // to the file, so closing the local descriptor afterwards loses nothing.
        if (::sendmsg(socketFd_, &message, MSG_NOSIGNAL) >= 0) {
          sent = true;
          break;
        }
        if (errno != EINTR) break;
      }
    }
  }
  ::close(fd);
  return sent;
}

bool SystemLog::WriteToErrorStream(std::span<const SystemLogField> fields) noexcept {
  if (errorStreamFd_ < 0) return false;
  std::string_view message;
  std::string_view priority;
  for (const SystemLogField& field : fields) {
    // Only these two fields reach the stream, and the last one wins if a key is repeated.
    if (field.key == "MESSAGE") message = field.value;
    if (field.key == "PRIORITY") priority = field.value;
  }
  try {
    std::string prefix;
    if (!priority.empty()) prefix.append("<").append(priority).append(">");
    // journald takes each line (ended by a line feed or a NUL) as an entry of its own: every line of the
    // message carries the priority, so none falls to the stream's default and peer text cannot forge one.
    std::string lines;
    lines.reserve(message.size() + prefix.size() + 1);
    lines.append(prefix);
    // With priority 6, "a\nb" becomes "<6>a\n<6>b\n". A message that already ends in a line feed
    // yields a last line holding only the prefix.
    for (const char c : message) {
      if (c == '\n' || c == '\0') {
        lines.push_back('\n');
        lines.append(prefix);
      } else {
        lines.push_back(c);
      }
    }
    lines.push_back('\n');
    // One write per entry, so lines of concurrent callers do not interleave on a pipe.
    return WriteAll(errorStreamFd_, lines.data(), lines.size());
  } catch (...) {
    return false;
  }
}

}  // namespace tarvex::platform
