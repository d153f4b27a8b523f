// Helper threads that cannot start, or that find no memory, or a limit on
// the address space: the run goes on with fewer helpers or none, and lists exactly what the one-thread run
// lists, the same bytes on standard output and standard error, interleaved
// alike, and the same exit status. A helper's failed allocation never ends
// the run: the printing thread does that work again itself.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "harness.h"

namespace {

// A tree of two levels whose directories have enough entries to be read by
// read-ahead helpers, examined on the pool and (with the parallel paths forced)
// read in slices, with links to a file and dangling ones (diagnostics under -L).
void make_tree(fixture_tree &tree) {
  for (int a = 0; a < 3; ++a) {
    const std::string top = "t" + std::to_string(a);
    tree.dir(top);
    for (int b = 0; b < 4; ++b) {
      const std::string middle = top + "/m" + std::to_string(b);
      tree.dir(middle);
      const int files = b == 1 ? 300 : 9;
      for (int f = 0; f < files; ++f) tree.file(middle + "/f" + std::to_string(f), f);
      tree.symlink(middle + "/dangling", "missing");
      tree.symlink(middle + "/to-file", "f0");
      tree.dir(middle + "/leaf");
    }
  }
}

// The listing of vesk with args in the tree's root under env, standard
// error merged into standard output; with limit_kib, under a limit of that
// many KiB on its address space.
run_result run_merged(const fixture_tree &tree, const std::vector<std::string> &args,
                      const std::vector<std::string> &env, long limit_kib = 0) {
  tree.settle();  // block counts that stand still between the runs compared
  std::string line = "exec 2>&1; ";
  if (limit_kib > 0) line += "ulimit -v " + std::to_string(limit_kib) + "; ";
  line += "exec \"$0\"";
  for (const std::string &arg : args) line += " '" + arg + "'";
  run_options options;
  options.cwd = tree.root();
  options.env = env;
  return run_program("/bin/sh", {"-c", line, program_path("vesk")}, options);
}

// The environment that preloads one of the fault libraries of tests/preload
// into the program, followed by settings.
std::vector<std::string> preloaded(const std::string &library,
                                   std::vector<std::string> settings) {
  settings.push_back("LD_PRELOAD=" + preload_library(library));
  if (sanitized_build()) settings.push_back("ASAN_OPTIONS=verify_asan_link_order=0");
  return settings;
}

const std::vector<std::string> listings[] = {
    {"-R", "."}, {"-lR", "."}, {"-RL", "."}, {"-lRt", "."}, {"-l", "t0/m1"}, {"-1", "t0/m1"},
    {"-U", "t0/m1"}, {"-lL", "t1/m1"},
};

// Expects every listing under env to be the one-thread listing.
void expect_listings_as_one_thread(const fixture_tree &tree, const std::vector<std::string> &env) {
  for (const std::vector<std::string> &args : listings) {
    const run_result reference = run_merged(tree, args, {"VESK_THREADS=1", "VESK_THREADS_FORCE"});
    ASSERT_FALSE(reference.out.empty()) << testing::PrintToString(args);
    const run_result r = run_merged(tree, args, env);
    const std::string label = testing::PrintToString(args) + testing::PrintToString(env);
    EXPECT_EQ(r.out, reference.out) << label;
    EXPECT_EQ(r.status, reference.status) << label;
  }
}

// The forced parallel paths and the default thread count, for which the
// fixture's listings use read-ahead helpers, the pool and sliced reads.
const std::vector<std::string> thread_settings[] = {
    {"VESK_THREADS=4", "VESK_THREADS_FORCE=1"}, {"VESK_THREADS=8", "VESK_THREADS_FORCE"}};

TEST(HelperThreads, ThreadsThatCannotStartLeaveTheWorkToTheOthers) {
  fixture_tree tree;
  make_tree(tree);
  // Every start refused (no helper at all), or every one from the third on
  // (two helpers in all).
  for (const char *refused : {"1", "3"}) {
    for (const std::vector<std::string> &threads : thread_settings) {
      std::vector<std::string> env = threads;
      env.push_back(std::string("VESK_FAIL_THREAD_START=") + refused);
      ASSERT_NO_FATAL_FAILURE(expect_listings_as_one_thread(tree, preloaded("fault_inject", env)));
    }
  }
}

TEST(HelperThreads, HelpersWithoutMemoryLeaveTheirWorkToThePrintingThread) {
  if (sanitized_build())
    GTEST_SKIP() << "the sanitizers' allocator cannot have a failing one preloaded before it";
  fixture_tree tree;
  make_tree(tree);
  for (const std::vector<std::string> &threads : thread_settings) {
    std::vector<std::string> env = threads;
    env.insert(env.end(), {"VESK_FAIL_ALLOC_ON=helpers", "VESK_FAIL_ALLOC=every"});
    ASSERT_NO_FATAL_FAILURE(expect_listings_as_one_thread(tree, preloaded("fail_alloc", env)));
  }
}

TEST(HelperThreads, EachFailedHelperAllocationLeavesTheListingWhole) {
  if (sanitized_build())
    GTEST_SKIP() << "the sanitizers' allocator cannot have a failing one preloaded before it";
  // Each allocation of the helpers made to fail in turn: which one the Nth
  // is depends on the threads' timing, but every run must list what one
  // thread lists.
  fixture_tree tree;
  make_tree(tree);
  const std::string count_file = tree.path("allocations");
  const std::vector<std::string> sweeps[] = {{"-lR", "t0"}, {"-l", "t1/m1"}, {"-1", "t2/m1"}};
  unsigned runs = 0;
  unsigned long counted = 0;
  for (const std::vector<std::string> &args : sweeps) {
    const run_result reference = run_merged(tree, args, {"VESK_THREADS=1", "VESK_THREADS_FORCE"});
    std::vector<std::string> env = thread_settings[0];
    env.push_back("VESK_FAIL_ALLOC_ON=helpers");
    env = preloaded("fail_alloc", env);
    std::vector<std::string> counting = env;
    counting.push_back("VESK_ALLOC_COUNT_FILE=" + count_file);
    // On a busy machine the printing thread may do all of a run's work
    // before a helper wakes: the most of a few runs.
    unsigned long allocations = 0;
    for (int attempt = 0; attempt < 5; ++attempt) {
      run_merged(tree, args, counting);
      unsigned long found = 0;
      std::ifstream(count_file) >> found;
      std::remove(count_file.c_str());
      if (found > allocations) allocations = found;
    }
    counted += allocations;
    const std::string label = testing::PrintToString(args);
    // A few more than counted, as another run may allocate more.
    for (unsigned long n = 1; n <= allocations + 8; ++n) {
      std::vector<std::string> failing = env;
      failing.push_back("VESK_FAIL_ALLOC=" + std::to_string(n));
      const run_result r = run_merged(tree, args, failing);
      ++runs;
      EXPECT_EQ(r.out, reference.out) << label << " with helper allocation " << n << " failing";
      EXPECT_EQ(r.status, reference.status) << label << " with helper allocation " << n;
    }
  }
  std::printf("helper allocation sweep: %lu helper allocations counted, %u runs\n", counted, runs);
  EXPECT_GT(counted, 0u) << "the helpers allocated nothing in any run";
}

// Finds the lowest limit on the address space under which the one-thread
// run of vesk with args in the tree's root completes (what the program
// needs to start differs from one build and system to another), and
// expects the runs with threads, forced onto the parallel paths or many, to
// list alike under each limit that many KiB above it (margins), where the
// helpers' stacks, the allocator's arenas and what they read ahead all
// count against it.
void expect_alike_within_limits(const fixture_tree &tree, const std::vector<std::string> &args,
                                const std::vector<long> &margins) {
  const std::vector<std::string> one_thread = {"VESK_THREADS=1", "VESK_THREADS_FORCE"};
  const std::vector<std::string> many[] = {thread_settings[0],
                                           {"VESK_THREADS=16", "VESK_THREADS_FORCE"}};
  const std::string label = testing::PrintToString(args);
  const run_result reference = run_merged(tree, args, one_thread);
  const auto completes = [&](long kib) {
    const run_result r = run_merged(tree, args, one_thread, kib);
    return r.out == reference.out && r.status == reference.status;
  };
  long low = 1024, high = 65536;  // fails, completes
  ASSERT_TRUE(completes(high)) << label << " does not complete within 64 MiB";
  while (high - low > 256) {
    const long middle = (low + high) / 2;
    (completes(middle) ? high : low) = middle;
  }
  for (const long above : margins) {
    for (const std::vector<std::string> &env : many) {
      const long kib = high + above;
      const run_result r = run_merged(tree, args, env, kib);
      EXPECT_EQ(r.out, reference.out) << label << testing::PrintToString(env) << " within " << kib
                                      << " KiB, " << high << " for one thread";
      EXPECT_EQ(r.status, reference.status) << label << testing::PrintToString(env);
    }
  }
}

TEST(HelperThreads, UnderAnAddressSpaceLimitTheListingCompletesAsOnOneThread) {
  if (sanitized_build()) GTEST_SKIP() << "the sanitizers' shadow memory exceeds any small limit";
  fixture_tree tree;
  make_tree(tree);
  for (const std::vector<std::string> &args :
       {std::vector<std::string>{"-lR", "."}, {"-R", "."}, {"-l", "t0/m1"}})
    ASSERT_NO_FATAL_FAILURE(expect_alike_within_limits(tree, args, {0, 1024, 2048, 4096, 8192}));
}

TEST(HelperThreads, UnderAnAddressSpaceLimitALargeDirectoryCompletesAsOnOneThread) {
  if (sanitized_build()) GTEST_SKIP() << "the sanitizers' shadow memory exceeds any small limit";
  // A directory of 30,000 entries in the tree: the helpers leave it to the
  // printing thread, which reads it with the pool (in slices on ext4). Its
  // table is most of what the listing needs, and the helpers may take a
  // quarter of the room the limit leaves besides it (their stacks and what
  // they read ahead): from 2 MiB above the one-thread limit on.
  fixture_tree tree;
  make_tree(tree);
  tree.dir("t2/big");
  for (int i = 0; i < 30000; ++i) tree.file("t2/big/entry-" + std::to_string(i));
  for (const std::vector<std::string> &args :
       {std::vector<std::string>{"-lR", "."}, {"-R", "."}, {"-l", "t2/big"}, {"-1", "t2/big"}})
    ASSERT_NO_FATAL_FAILURE(expect_alike_within_limits(tree, args, {2048, 4096, 8192}));
}

}  // namespace
