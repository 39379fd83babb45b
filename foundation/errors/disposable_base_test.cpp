/*
 * Checks that the clean-up runs at most once per object, whether Dispose, the destructor or racing
 * threads trigger it. The test resource counts explicit and destructor releases separately in a
 * Counts object that outlives it, so the numbers can still be read after destruction.
 */
#include "foundation/errors/disposable_base.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

namespace tarvex::foundation {
namespace {

struct Counts {
  std::atomic<int> explicitRelease{0};
  std::atomic<int> destructorRelease{0};
};

class Resource final : public DisposableBase {
 public:
  explicit Resource(Counts& counts, bool throwOnRelease = false) : counts_(counts), throw_(throwOnRelease) {}
  ~Resource() override { ReleaseOnDestruction(); }

 protected:
  void Release(bool disposing) override {
    (disposing ? counts_.explicitRelease : counts_.destructorRelease)++;
    // Throws after counting, so a failed release still shows in the counters.
    if (throw_) throw std::runtime_error("release failed");
  }

 private:
  Counts& counts_;
  bool throw_;
};

TEST(DisposableBaseTest, ReleasesExactlyOnceOnEveryPath) {
  {
    Counts counts;
    {
      Resource resource(counts);
      resource.Dispose();
      resource.Dispose();
      EXPECT_TRUE(resource.IsDisposed());
    }
    EXPECT_EQ(counts.explicitRelease, 1);
    EXPECT_EQ(counts.destructorRelease, 0) << "the destructor must not release a disposed object again";
  }
  {
    Counts counts;
    { Resource resource(counts); }
    EXPECT_EQ(counts.explicitRelease, 0);
    EXPECT_EQ(counts.destructorRelease, 1);
  }
}

TEST(DisposableBaseTest, ConcurrentDisposeReleasesOnce) {
  Counts counts;
  Resource resource(counts);
  std::vector<std::thread> threads;
  threads.reserve(8);
  for (int i = 0; i < 8; ++i) threads.emplace_back([&] { resource.Dispose(); });
  // A losing Dispose call may return while the winner is still releasing; joining every thread
  // makes the count final.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(counts.explicitRelease, 1);
}

TEST(DisposableBaseTest, FailingReleaseReachesDisposeButNeverLeavesADestructor) {
  Counts counts;
  {
    Resource resource(counts, /*throwOnRelease=*/true);
    EXPECT_THROW(resource.Dispose(), std::runtime_error);
    // The flag was set before Release threw, so this call returns early, and so does the
    // destructor's attempt.
    EXPECT_NO_THROW(resource.Dispose());
  }
  EXPECT_NO_THROW({ Resource resource(counts, /*throwOnRelease=*/true); });
  EXPECT_EQ(counts.explicitRelease, 1);
  EXPECT_EQ(counts.destructorRelease, 1);
}

}  // namespace
}  // namespace tarvex::foundation
