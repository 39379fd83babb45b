#include "platform/framesource/frame_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/pixelbuffer/media_status.h"

extern char** environ;

namespace tarvex::platform {

namespace {

using namespace std::chrono_literals;

constexpr uint32_t kHelloMagic = 0x56534654;  // "TFSV"
// A server renders a frame in milliseconds; one that has not answered by then is stuck or gone.
constexpr auto kAnswerTimeout = 10s;
// The consumer lets frames go at its frame rate; a slot that stays taken this long means it keeps them all.
constexpr auto kSlotTimeout = 5s;
constexpr uint64_t kMaxFrameSize = uint64_t{16384} * 16384 * 4;

struct Hello {
  uint32_t Magic;
  int32_t Status;
  int32_t Width;
  int32_t Height;
  uint32_t Format;
  uint32_t Reserved;
  uint64_t FrameSize;
};

struct SlotsMessage {
  uint32_t Count;
  uint32_t Reserved;
  uint64_t Size;
};

struct Request {
  uint32_t Slot;
};

struct Reply {
  int32_t Status;
  uint32_t Slot;
};

bool SendPacket(int socket, const void* data, size_t size, const int* fds = nullptr, size_t fdCount = 0) {
  iovec part{const_cast<void*>(data), size};
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * FrameServerClient::kMaxSlots)] = {};
  if (fdCount > 0) {
    message.msg_control = control;
    message.msg_controllen = CMSG_SPACE(sizeof(int) * fdCount);
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int) * fdCount);
    std::memcpy(CMSG_DATA(header), fds, sizeof(int) * fdCount);
  }
  for (;;) {
    const ssize_t sent = ::sendmsg(socket, &message, MSG_NOSIGNAL);
    if (sent == static_cast<ssize_t>(size)) return true;
    if (sent < 0 && errno == EINTR) continue;
    return false;
  }
}

// One packet of exactly `size` bytes: 1, or 0 when the peer has gone, or -1 for anything else (a packet of
// another size, a failure, `timeout` passed). Descriptors that came with it are appended to `fds`.
int ReceivePacket(int socket, void* data, size_t size, std::chrono::milliseconds timeout,
                  std::vector<int>* fds = nullptr) {
  if (timeout.count() >= 0) {
    pollfd wait{socket, POLLIN, 0};
    int ready;
    do {
      ready = ::poll(&wait, 1, static_cast<int>(timeout.count()));
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0) return -1;
  }
  iovec part{data, size};
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * FrameServerClient::kMaxSlots)] = {};
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  ssize_t received;
  do {
    received = ::recvmsg(socket, &message, MSG_CMSG_CLOEXEC);
  } while (received < 0 && errno == EINTR);
  std::vector<int> arrived;
  for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr; header = CMSG_NXTHDR(&message, header)) {
    if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) continue;
    const size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (size_t i = 0; i < count; ++i) {
      int fd;
      std::memcpy(&fd, CMSG_DATA(header) + i * sizeof(int), sizeof fd);
      arrived.push_back(fd);
    }
  }
  const bool whole = received == static_cast<ssize_t>(size) && (message.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) == 0;
  if (fds != nullptr && whole) {
    fds->insert(fds->end(), arrived.begin(), arrived.end());
  } else {
    for (int fd : arrived) ::close(fd);
  }
  if (received == 0) return 0;
  return whole ? 1 : -1;
}

bool KnownFormat(uint32_t format) {
  const auto value = static_cast<PixelFormat>(format);
  return IsBiPlanar420(value) || value == PixelFormat::kBgra;
}

// Copies the planes: the source may lay its rows out wider than the slot does.
void CopyImage(const PixelBuffer& from, PixelBuffer& to) {
  const bool planar = from.PlaneCount() > 0;
  for (int32_t plane = 0; plane < std::max<int32_t>(1, from.PlaneCount()); ++plane) {
    const int32_t sourceRow = planar ? from.BytesPerRowOfPlane(plane) : from.BytesPerRow();
    const int32_t targetRow = planar ? to.BytesPerRowOfPlane(plane) : to.BytesPerRow();
    const uint8_t* source = planar ? from.BaseAddressOfPlane(plane) : from.BaseAddress();
    uint8_t* target = planar ? to.BaseAddressOfPlane(plane) : to.BaseAddress();
    const size_t rowBytes = static_cast<size_t>(std::min(sourceRow, targetRow));
    for (int32_t row = 0, rows = planar ? from.HeightOfPlane(plane) : from.Height(); row < rows; ++row) {
      std::memcpy(target + static_cast<size_t>(row) * targetRow, source + static_cast<size_t>(row) * sourceRow,
                  rowBytes);
    }
  }
}

}  // namespace

// The slots' memory and which of them an image holds; shared with the images, which may outlive the client.
// Each slot stays mapped for the life of the client and its images: with each frame mapped afresh (or its
// pages dropped after use), the encoder's reads of it made the encode about half again as slow on a
// virtual machine, however the pages were brought in beforehand.
struct FrameServerClient::Slots {
  std::mutex mutex;
  std::condition_variable freed;
  std::vector<int> fds;
  std::vector<uint8_t*> mapped;
  size_t size = 0;
  std::vector<bool> taken;

  ~Slots() {
    for (uint8_t* address : mapped) ::munmap(address, size);
    for (int fd : fds) ::close(fd);
  }
  void Free(size_t slot) {
    {
      std::lock_guard lock(mutex);
      taken[slot] = false;
    }
    freed.notify_all();
  }
};

int32_t FrameServerClient::Spawn(const std::string& program, const std::vector<std::string>& arguments,
                                 size_t slots, std::unique_ptr<FrameServerClient>& out) {
  out.reset();
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) return media_status::kNotAvailable;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // dup2 onto the fixed number clears close-on-exec there; the same number would need it cleared by hand.
  if (ends[1] == FrameServerClient::kServerDescriptor) {
    const int moved = ::fcntl(ends[1], F_DUPFD_CLOEXEC, FrameServerClient::kServerDescriptor + 1);
    ::close(ends[1]);
    ends[1] = moved;
  }
  posix_spawn_file_actions_adddup2(&actions, ends[1], FrameServerClient::kServerDescriptor);
  std::vector<char*> argv;
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int error = ends[1] < 0 ? EBADF : ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (ends[1] >= 0) ::close(ends[1]);
  if (error != 0) {
    ::close(ends[0]);
    return media_status::kNotAvailable;
  }
  return Start(ends[0], pid, slots, out);
}

int32_t FrameServerClient::Connect(int socket, size_t slots, std::unique_ptr<FrameServerClient>& out) {
  out.reset();
  return Start(socket, -1, slots, out);
}

int32_t FrameServerClient::Start(int socket, pid_t child, size_t slots, std::unique_ptr<FrameServerClient>& out) {
  std::unique_ptr<FrameServerClient> client(new FrameServerClient());
  client->socket_ = socket;
  client->child_ = child;
  const int32_t status = client->Handshake(slots);
  if (status != media_status::kOk) return status;  // the client's destructor closes the socket, ends the child
  out = std::move(client);
  return media_status::kOk;
}

int32_t FrameServerClient::Handshake(size_t slots) {
  if (slots < 1 || slots > kMaxSlots) return media_status::kInvalidArgument;
  Hello hello{};
  if (ReceivePacket(socket_, &hello, sizeof hello, kAnswerTimeout) != 1 || hello.Magic != kHelloMagic) {
    return media_status::kNotAvailable;
  }
  if (hello.Status != media_status::kOk) return hello.Status;
  if (hello.Width < 1 || hello.Height < 1 || !KnownFormat(hello.Format) || hello.FrameSize == 0 ||
      hello.FrameSize > kMaxFrameSize) {
    return media_status::kBadData;
  }
  width_ = hello.Width;
  height_ = hello.Height;
  format_ = hello.Format;
  frameSize_ = static_cast<size_t>(hello.FrameSize);
  slots_ = std::make_shared<Slots>();
  slots_->size = frameSize_;
  for (size_t i = 0; i < slots; ++i) {
    const int fd = ::memfd_create("tarvex-frame", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) return media_status::kAllocationFailed;
    slots_->fds.push_back(fd);
    if (::ftruncate(fd, static_cast<off_t>(frameSize_)) != 0) return media_status::kAllocationFailed;
    // The server gets these descriptors: sealed, no process can shrink a slot under this one's mapping
    // (a read past a shrunk file's end is a SIGBUS here, not an error).
    if (::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0) {
      return media_status::kAllocationFailed;
    }
    void* address = ::mmap(nullptr, frameSize_, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (address == MAP_FAILED) return media_status::kAllocationFailed;
    slots_->mapped.push_back(static_cast<uint8_t*>(address));
  }
  slots_->taken.assign(slots, false);
  const SlotsMessage message{static_cast<uint32_t>(slots), 0, hello.FrameSize};
  if (!SendPacket(socket_, &message, sizeof message, slots_->fds.data(), slots)) return media_status::kNotAvailable;
  return media_status::kOk;
}

FrameServerClient::~FrameServerClient() {
  // The server ends once its end of the socket reads nothing more; one that does not is ended.
  if (socket_ >= 0) ::close(socket_);
  if (child_ <= 0) return;
  const auto deadline = std::chrono::steady_clock::now() + 2s;
  while (::waitpid(child_, nullptr, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(child_, SIGKILL);
      ::waitpid(child_, nullptr, 0);
      return;
    }
    std::this_thread::sleep_for(5ms);
  }
}

int32_t FrameServerClient::Next(std::shared_ptr<PixelBuffer>& out) {
  out.reset();
  if (!slots_) return media_status::kNotAvailable;
  size_t slot = 0;
  {
    std::unique_lock lock(slots_->mutex);
    const auto free = [&] {
      const auto it = std::find(slots_->taken.begin(), slots_->taken.end(), false);
      slot = static_cast<size_t>(it - slots_->taken.begin());
      return it != slots_->taken.end();
    };
    if (!slots_->freed.wait_for(lock, kSlotTimeout, free)) return media_status::kNotAvailable;
    slots_->taken[slot] = true;
  }
  const Request request{static_cast<uint32_t>(slot)};
  Reply reply{};
  if (!SendPacket(socket_, &request, sizeof request) ||
      ReceivePacket(socket_, &reply, sizeof reply, kAnswerTimeout) != 1 || reply.Slot != slot) {
    slots_->Free(slot);
    slots_.reset();  // the exchange is out of step or the server gone: no later frame can be trusted
    return media_status::kNotAvailable;
  }
  if (reply.Status != media_status::kOk) {
    slots_->Free(slot);
    return reply.Status;
  }
  auto release = [slots = slots_, slot] { slots->Free(slot); };
  return PixelBuffer::CreateWithBytes(width_, height_, static_cast<PixelFormat>(format_), {}, slots_->mapped[slot],
                                      frameSize_, std::move(release), out);
}

int RunFrameServer(int socket, const std::function<int32_t(std::unique_ptr<FrameGenerator>&)>& open) {
  std::unique_ptr<FrameGenerator> generator;
  int32_t status = open(generator);
  if (status == media_status::kOk && !generator) status = media_status::kNotAvailable;
  std::shared_ptr<PixelBuffer> pending;  // the first frame, taken to learn the geometry
  if (status == media_status::kOk) status = generator->Next(pending);
  std::shared_ptr<PixelBuffer> layout;  // the slots' layout: the plain one for the geometry (never touched)
  if (status == media_status::kOk) status = PixelBuffer::Create(pending->Width(), pending->Height(), pending->Format(), layout);
  Hello hello{kHelloMagic, status, 0, 0, 0, 0, 0};
  if (status == media_status::kOk) {
    hello.Width = pending->Width();
    hello.Height = pending->Height();
    hello.Format = static_cast<uint32_t>(pending->Format());
    hello.FrameSize = layout->DataSize();
  }
  if (!SendPacket(socket, &hello, sizeof hello) || status != media_status::kOk) return 1;

  SlotsMessage slots{};
  std::vector<int> fds;
  if (ReceivePacket(socket, &slots, sizeof slots, std::chrono::milliseconds(-1), &fds) != 1) return 1;
  std::vector<void*> mapped;
  bool valid = slots.Count >= 1 && slots.Count <= FrameServerClient::kMaxSlots && fds.size() == slots.Count &&
               slots.Size == hello.FrameSize;
  for (int fd : fds) {
    struct stat facts {};
    void* address = MAP_FAILED;
    if (valid && ::fstat(fd, &facts) == 0 && static_cast<uint64_t>(facts.st_size) >= slots.Size) {
      address = ::mmap(nullptr, static_cast<size_t>(slots.Size), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    }
    ::close(fd);
    if (address == MAP_FAILED) {
      valid = false;
    } else {
      mapped.push_back(address);
    }
  }
  const auto unmap = [&] {
    for (void* address : mapped) ::munmap(address, static_cast<size_t>(slots.Size));
  };
  if (!valid) {
    unmap();
    return 1;
  }

  int exitStatus = 0;
  for (;;) {
    Request request{};
    const int received = ReceivePacket(socket, &request, sizeof request, std::chrono::milliseconds(-1));
    if (received == 0) break;  // the client has gone
    if (received < 0 || request.Slot >= mapped.size()) {
      exitStatus = 1;
      break;
    }
    std::shared_ptr<PixelBuffer> image = std::move(pending);
    Reply reply{media_status::kOk, request.Slot};
    if (!image) reply.Status = generator->Next(image);
    if (reply.Status == media_status::kOk &&
        (image->Width() != hello.Width || image->Height() != hello.Height ||
         static_cast<uint32_t>(image->Format()) != hello.Format)) {
      reply.Status = media_status::kInvalidArgument;  // the slots hold the first geometry only
    }
    if (reply.Status == media_status::kOk) {
      std::shared_ptr<PixelBuffer> target;
      reply.Status = PixelBuffer::CreateWithBytes(hello.Width, hello.Height, image->Format(), {},
                                                  static_cast<uint8_t*>(mapped[request.Slot]),
                                                  static_cast<size_t>(slots.Size), nullptr, target);
      if (reply.Status == media_status::kOk) {
        PixelBufferLock lock(*image, PixelBuffer::kLockReadOnly);
        CopyImage(*image, *target);
      }
    }
    image.reset();  // back to the source's own recycling before the client hears of it
    if (!SendPacket(socket, &reply, sizeof reply)) break;
  }
  unmap();
  return exitStatus;
}

}  // namespace tarvex::platform
