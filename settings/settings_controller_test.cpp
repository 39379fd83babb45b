/*
 * Checks the path of a change code from NotifyChanged through Changed, raised at once, to Settled,
 * raised when the window ends or when a flush or disposal forces it. Recorders collect both
 * streams across threads. Tests that wait for the worker use a window of milliseconds; the others
 * use an hour, so that only explicit calls hand a code over. The rest covers stored texts, host
 * entries, identity and the shared instance.
 */
#include "settings/settings_controller.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>

#include "foundation/config/config_identity.h"
#include "foundation/config/config_test_fixture.h"

namespace tarvex::settings {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Collects codes from any thread and waits for a count of them.
class CodeRecorder {
 public:
  void Add(int32_t code) {
    std::lock_guard lock(mutex_);
    codes_.push_back(code);
    changed_.notify_all();
  }
  // The codes once there are `count` of them, or what arrived within 10 s.
  std::vector<int32_t> WaitFor(size_t count) {
    std::unique_lock lock(mutex_);
    // The predicate is tested under the lock before any sleep, so codes that came earlier count.
    // On a timeout the shorter list is returned and the caller's matcher fails, instead of the
    // test hanging.
    changed_.wait_for(lock, 10s, [&] { return codes_.size() >= count; });
    return codes_;
  }
  // Does not wait, so it suits codes raised before the calling thread got here, not codes still
  // due from the worker.
  std::vector<int32_t> Codes() {
    std::lock_guard lock(mutex_);
    return codes_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<int32_t> codes_;
};

// A controller with a short settle window and both events recorded.
class ControllerFixture : public ::testing::Test {
 protected:
  explicit ControllerFixture(std::chrono::milliseconds window = 100ms) : controller_(window) {
    controller_.Changed.Subscribe([this](int32_t code) { changed_.Add(code); });
    controller_.Settled.Subscribe([this](int32_t code) { settled_.Add(code); });
  }

  // Declared before the controller, so they outlive its worker.
  CodeRecorder changed_;
  CodeRecorder settled_;
  SettingsController controller_;
};

TEST(SettingsControllerTest, BurstPrecedenceTable) {
  struct Case {
    std::vector<int32_t> burst;
    int32_t settled;
  };
  // Arrival order does not decide: 9 wins both before and after 93, and 95 holds against the later
  // 91, 92 and 93. Repeats merge, so three times 93 settles as one 93.
  const Case cases[] = {
      {{9, 93}, 9}, {{93, 9}, 9}, {{94, 95}, 95}, {{95, 91, 92, 93}, 95}, {{93, 93, 93}, 93}, {{1, 49, 28}, 28},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.burst));
    // The window is long against a burst of a few calls, so the burst settles once.
    CodeRecorder changed;
    CodeRecorder settled;
    SettingsController controller(300ms);
    controller.Changed.Subscribe([&](int32_t code) { changed.Add(code); });
    controller.Settled.Subscribe([&](int32_t code) { settled.Add(code); });
    for (int32_t code : c.burst) controller.NotifyChanged(code);
    // Read without waiting, because Changed has been raised for each code by the time
    // NotifyChanged returns.
    EXPECT_EQ(changed.Codes(), c.burst);
    EXPECT_THAT(settled.WaitFor(1), ElementsAre(c.settled));
    // Nothing more arrives after the window.
    controller.FlushPendingChange();
    // The burst is already handed over, so the flush finds nothing pending and raises kNoChange. A
    // second settled code from the burst would show up between the two.
    EXPECT_THAT(settled.WaitFor(2), ElementsAre(c.settled, SettingsController::kNoChange));
    controller.Dispose();
  }
}

TEST_F(ControllerFixture, SeparateChangesSettleSeparately) {
  controller_.NotifyChanged(94);
  // Waiting here closes the first window. Without it both codes could fall into one burst and
  // settle as a single code.
  EXPECT_THAT(settled_.WaitFor(1), ElementsAre(94));
  controller_.NotifyChanged(44);
  EXPECT_THAT(settled_.WaitFor(2), ElementsAre(94, 44));
}

TEST_F(ControllerFixture, AThrowingHandlerDoesNotStopTheWorker) {
  std::atomic<int> calls{0};
  controller_.Settled.Subscribe([&](int32_t) {
    // fetch_add returns the count before the increment, so only the first call throws. The later
    // 10 can arrive only if the worker survived that.
    if (calls.fetch_add(1) == 0) throw std::runtime_error("handler failure");
  });
  // The recorder runs before the thrower, so it sees every code.
  controller_.NotifyChanged(9);
  EXPECT_THAT(settled_.WaitFor(1), ElementsAre(9));
  controller_.NotifyChanged(10);
  EXPECT_THAT(settled_.WaitFor(2), ElementsAre(9, 10));
  // Joins the worker, so the handler is done with `calls`.
  controller_.Dispose();
  EXPECT_EQ(calls.load(), 2);
}

class LongWindowFixture : public ControllerFixture {
 protected:
  // An hour never runs out within a test, so codes settle only through FlushPendingChange or
  // Dispose, and the recorders can be read without waiting.
  LongWindowFixture() : ControllerFixture(1h) {}
};

TEST_F(LongWindowFixture, DisposeHandsOverThePendingCodeOnce) {
  controller_.NotifyChanged(45);
  controller_.Dispose();
  EXPECT_THAT(settled_.Codes(), ElementsAre(45));
  // The second call must neither fail nor hand over 45 again; the last check of the test would
  // show the repeat.
  controller_.Dispose();
  EXPECT_TRUE(controller_.IsDisposed());
  // After disposal a code is still raised as changed, but nobody settles it.
  controller_.NotifyChanged(9);
  EXPECT_THAT(changed_.Codes(), ElementsAre(45, 9));
  EXPECT_THAT(settled_.Codes(), ElementsAre(45));
}

TEST_F(LongWindowFixture, FlushHandsOverAtOnceAndAppliedCodesAreNotStored) {
  // A flush with nothing pending still raises Settled, with kNoChange as its code.
  controller_.FlushPendingChange();
  EXPECT_THAT(settled_.Codes(), ElementsAre(SettingsController::kNoChange));

  // While applying, 9 reaches Changed but is not kept as pending, so the next flush reports
  // kNoChange. Once the flag is off, 11 is stored and settles as usual.
  controller_.SetApplying(true);
  controller_.NotifyChanged(9);
  controller_.SetApplying(false);
  controller_.FlushPendingChange();
  EXPECT_THAT(changed_.Codes(), ElementsAre(9));
  EXPECT_THAT(settled_.Codes(), ElementsAre(SettingsController::kNoChange, SettingsController::kNoChange));

  controller_.NotifyChanged(11);
  controller_.FlushPendingChange();
  EXPECT_EQ(settled_.Codes().back(), 11);
}

TEST_F(LongWindowFixture, NamedTextsKeepStoredOrderAndTheFirstOfARepeatedName) {
  controller_.SetNamedTexts({{"zeta", "1"}, {"alpha", "2"}, {"zeta", "3"}});
  EXPECT_THAT(controller_.GetNamedTexts(),
              ElementsAre(std::pair<std::string, std::string>{"zeta", "1"},
                          std::pair<std::string, std::string>{"alpha", "2"}));
  // Handing back the texts already held raises no code. The two 49s below belong to the first call
  // and to the one that adds "new".
  controller_.SetNamedTexts(controller_.NamedTexts());
  controller_.SetNamedTexts({{"zeta", "1"}, {"alpha", "2"}, {"zeta", "3"}, {"new", "4"}});
  EXPECT_EQ(controller_.GetNamedTexts().back().first, "new");
  EXPECT_THAT(changed_.Codes(), ElementsAre(49, 49));

  // A cut list from a peer reads up to its first missing item.
  foundation::PropertyList odd;
  // Item 0 alone is a name without its text, so no pair can be formed and the result is empty.
  odd.AddString(0, "only a name");
  controller_.SetNamedTexts(odd);
  EXPECT_THAT(controller_.GetNamedTexts(), IsEmpty());
}

TEST_F(LongWindowFixture, LabelRaisesOneOnlyWhenItDiffers) {
  controller_.SetLabel("host");
  controller_.SetLabel("host");
  EXPECT_EQ(controller_.Label(), "host");
  EXPECT_THAT(changed_.Codes(), ElementsAre(1));
}

TEST_F(LongWindowFixture, HostEntryOperationsForwardTheListCodes) {
  // The endpoint joins the second and third arguments with a colon: "wss" and 443 give "wss:443".
  auto entry = controller_.AddHostEntry("", "wss", 443, "office", 0, -1);
  EXPECT_EQ(entry->Endpoint(), "wss:443");
  EXPECT_EQ(entry->Text1(), "office");
  EXPECT_EQ(entry->Value6(), 1);
  EXPECT_EQ(entry->Order(), 0);
  auto first = std::make_shared<HostSettings>();
  // Inserting at 0 renumbers the entries behind it, so the earlier entry moves from order 0 to 1.
  controller_.InsertHostEntry(first, 0);
  EXPECT_EQ(controller_.HostEntries()->Snapshot().front(), first);
  EXPECT_EQ(entry->Order(), 1);
  EXPECT_EQ(changed_.Codes().back(), 95);

  EXPECT_EQ(controller_.RemoveHostEntry(nullptr), SettingsController::kNotFound);
  EXPECT_EQ(controller_.RemoveHostEntry(first), 0);

  // Hands over whatever the calls above left pending. The flush after the clear then shows the
  // effect of the clear alone: with false it empties the list but leaves no code to settle.
  controller_.FlushPendingChange();
  controller_.ClearHostEntries(false);
  EXPECT_EQ(changed_.Codes().back(), 95);
  controller_.FlushPendingChange();
  EXPECT_EQ(settled_.Codes().back(), SettingsController::kNoChange);
  EXPECT_TRUE(controller_.HostEntries()->Snapshot().empty());
}

class ControllerIdentityTest : public foundation::ConfigFixture {};

TEST_F(ControllerIdentityTest, IdentityTextIsStoredInTheConfigurationIdentity) {
  SettingsController controller(1h);
  std::vector<int32_t> codes;
  controller.Changed.Subscribe([&](int32_t code) { codes.push_back(code); });
  const foundation::Guid guid = foundation::Guid::NewRandom();
  controller.SetIdentityText(guid.ToString());
  EXPECT_EQ(controller.IdentityGuid(), guid);
  EXPECT_EQ(controller.IdentityText(), "{" + guid.ToString() + "}");
  EXPECT_EQ(foundation::ConfigIdentity::Instance().GetOrCreateGuid(), guid);
  // The same GUID in braces and a text that is no GUID both leave the identity alone, so 28 stays
  // the only code.
  controller.SetIdentityText(controller.IdentityText());
  controller.SetIdentityText("not a guid");
  EXPECT_THAT(codes, ElementsAre(28));

  const foundation::Guid other = foundation::Guid::NewRandom();
  // Loading changes this controller's GUID only: the configuration keeps the earlier one and no
  // code is raised.
  controller.LoadIdentityText(other.ToString());
  EXPECT_EQ(controller.IdentityGuid(), other);
  EXPECT_EQ(foundation::ConfigIdentity::Instance().GetOrCreateGuid(), guid);
  EXPECT_THAT(codes, ElementsAre(28));
}

TEST(SettingsControllerInstanceTest, OneDefaultControllerUntilReset) {
  auto first = SettingsController::Instance();
  EXPECT_EQ(SettingsController::Instance(), first);
  SettingsController::ResetInstance();
  // The test still holds the old controller, so the new one cannot reuse its address and compare
  // equal by chance.
  EXPECT_NE(SettingsController::Instance(), first);
  SettingsController::ResetInstance();
}

}  // namespace
}  // namespace tarvex::settings
