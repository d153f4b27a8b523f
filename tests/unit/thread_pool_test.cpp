// Running work over a range on the pool: every item exactly once, on one
// thread or many, below and above the threshold, forced or not.
#include "lib/thread_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "tests/unit/saved_globals.h"

namespace {

struct visit_counts {
  std::vector<std::atomic<int>> seen;
  explicit visit_counts(size_t count) : seen(count) {}
};

void count_visits(size_t begin, size_t end, void *context) {
  auto *counts = static_cast<visit_counts *>(context);
  for (size_t i = begin; i < end; ++i) counts->seen[i].fetch_add(1, std::memory_order_relaxed);
}

TEST(ThreadPool, EveryItemOnce) {
  saved_value<thread_pool_record> saved{thread_pool};
  struct {
    int threads;
    bool forced;
  } settings[] = {{1, false}, {4, false}, {4, true}, {16, false}};
  for (const auto &setting : settings) {
    thread_pool.threads = setting.threads;
    thread_pool.forced = setting.forced;
    thread_pool.parallel_threshold = setting.forced ? 2 : 64;
    for (size_t count : {0u, 1u, 2u, 63u, 64u, 65u, 1000u, 100003u}) {
      visit_counts counts(count);
      run_in_parallel(count, 32, count_visits, &counts);
      // Parts run one by one whatever the threshold.
      run_parts_in_parallel(count, count_visits, &counts);
      size_t wrong = 0;
      for (size_t i = 0; i < count; ++i) wrong += counts.seen[i].load() != 2;
      EXPECT_EQ(wrong, 0u) << setting.threads << " threads, forced " << setting.forced
                           << ", " << count << " items";
    }
  }
}

// Work started on the pool and finished later: every item once, whatever
// the caller did in between, and whether or not any thread took part.
TEST(ThreadPool, StartedWorkIsFinishedOnce) {
  saved_value<thread_pool_record> saved{thread_pool};
  for (const int threads : {1, 4}) {
    thread_pool.threads = threads;
    thread_pool.forced = false;
    thread_pool.parallel_threshold = 64;
    for (size_t count : {0u, 10u, 5000u}) {
      visit_counts counts(count);
      parallel_run run;
      start_in_parallel(&run, count, 32, count_visits, &counts);
      size_t busy = 0;
      for (int i = 0; i < 100000; ++i) busy += static_cast<size_t>(i) % 7;
      finish_in_parallel(&run);
      size_t wrong = 0;
      for (size_t i = 0; i < count; ++i) wrong += counts.seen[i].load() != 1;
      EXPECT_EQ(wrong, 0u) << threads << " threads, " << count << " items, " << busy;
    }
  }
}

}  // namespace
