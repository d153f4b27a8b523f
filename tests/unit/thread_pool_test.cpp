// Running work over a range on the pool: every item exactly once, on one
// thread or many, below and above the threshold, forced or not, and with
// several threads handing it runs at once.
#include "lib/thread_pool.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <thread>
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

// Several callers at once, as the helpers reading ahead hand the pool their
// directories' status reads while the printing thread hands it its own:
// each caller's items once, whether its runs wait (every chunk worth a
// thread) or not, started and finished or run at once.
struct caller_work {
  visit_counts counts;
  bool waiting;
  bool started;
  explicit caller_work(size_t count, bool waits, bool start)
      : counts(count), waiting(waits), started(start) {}
};

void call_pool(caller_work *work) {
  const size_t count = work->counts.seen.size();
  for (int round = 0; round < 20; ++round) {
    if (work->started) {
      parallel_run run;
      if (work->waiting)
        start_waiting_in_parallel(&run, count, 1, count_visits, &work->counts);
      else
        start_in_parallel(&run, count, 8, count_visits, &work->counts);
      finish_in_parallel(&run);
    } else if (work->waiting) {
      run_waiting_in_parallel(count, 1, count_visits, &work->counts);
    } else {
      run_in_parallel(count, 8, count_visits, &work->counts);
    }
  }
}

TEST(ThreadPool, SeveralCallersEachFinishTheirOwn) {
  saved_value<thread_pool_record> saved{thread_pool};
  for (const int threads : {1, 4, 16}) {
    thread_pool.threads = threads;
    thread_pool.waiting_threads = threads > 1 ? most_threads_in_flight : 1;
    thread_pool.forced = false;
    thread_pool.parallel_threshold = 64;
    std::vector<caller_work *> works;
    for (const size_t count : {1u, 2u, 70u, 300u, 5000u})
      for (const bool waiting : {false, true})
        for (const bool started : {false, true})
          works.push_back(new caller_work(count, waiting, started));
    std::vector<std::thread> callers;
    for (caller_work *work : works) callers.emplace_back(call_pool, work);
    for (std::thread &caller : callers) caller.join();
    for (caller_work *work : works) {
      size_t wrong = 0;
      for (auto &seen : work->counts.seen) wrong += seen.load() != 20;
      EXPECT_EQ(wrong, 0u) << threads << " threads, " << work->counts.seen.size()
                           << " items, waiting " << work->waiting << ", started "
                           << work->started;
      delete work;
    }
  }
}

// Work that waits takes no thread of the pool with one thread: the
// one-thread path stays on the calling thread.
struct thread_record {
  pthread_t caller;
  std::atomic<int> elsewhere{0};
};

void note_thread(size_t, size_t, void *context) {
  auto *record = static_cast<thread_record *>(context);
  if (!pthread_equal(pthread_self(), record->caller)) record->elsewhere.fetch_add(1);
}

TEST(ThreadPool, WaitingWorkStaysOnTheCallerWithOneThread) {
  saved_value<thread_pool_record> saved{thread_pool};
  thread_pool.threads = 1;
  thread_pool.waiting_threads = 1;
  thread_pool.forced = false;
  thread_record record;
  record.caller = pthread_self();
  run_waiting_in_parallel(1000, 1, note_thread, &record);
  EXPECT_EQ(record.elsewhere.load(), 0);
}

}  // namespace
