/*
 * Creates a private folder for each transfer and hands out write-only streams for new files in it.
 * CreateFile reduces the peer's name to a base name, tries numbered variants until one is free,
 * and gives the open descriptor to a stream. The stream enforces the size limit and removes its
 * file unless Finish(true) succeeds. Folder object and streams share one directory descriptor,
 * through which files are created and removed.
 */
#include "messaging/clipboard/clipboard_transfer_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "foundation/common/shared_text_encoding.h"
#include "platform/appgroup/app_group_container.h"

namespace tarvex::messaging {
namespace {

// Reads errno when called, so it must directly follow the failing call.
std::system_error LastError(const std::string& what) { return {errno, std::generic_category(), what}; }

}  // namespace

// The folder's descriptor, shared with the streams so that one can still remove its file after the folder
// object is gone.
struct ClipboardTransferFolder::FolderHandle {
  int fd = -1;
  std::filesystem::path path;
  ~FolderHandle() {
    if (fd >= 0) ::close(fd);
  }
};

namespace {

// Owns the file's descriptor. An fd_ of -1 marks the stream as finished: Write then throws and
// Finish does nothing, so the destructor's Finish(false) cannot remove a file that was kept.
class TransferFileStream final : public ClipboardWriteStream {
 public:
  TransferFileStream(std::shared_ptr<const ClipboardTransferFolder::FolderHandle> folder, int fd, std::string name,
                     int64_t maxBytes)
      : folder_(std::move(folder)), fd_(fd), name_(std::move(name)), maxBytes_(maxBytes) {}

  std::filesystem::path Path() const override { return folder_->path / name_; }
  ~TransferFileStream() override { Finish(false); }

  // Not a coroutine, so it throws at the call itself and not when the result is awaited.
  asio::awaitable<size_t> ReadAsync(std::span<uint8_t>, foundation::CancellationToken) override {
    throw std::logic_error("a clipboard transfer file is written only");
  }
  asio::awaitable<void> WriteAsync(std::span<const asio::const_buffer> buffers) override {
    Write(buffers);
    co_return;
  }
  void Write(std::span<const asio::const_buffer> buffers) override {
    if (fd_ < 0) throw std::logic_error("the clipboard transfer file is finished");
    for (const auto& buffer : buffers) {
      // Comparing with the room left avoids an overflowing sum. With a limit of 5 and 5 bytes
      // written, one more byte is refused because 1 > 0. The check is made per buffer, so earlier
      // buffers of the same call may already be in the file.
      if (static_cast<int64_t>(buffer.size()) > maxBytes_ - written_) {
        throw std::length_error("clipboard transfer file would exceed its size limit");
      }
      auto* data = static_cast<const uint8_t*>(buffer.data());
      size_t left = buffer.size();
      while (left > 0) {
        // write may take fewer bytes than asked, so the loop goes on with the rest. A call
        // interrupted by a signal is repeated.
        const ssize_t n = ::write(fd_, data, left);
        if (n < 0) {
          if (errno == EINTR) continue;
          throw LastError("writing a clipboard transfer file");
        }
        data += n;
        left -= static_cast<size_t>(n);
        written_ += n;
      }
    }
  }
  void Finish(bool keep) override {
    if (fd_ < 0) return;
    // Syncing matters only for a file that is kept. If fsync fails, the file is removed just as if
    // it had been discarded.
    const bool synced = !keep || ::fsync(fd_) == 0;
    ::close(fd_);
    fd_ = -1;
    if (!keep || !synced) ::unlinkat(folder_->fd, name_.c_str(), 0);
  }

 private:
  std::shared_ptr<const ClipboardTransferFolder::FolderHandle> folder_;
  int fd_;
  std::string name_;
  int64_t maxBytes_;
  int64_t written_ = 0;
};

// Cuts UTF-8 text to at most `limit` bytes without splitting a character.
std::string CutToBytes(std::string text, size_t limit) {
  if (text.size() <= limit) return text;
  // The text is longer than limit here, so the byte at end exists. While it is a continuation
  // byte, the cut moves back: for 200 two-byte characters and a limit of 255, byte 255 is the
  // second half of a character, so 254 bytes remain.
  size_t end = limit;
  while (end > 0 && (static_cast<uint8_t>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  return text;
}

// Puts the number before the last dot: "a.txt" with 2 gives "a (2).txt". A name whose only dot
// comes first, such as ".profile", counts as all stem and gives ".profile (2)".
std::string NumberedName(const std::string& name, int number) {
  const std::string suffix = " (" + std::to_string(number) + ")";
  const size_t dot = name.rfind('.');
  std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
  const std::string extension = dot == std::string::npos || dot == 0 ? std::string() : name.substr(dot);
  if (stem.size() + suffix.size() + extension.size() > ClipboardTransferFolder::kMaxNameBytes) {
    // Shortens the stem so that the number survives: 255 letters without a dot are cut to 251,
    // plus 4 for " (2)". At most 64 bytes are reserved for the extension, since a longer one could
    // take the unsigned subtraction below zero. The final cut then trims such an extension.
    stem = CutToBytes(stem, ClipboardTransferFolder::kMaxNameBytes - suffix.size() - std::min<size_t>(extension.size(), 64));
  }
  return CutToBytes(stem + suffix + extension, ClipboardTransferFolder::kMaxNameBytes);
}

}  // namespace

ClipboardTransferFolder::ClipboardTransferFolder(const std::filesystem::path& dataFolder) {
  const auto parent = dataFolder / kParentName;
  platform::AppGroupContainer::EnsurePrivateFolder(parent);
  std::string pattern = (parent / "transfer-XXXXXX").string();
  // mkdtemp replaces the X characters in pattern with the name it chose, and creates the folder
  // with mode 0700.
  if (::mkdtemp(pattern.data()) == nullptr) throw LastError("creating a clipboard transfer folder");
  path_ = pattern;
  auto folder = std::make_shared<FolderHandle>();
  folder->path = path_;
  folder->fd = ::open(pattern.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (folder->fd < 0) throw LastError("opening a clipboard transfer folder");
  folder_ = std::move(folder);
}

ClipboardTransferFolder::~ClipboardTransferFolder() = default;

std::string ClipboardTransferFolder::SafeBaseName(std::string_view peerName) {
  // Decoding comes first, so the separators are looked for in the same text that names the file.
  const std::string text = foundation::SharedTextEncoding::Decode(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(peerName.data()), peerName.size()));
  // The last component that is a real name: separators of both families, then "." and "..".
  std::vector<std::string> parts(1);
  // Control characters are dropped while splitting, before the test for "." and "..", so one
  // hidden between two dots cannot disguise "..".
  for (const char c : text) {
    if (c == '/' || c == '\\') {
      parts.emplace_back();
    } else if (static_cast<uint8_t>(c) >= 0x20 && c != 0x7F) {
      parts.back().push_back(c);
    }
  }
  std::string name;
  for (auto part = parts.rbegin(); part != parts.rend(); ++part) {
    if (!part->empty() && *part != "." && *part != "..") {
      name = *part;
      break;
    }
  }
  // A drive prefix can only stand in the first component ("C:name").
  if (parts.size() == 1 && name.size() >= 2 && name[1] == ':' &&
      ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'))) {
    name.erase(0, 2);
  }
  name = CutToBytes(std::move(name), kMaxNameBytes);
  // Tested again because removing a drive prefix can expose such a name: "C:.." has become ".." by
  // now.
  if (name.empty() || name == "." || name == "..") name = "file";
  return name;
}

std::unique_ptr<ClipboardWriteStream> ClipboardTransferFolder::CreateFile(std::string_view peerName,
                                                                          int64_t maxBytes) {
  const std::string base = SafeBaseName(peerName);
  for (int number = 1; number <= 99; ++number) {
    const std::string name = number == 1 ? base : NumberedName(base, number);
    // O_EXCL makes the check and the creation one step. An existing file or link gives EEXIST, and
    // the next number is tried.
    const int fd = ::openat(folder_->fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) return std::make_unique<TransferFileStream>(folder_, fd, name, maxBytes);
    // Another number would not cure any other error, so it is reported at once.
    if (errno != EEXIST) throw LastError("creating a clipboard transfer file");
  }
  // Reached only when all 99 names were taken. LastError reports whatever errno holds.
  errno = EEXIST;
  throw LastError("creating a clipboard transfer file");
}

}  // namespace tarvex::messaging
