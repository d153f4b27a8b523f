// Listings on several threads against the one-thread listing: the same
// bytes on standard output and standard error, interleaved alike when both
// go to one file, and the same exit status, for recursion and long listings
// over a tree with failures in it.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"

namespace {

// Three levels of directories, some large enough to be read on several
// threads, with dangling links (failures under -L), links to directories
// and files, and a subtree that vanishes behind a link that leads nowhere.
void make_tree(fixture_tree &tree) {
  for (int a = 0; a < 6; ++a) {
    const std::string top = "t" + std::to_string(a);
    tree.dir(top);
    for (int b = 0; b < 5; ++b) {
      const std::string middle = top + "/m" + std::to_string(b);
      tree.dir(middle);
      const int files = (a + b) % 3 == 0 ? 150 : 7;
      for (int f = 0; f < files; ++f)
        tree.file(middle + "/f" + std::to_string(f), f, f % 4 == 0 ? 0755 : 0644);
      tree.symlink(middle + "/dangling", "missing-" + std::to_string(b));
      tree.symlink(middle + "/up", "../m0");
      tree.dir(middle + "/leaf");
      tree.file(middle + "/leaf/x");
    }
    tree.symlink(top + "/to-file", "m0/f1");
  }
}

// The listing of vesk with options (then operand, unless null) in the
// tree's root, standard error merged into standard output, under env.
run_result run_merged(const fixture_tree &tree, const std::vector<std::string> &options,
                      const char *operand, const std::vector<std::string> &env) {
  tree.settle();  // block counts that stand still between the runs compared
  std::string line = "exec 2>&1; exec \"$0\"";
  for (const std::string &option : options) line += " '" + option + "'";
  if (operand) line += std::string(" ") + operand;
  run_options run;
  run.cwd = tree.root();
  run.env = env;
  return run_program("/bin/sh", {"-c", line, program_path("vesk")}, run);
}

// Expects the listing of vesk with options and operand (see run_merged)
// under each environment of many to be the one-thread listing, which must
// not be empty: the same bytes, interleaved alike, and the same status.
void expect_as_one_thread(const fixture_tree &tree, const std::vector<std::string> &options,
                          const char *operand,
                          const std::vector<std::vector<std::string>> &many) {
  const run_result reference =
      run_merged(tree, options, operand, {"VESK_THREADS=1", "VESK_THREADS_FORCE"});
  ASSERT_FALSE(reference.out.empty()) << testing::PrintToString(options);
  for (const std::vector<std::string> &env : many) {
    const run_result r = run_merged(tree, options, operand, env);
    const std::string label = testing::PrintToString(options) + testing::PrintToString(env);
    EXPECT_EQ(r.out, reference.out) << label;
    EXPECT_EQ(r.status, reference.status) << label;
  }
}

TEST(Threads, SameListingAsOneThread) {
  fixture_tree tree;
  make_tree(tree);
  const std::vector<std::string> option_sets[] = {
      {"-R"}, {"-lR"}, {"-RL"}, {"-lRL"}, {"-RF"}, {"-Rt"}, {"-lRr"}, {"-RS"},
      {"--color=always", "-R"}, {"-lRi", "--full-time"}, {"-sR"}, {"-l"}, {"-lL", "t0/m0"},
  };
  for (const std::vector<std::string> &options : option_sets)
    ASSERT_NO_FATAL_FAILURE(expect_as_one_thread(
        tree, options, nullptr,
        {{"VESK_THREADS=4", "VESK_THREADS_FORCE"}, {"VESK_THREADS=4", "VESK_THREADS_FORCE=1"}}));
}

// Lines of a directory large enough that they are formatted on several
// threads, a window of parts at a time: owners and groups looked up on the
// way (as root: several owners, some without a name, one file of each
// among the others), stamps recent, old and in the future, links; and the
// owner lookup failing the first time or every time, its diagnostic at its
// place in the merged stream.
TEST(Threads, LinesOfALargeDirectoryAsOneThread) {
  fixture_tree tree;
  tree.dir("big");
  const time_t now = time(nullptr);
  const bool root = geteuid() == 0;
  for (int i = 0; i < 20000; ++i) {
    const std::string name = "big/e" + std::to_string(100000 + i);
    const time_t stamp = i % 7 == 0 ? now - 1000 : i % 7 == 1 ? now + 100000000
                                                              : fixture_tree::fixed_time;
    if (i % 101 == 0) {
      tree.symlink(name, i % 2 ? "missing" : "e100001");
      continue;
    }
    tree.file(name, i % 5, 0644, stamp);
    if (root && i % 1000 == 500) tree.owner(name, 4100007 + i / 1000, 4100007);
    if (root && i == 12345) tree.owner(name, 1, 2);
  }
  tree.settle();  // block totals that stand still between the runs compared
  std::string fault = "LD_PRELOAD=" + std::string(VESK_PRELOAD_DIR) + "/libfault_inject.so";
  const std::vector<std::vector<std::string>> faults = {
      {}, {fault, "VESK_FAIL_GETPWUID=EIO:1"}, {fault, "VESK_FAIL_GETPWUID=EIO"}};
  const std::vector<std::string> option_sets[] = {
      {"-l"}, {"-ln"}, {"-li", "--full-time"}, {"-lgs"}, {"-lt"}, {"-1"}, {"-1Fis", "-b"}};
  for (const std::vector<std::string> &options : option_sets) {
    for (const std::vector<std::string> &extra : faults) {
      if (!extra.empty() && options[0] != "-l") continue;
      std::string line = "exec 2>&1; exec \"$0\"";
      for (const std::string &option : options) line += " '" + option + "'";
      line += " big";
      std::vector<std::string> env = extra;
      if (!env.empty() && sanitized_build()) env.push_back("ASAN_OPTIONS=verify_asan_link_order=0");
      run_options one;
      one.cwd = tree.root();
      one.env = env;
      one.env.insert(one.env.end(), {"VESK_THREADS=1", "VESK_THREADS_FORCE"});
      const run_result reference = run_program("/bin/sh", {"-c", line, program_path("vesk")}, one);
      const std::string label = testing::PrintToString(options) + testing::PrintToString(extra);
      ASSERT_GE(reference.out.size(), 20000u * 8) << label;
      for (const char *force : {"VESK_THREADS_FORCE", "VESK_THREADS_FORCE=1"}) {
        run_options many = one;
        many.env = env;
        many.env.insert(many.env.end(), {"VESK_THREADS=4", force});
        const run_result r = run_program("/bin/sh", {"-c", line, program_path("vesk")}, many);
        EXPECT_TRUE(r.out == reference.out) << label << force;
        EXPECT_EQ(r.status, reference.status) << label << force;
      }
    }
  }
}

// The environment that preloads the stepping clock: its k-th reading (from
// 0) is start + k * step seconds, and the number of readings is written to
// readings_file at exit.
std::vector<std::string> stepping_clock(time_t start, time_t step,
                                        const std::string &readings_file) {
  std::vector<std::string> env = {
      "LD_PRELOAD=" + std::string(VESK_PRELOAD_DIR) + "/libstepping_clock.so",
      "VESK_CLOCK_START=" + std::to_string(start), "VESK_CLOCK_STEP=" + std::to_string(step),
      "VESK_CLOCK_READINGS=" + readings_file};
  if (sanitized_build()) env.push_back("ASAN_OPTIONS=verify_asan_link_order=0");
  return env;
}

// The number of clock readings the last run with stepping_clock wrote, or
// -1 when it wrote none.
long clock_readings(const std::string &readings_file) {
  FILE *file = fopen(readings_file.c_str(), "r");
  if (!file) return -1;
  long readings = -1;
  if (fscanf(file, "%ld", &readings) != 1) readings = -1;
  fclose(file);
  remove(readings_file.c_str());
  return readings;
}

// A stamp later than the clock reading has the clock read again, and the
// stamps after it are judged by the new reading, however the lines are
// formatted. The clock's first reading is "first", every later one 400
// days on, so that c, recent by the first reading, is old by the one b has
// taken.
TEST(Threads, StampsAfterAFreshClockReadingAreJudgedByIt) {
  fixture_tree tree;
  const time_t first = 1780000000;  // 2026-05-28 20:26:40 UTC
  tree.dir("d");
  tree.file("d/a", 0, 0644, first - 1000);
  tree.file("d/b", 0, 0644, first + 100);
  tree.file("d/c", 0, 0644, first - 86400);
  const std::string line = "exec \"$0\" -l d";
  const std::string readings = tree.path("readings");
  for (const char *threads : {"VESK_THREADS=1", "VESK_THREADS=4"}) {
    run_options options;
    options.cwd = tree.root();
    options.env = stepping_clock(first, 400 * 86400, readings);
    options.env.insert(options.env.end(), {threads, "VESK_THREADS_FORCE=1"});
    const run_result r = run_program("/bin/sh", {"-c", line, program_path("vesk")}, options);
    EXPECT_EQ(r.status, 0) << threads;
    EXPECT_NE(r.out.find(" May 28 20:10 a\n"), std::string::npos) << threads << r.out;
    EXPECT_NE(r.out.find(" May 28  2026 b\n"), std::string::npos) << threads << r.out;
    EXPECT_NE(r.out.find(" May 27  2026 c\n"), std::string::npos) << threads << r.out;
    EXPECT_EQ(clock_readings(readings), 2) << threads;
  }
}

// The clock is read lazily, at the first stamp formatted and again at each
// stamp later than the last reading, and each stamp is judged by the
// reading one thread holds at its line; the lines formatted on the pool
// must read it as often, at the same lines. With a clock that steps at
// every reading, any reading more or less, or taken at another line, shows
// in the output and in the count. The tree has, among old files, files
// stamped in the future that have the clock read again until it passes
// them, files near the half-year line that grow old as it moves, a stamp
// no calendar converts (on a tmpfs; such a stamp reads no clock), and an
// owner not yet looked up where the pool meets it (a file given to uid 998
// as root; a link to a file of root's under -L otherwise).
TEST(Threads, ClockReadAsOneThreadReadsIt) {
  const std::string parent = tmpfs_parent();
  fixture_tree tree(parent.empty() ? temporary_directory() : parent);
  const time_t now = 1798945985;  // 2027-01-03 03:13:05 UTC
  const time_t half_year = 15778476;
  const time_t unconvertible = INT64_MAX;
  const bool root = geteuid() == 0;
  tree.dir("ops");
  tree.file("ops/a", 0, 0644, unconvertible);
  tree.file("ops/b", 0, 0644, now - half_year);
  if (root) tree.owner("ops/b", 998, 0);
  tree.symlink("ops/to-root", "/etc/passwd");
  tree.dir("big");
  for (int i = 0; i < 20000; ++i) {
    const std::string name = "big/e" + std::to_string(100000 + i);
    const time_t stamp = i == 9999      ? unconvertible
                         : i % 7 == 0   ? now + 30
                         : i % 7 == 1   ? now - half_year + 20
                                        : fixture_tree::fixed_time;
    tree.file(name, i % 5, 0644, stamp);
    if (root && i == 12345) tree.owner(name, 998, 0);
  }
  tree.symlink("big/to-root", "/etc/passwd");
  // Under -L the links show /etc/passwd's own stamp, which is later than
  // the clock's first reading on any machine whose users changed since
  // then (a user added, or the system installed): one reading more.
  struct stat passwd;
  const long passwd_reading = stat("/etc/passwd", &passwd) == 0 && passwd.st_mtime > now ? 1 : 0;
  struct stat kept;
  const bool kept_unconvertible =
      stat(tree.path("ops/a").c_str(), &kept) == 0 && kept.st_mtime == unconvertible;

  const std::string readings = tree.path("readings");
  const std::vector<std::string> thread_settings[] = {
      {"VESK_THREADS"}, {"VESK_THREADS=4", "VESK_THREADS_FORCE=1"},
      {"VESK_THREADS=2", "VESK_THREADS_FORCE=1"}};
  const struct {
    const char *arguments;
    time_t step;
    bool operands;  // the three of ops
  } cases[] = {
      {"-l ops/a ops/b ops/to-root", 100000, true},
      {"-lL ops/a ops/b ops/to-root", 100000, true},
      {"-l big", 1, false},
      {"-lL big", 1, false},
      {"-l big", 100000, false},
      {"-lt big", 1, false},
  };
  for (const auto &c : cases) {
    const std::string line = std::string("exec 2>&1; exec \"$0\" ") + c.arguments;
    const std::string label = c.arguments + std::string(" step ") + std::to_string(c.step);
    run_options one;
    one.cwd = tree.root();
    one.env = stepping_clock(now, c.step, readings);
    one.env.insert(one.env.end(), {"VESK_THREADS=1", "VESK_THREADS_FORCE"});
    const run_result reference = run_program("/bin/sh", {"-c", line, program_path("vesk")}, one);
    const long reference_readings = clock_readings(readings);
    const bool follows = std::string(c.arguments).find('L') != std::string::npos;
    const long followed = follows ? passwd_reading : 0;
    EXPECT_EQ(reference.status, 0) << label << reference.out;
    if (c.step == 1) {
      // A reading at each stamp in the future until the clock reaches it.
      EXPECT_EQ(reference_readings, 31 + followed) << label;
    }
    if (kept_unconvertible && c.operands) {
      // The stamp no calendar converts reads no clock, b takes the first
      // reading and is just recent by it.
      EXPECT_NE(reference.out.find(" 9223372036854775807 ops/a\n"), std::string::npos) << label
                                                                                    << reference.out;
      EXPECT_NE(reference.out.find(" Jul  4 12:18 ops/b\n"), std::string::npos) << label
                                                                             << reference.out;
      EXPECT_EQ(reference_readings, 1 + followed) << label;
    }
    for (const std::vector<std::string> &threads : thread_settings) {
      run_options many = one;
      many.env = stepping_clock(now, c.step, readings);
      many.env.insert(many.env.end(), threads.begin(), threads.end());
      if (threads.size() == 1) many.env.push_back("VESK_THREADS_FORCE");
      const run_result r = run_program("/bin/sh", {"-c", line, program_path("vesk")}, many);
      const std::string where = label + testing::PrintToString(threads);
      EXPECT_TRUE(r.out == reference.out) << where;
      EXPECT_EQ(r.status, reference.status) << where;
      EXPECT_EQ(clock_readings(readings), reference_readings) << where;
    }
  }
}

// One directory large enough that its entries are examined in parts while
// the rest of its names are read, with failures spread over the parts
// (dangling links under -L), merged output and diagnostics as one stream.
TEST(Threads, LargeDirectoryExaminedInPartsAsOneThread) {
  fixture_tree tree;
  tree.dir("big");
  for (int i = 0; i < 9000; ++i) {
    const std::string name = "big/e" + std::to_string(i);
    if (i % 97 == 0)
      tree.symlink(name, "missing");
    else
      tree.file(name, i % 5);
  }
  const std::vector<std::string> option_sets[] = {{"-l"}, {"-lL"}, {"-LF"}, {"-lLU"}, {"-sL"}};
  for (const std::vector<std::string> &options : option_sets)
    ASSERT_NO_FATAL_FAILURE(
        expect_as_one_thread(tree, options, "big", {{"VESK_THREADS=4", "VESK_THREADS_FORCE"}}));
}

// Read-ahead helpers put the entries of a directory in name order as they read it;
// what fails among them must still be reported in the order the directory
// gives the names, before the directory's lines, however the names sort.
TEST(Threads, FailuresOfSortedDirectoriesReportedInReadOrder) {
  fixture_tree tree;
  const char *const names[] = {"zeta", "alpha", "mid", "q2", "b7", "k", "Upper", "9lives"};
  for (const char *top : {"one", "two"}) {
    tree.dir(top);
    for (const char *middle : {"x", "y"}) {
      const std::string dir = std::string(top) + "/" + middle;
      tree.dir(dir);
      for (const char *name : names) {
        tree.symlink(dir + "/" + name, std::string("missing-") + name);
        tree.file(dir + "/f-" + name);
      }
      tree.dir(dir + "/deeper");
      tree.symlink(dir + "/deeper/nothing", "missing");
    }
  }
  const std::vector<std::string> option_sets[] = {{"-RL"}, {"-lRL"}, {"-RrL"}, {"-R"}, {"-Rr"}};
  for (const std::vector<std::string> &options : option_sets)
    ASSERT_NO_FATAL_FAILURE(expect_as_one_thread(
        tree, options, nullptr,
        {{"VESK_THREADS=4", "VESK_THREADS_FORCE"}, {"VESK_THREADS=8", "VESK_THREADS_FORCE"}}));
}

// A subdirectory large enough to be read in slices is left by the helpers
// to the printing thread; the walk around it, its failures and its place in
// the output stay those of one thread.
TEST(Threads, LargeSubdirectoryInATreeAsOneThread) {
  fixture_tree tree;
  tree.dir("top");
  tree.dir("top/a");
  tree.file("top/a/x");
  tree.dir("top/big");
  for (int i = 0; i < 9000; ++i) {
    const std::string name = "top/big/entry-with-a-longer-name-" + std::to_string(i);
    if (i % 997 == 0)
      tree.symlink(name, "missing");
    else
      tree.file(name, i % 3);
  }
  tree.dir("top/big/inner");
  tree.file("top/big/inner/y");
  tree.dir("top/z");
  tree.symlink("top/z/nothing", "missing");
  const std::vector<std::string> option_sets[] = {{"-R"}, {"-lR"}, {"-RL"}, {"-lRL"}, {"-Rr"}};
  for (const std::vector<std::string> &options : option_sets)
    ASSERT_NO_FATAL_FAILURE(
        expect_as_one_thread(tree, options, "top", {{"VESK_THREADS=8", "VESK_THREADS_FORCE"}}));
}

}  // namespace
