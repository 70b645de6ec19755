#include "base/ThreadPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// Counts tasks running at once and the most there ever were.
struct Concurrency {
  std::atomic<int> now{0}, most{0};
  void enter() {
    const int n = ++now;
    for (int m = most.load(); n > m && !most.compare_exchange_weak(m, n);) {
    }
    std::this_thread::yield();
  }
  void leave() { --now; }
};

TEST(ThreadPool, EveryIndexRunsOnceAndNoMoreAtOnceThanAsked) {
  for (std::size_t threads : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{0}}) {
    SCOPED_TRACE(threads);
    std::vector<std::atomic<int>> seen(5000);
    Concurrency c;
    base::forEachIndex(seen.size(), threads, [&](std::size_t i) {
      c.enter();
      ++seen[i];
      c.leave();
    });
    for (const auto& s : seen) ASSERT_EQ(s.load(), 1);
    const std::size_t limit = threads ? threads : base::TaskGroup::coreCount();
    EXPECT_LE(std::size_t(c.most.load()), limit);
  }
  base::forEachIndex(0, 4, [](std::size_t) { FAIL(); });
}

TEST(ThreadPool, AGroupKeepsItsLimitAndWaitsForTasksItsTasksGive) {
  base::TaskGroup group(2);
  Concurrency c;
  std::atomic<int> done{0}, given{0};
  for (int i = 0; i < 200; ++i)
    group.run([&, i] {
      c.enter();
      ++done;
      if (i % 10 == 0) group.run([&] { ++given; });  // queued from inside the group
      c.leave();
    });
  group.wait();
  EXPECT_EQ(done.load(), 200);
  EXPECT_EQ(given.load(), 20);
  EXPECT_LE(c.most.load(), 2);
}

// More tasks than the pool has threads each wait for a group of their own,
// as parts loading at a join decode their streams: all of it finishes.
TEST(ThreadPool, NestedWaitsNeverBlockThePool) {
  const std::size_t outer = 4 * base::TaskGroup::coreCount() + 3;
  std::atomic<std::size_t> inner{0};
  base::TaskGroup parts;
  for (std::size_t p = 0; p < outer; ++p)
    parts.run([&] {
      base::TaskGroup streams;
      for (int s = 0; s < 50; ++s) streams.run([&] { ++inner; });
      streams.wait();
      base::forEachIndex(10, 0, [&](std::size_t) { ++inner; });
    });
  parts.wait();
  EXPECT_EQ(inner.load(), outer * 60);
}

}  // namespace
