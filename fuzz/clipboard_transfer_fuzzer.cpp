// A clipboard transfer from a hostile peer: a real clipboard channel takes the peer's clipboard into a device
// clipboard (DeviceClipboardPlatform::ReceiveAsync) over an in-memory session, and the peer's row service
// answers with rows from the input. The input is a sequence of rows, each a u16 little-endian length and that
// many bytes (a property list); a row of length 0 ends an answer. The first answer is the format list
// (id, name, aspect, tymed, announced size, index), each later one the chunks of the next data fetch, in
// fetch order: so the announced sizes, the chunking, the file group and the peer's file names all come from
// the input. Invariants: the transfer ends; every item stored is within the size limit; a stored file lies
// inside the data folder.
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "foundation/common/property_list.h"
#include "foundation/common/shared_text_encoding.h"
#include "foundation/common/task_pool.h"
#include "foundation/testing/run_blocking.h"
#include "messaging/clipboard/clipboard_channel.h"
#include "messaging/clipboard/clipboard_data_object.h"
#include "messaging/clipboard/clipboard_names.h"
#include "messaging/clipboard/device_clipboard_platform.h"
#include "messaging/server/message_ids.h"
#include "messaging/server/message_server.h"
#include "messaging/server/provider_registry.h"
#include "messaging/server/row_request_handler.h"
#include "messaging/testing/memory_pipe.h"
#include "messaging/testing/test_session_connection.h"
#include "platform/clipboard/device_clipboard.h"

namespace {

using namespace tarvex;
using namespace tarvex::messaging;
using namespace std::chrono_literals;

constexpr int32_t kSizeLimit = 64 * 1024;

void Check(bool condition) {
  if (!condition) std::abort();
}

using Answer = std::vector<foundation::PropertyList>;

std::vector<Answer> Answers(std::span<const uint8_t> bytes) {
  std::vector<Answer> answers(1);
  while (bytes.size() >= 2) {
    const size_t length = std::min<size_t>(bytes[0] | (bytes[1] << 8), bytes.size() - 2);
    if (length == 0) {
      answers.emplace_back();
    } else {
      answers.back().emplace_back(bytes.subspan(2, length));
    }
    bytes = bytes.subspan(2 + length);
  }
  return answers;
}

class AnswerRows final : public IRowProvider {
 public:
  explicit AnswerRows(Answer rows) : rows_(std::move(rows)) {}
  int32_t Open(const foundation::PropertyList*) override { return 0; }
  int32_t MoveNext() override { return ++cursor_ < rows_.size() ? 0 : 1; }
  int32_t GetRow(std::optional<foundation::PropertyList>& row) override {
    row = rows_[cursor_];
    return 0;
  }
  int32_t Close() override { return 0; }

 private:
  Answer rows_;
  size_t cursor_ = static_cast<size_t>(-1);
};

// Hands out the answers in order: the format list to the format provider, the rest to the data fetches.
class Script {
 public:
  explicit Script(std::vector<Answer> answers) : answers_(std::move(answers)) {}
  Answer Formats() {
    std::lock_guard lock(mutex_);
    return answers_[0];
  }
  Answer NextData() {
    std::lock_guard lock(mutex_);
    return next_ < answers_.size() ? answers_[next_++] : Answer{};
  }

 private:
  std::mutex mutex_;
  std::vector<Answer> answers_;
  size_t next_ = 1;
};

const std::filesystem::path& DataFolder() {
  static const std::filesystem::path folder = [] {
    auto path = std::filesystem::temp_directory_path() / ("clipboard_transfer_fuzzer." + std::to_string(getpid()));
    std::filesystem::create_directories(path);
    return path;
  }();
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto script = std::make_shared<Script>(Answers(std::span<const uint8_t>(data, size)));
  auto registry = std::make_shared<ProviderRegistry>();
  registry->Register(
      std::string(clipboard_names::kFormatProvider),
      [script](const std::string&, IMessageSink&) { return std::make_shared<AnswerRows>(script->Formats()); },
      ClipboardDataObject::FormatSchema());
  registry->Register(
      std::string(clipboard_names::kDataProvider),
      [script](const std::string&, IMessageSink&) { return std::make_shared<AnswerRows>(script->NextData()); },
      ClipboardDataObject::DataSchema());

  auto [ours, theirs] = test::MakePipePair();
  auto ourConnection = std::make_shared<test::TestSessionConnection>(ours, ours);
  auto theirConnection = std::make_shared<test::TestSessionConnection>(theirs, theirs);
  ourConnection->OnEnd = [ours = ours] { ours->Close(); };
  theirConnection->OnEnd = [theirs = theirs] { theirs->Close(); };
  auto channel = std::make_shared<ClipboardChannel>();
  auto peer = std::make_shared<MessageServer>();
  for (MessageServer* server : {static_cast<MessageServer*>(channel.get()), peer.get()}) {
    server->SetDetachWait(10s);
    server->SetMaxFrameLength(1 << 20);
  }
  peer->RegisterHandler(service_group::kRows, std::make_shared<RowRequestHandler>(registry));
  channel->Attach(ourConnection);
  peer->Attach(theirConnection);
  ourConnection->Establish();
  theirConnection->Establish();

  auto clipboard = std::make_shared<platform::DeviceClipboard>();
  auto receiver = std::make_shared<DeviceClipboardPlatform>(clipboard, DataFolder());
  receiver->SetDefaultSizeLimit(kSizeLimit);
  (void)foundation::RunBlocking(foundation::TaskPool::Executor(), receiver->ReceiveAsync(channel));

  const uint32_t streamId = clipboard->RegisterFormat(clipboard_names::kStreamFormat);
  const auto folder = std::filesystem::weakly_canonical(DataFolder());
  for (const auto& item : clipboard->Items()) {
    if (item.FormatId == streamId) {
      const std::filesystem::path stored(foundation::SharedTextEncoding::Decode(item.Data));
      const auto where = std::filesystem::weakly_canonical(stored);
      const auto relative = where.lexically_relative(folder);
      Check(!relative.empty() && *relative.begin() != "..");
    } else {
      Check(item.Data.size() <= static_cast<size_t>(kSizeLimit));
    }
  }
  channel->Detach();
  peer->Detach();
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(DataFolder(), ignored)) {
    std::filesystem::remove_all(entry.path(), ignored);
  }
  return 0;
}
