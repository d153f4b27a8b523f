// Reliability under faults: a listing lost on the way out is always
// reported, failed lookups and reads are told apart from their normal ends,
// a terminal interrupted while colored is left clean, and every failed
// allocation ends in "memory exhausted".
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "harness.h"

namespace {

std::string vesk_path() { return program_path("vesk"); }

std::string message(const std::string &text) { return vesk_path() + ": " + text + "\n"; }

// The environment that preloads one of the fault libraries of tests/preload
// ("fault_inject" or "fail_alloc") into the program, followed by settings.
std::vector<std::string> preloaded(const std::string &library,
                                   std::vector<std::string> settings = {}) {
  settings.push_back("LD_PRELOAD=" + preload_library(library));
  // The sanitizers' runtime wants to be loaded first; it works second as well.
  if (sanitized_build()) settings.push_back("ASAN_OPTIONS=verify_asan_link_order=0");
  return settings;
}

// Files in tree.path(directory) whose one-per-line listing is exactly bytes
// long: lines of 241 bytes, the last one taking the rest (at least 6).
void files_for_listing(fixture_tree &tree, const std::string &directory, size_t bytes) {
  constexpr size_t line = 241;
  tree.dir(directory);
  size_t index = 1000;
  for (size_t left = bytes; left > 0; ++index) {
    const size_t length = left >= line + 6 || left == line ? line : left;
    std::string name = std::to_string(index);
    name.resize(length - 1, '0');
    tree.file(directory + "/" + name);
    left -= length;
  }
}

// ---------------------------------------------------------------------------
// Output lost on the way out.

TEST(LostOutput, ErrorIndicatorIsReportedWithNothingPending) {
  // Each listing ends one byte past a whole number of stdio buffers: the
  // failed write drops the buffer and the last newline finds no room, so
  // nothing is pending at exit and only the error indicator tells.
  fixture_tree tree;
  files_for_listing(tree, "page", 4096 + 1);         // /dev/full: buffers of one block
  files_for_listing(tree, "two-pages", 8192 + 1);    // closed: buffers of BUFSIZ
  files_for_listing(tree, "big", 2 * 65536 + 1);     // a file: the program's own buffer
  const std::string file = tree.path("listing");
  struct {
    const char *directory;
    stdout_kind output;
    std::string shell_prefix;
    std::string err;
  } cases[] = {
      {"page", stdout_kind::dev_full, "", message("write error: No space left on device")},
      {"two-pages", stdout_kind::closed, "", message("write error: Bad file descriptor")},
      // A file that can take only its first 64 KiB, as a disk that fills.
      {"big", stdout_kind::pipe, "trap '' XFSZ; ulimit -f 64; exec >" + file + ";",
       message("write error: File too large")},
  };
  for (const auto &c : cases) {
    run_options options;
    options.cwd = tree.path(c.directory);
    options.output = c.output;
    options.shell_prefix = c.shell_prefix;
    const run_result r = run_program(vesk_path(), {"-1", "."}, options);
    EXPECT_EQ(r.err, c.err) << c.directory;
    EXPECT_EQ(r.status, 1) << c.directory;
  }
}

TEST(WholeOutput, SameBytesOnEveryKindOfStandardOutput) {
  // Several times the buffer of each kind of stream (a terminal's is line
  // buffered, a pipe's takes a block, a file the program's own 64 KiB),
  // names of many lengths so that writes end anywhere in a buffer, and
  // lines longer than any buffer.
  fixture_tree tree;
  tree.dir("d");
  std::string expected;
  for (int i = 0; i < 3000; ++i) {
    const std::string name =
        std::to_string(10000 + i) + std::string(static_cast<size_t>(i % 61), 'x');
    tree.file("d/" + name);
    expected += name + "\n";
  }
  const std::string file = tree.path("listing");
  const std::vector<std::string> formats[] = {
      {"-1"}, {"-x", "-w", "40"}, {"-C", "-w", "1000000"}, {"-m", "-w", "1000000"}};
  for (const std::vector<std::string> &format : formats) {
    std::vector<std::string> args = format;
    args.insert(args.end(), {"-N", "-T", "0"});
    const std::string label = testing::PrintToString(args);
    run_options options;
    options.cwd = tree.path("d");
    const run_result on_pipe = run_program(vesk_path(), args, options);
    if (format[0] == "-1") {
      EXPECT_EQ(on_pipe.out, expected);
    }
    options.output = stdout_kind::terminal;
    const run_result on_terminal = run_program(vesk_path(), args, options);
    EXPECT_EQ(on_terminal.out, on_pipe.out) << label;
    EXPECT_EQ(on_terminal.status, 0) << label;
    options.output = stdout_kind::pipe;
    options.shell_prefix = "exec >" + file + ";";
    EXPECT_EQ(run_program(vesk_path(), args, options).status, 0) << label;
    std::ifstream written(file, std::ios::binary);
    const std::string in_file((std::istreambuf_iterator<char>(written)),
                              std::istreambuf_iterator<char>());
    EXPECT_EQ(in_file, on_pipe.out) << label;
  }
}

TEST(LostOutput, WriteErrorBehindADiagnosticIsReportedOnce) {
  // The listing is lost when the diagnostic for t/zz flushes it, and nothing
  // is written after that diagnostic.
  SKIP_WITH_REASON(unprivileged_unavailable());
  fixture_tree tree;
  tree.dir("t");
  tree.dir("t/a");
  tree.file("t/a/f");
  tree.dir("t/zz", 0);
  run_options options;
  options.cwd = tree.root();
  options.output = stdout_kind::dev_full;
  options.unprivileged = true;
  const run_result r = run_program(vesk_path(), {"-R", "t"}, options);
  EXPECT_EQ(r.err, message("t/zz: Permission denied") +
                       message("write error: No space left on device"));
  EXPECT_EQ(r.status, 1);
}

// ---------------------------------------------------------------------------
// A colored listing interrupted on a terminal.

bool ends_with(const std::string &text, const std::string &end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

TEST(ColoredInterrupt, TerminalIsResetAndTheSignalEndsTheRun) {
  // Far more than a terminal's buffers hold, so the signal, sent once the
  // first bytes arrive, always finds the program writing; long lines, so
  // that it is mostly inside a colored name.
  fixture_tree tree;
  tree.dir("many");
  for (int i = 0; i < 4000; ++i)
    tree.dir("many/" + std::to_string(10000 + i) + std::string(200, 'd'));
  const std::vector<std::string> args = {"--color=always", "-C", "-w", "100000", "many"};
  run_options whole;
  whole.cwd = tree.root();
  whole.output = stdout_kind::terminal;
  const run_result uninterrupted = run_program(vesk_path(), args, whole);
  ASSERT_EQ(uninterrupted.status, 0);

  struct {
    int signal_number;
    const char *colors;  // VESK_COLORS
    std::string trap;    // shell commands before the program starts
    std::string reset;   // what the output ends with
    int status;
  } cases[] = {
      {SIGINT, "", "", "\033[0m\033[m", 128 + SIGINT},
      {SIGTERM, "ec=\\e[0;39m", "", "\033[0;39m\033[m", 128 + SIGTERM},
      {SIGHUP, "lc=\\e[:no=07", "", "\033[07m\033[m", 128 + SIGHUP},
      {SIGQUIT, "", "", "\033[0m\033[m", 128 + SIGQUIT},
      // A signal ignored when the program starts stays ignored.
      {SIGINT, "", "trap '' INT;", "", 0},
  };
  for (const auto &c : cases) {
    run_options options = whole;
    options.env = {std::string("VESK_COLORS=") + c.colors};
    options.shell_prefix = "ulimit -c 0;" + c.trap;
    options.interrupt_signal = c.signal_number;
    const run_result r = run_program(vesk_path(), args, options);
    const std::string label = std::to_string(c.signal_number) + " " + c.colors + " " + c.trap;
    EXPECT_EQ(r.status, c.status) << label;
    EXPECT_EQ(r.err, "") << label;
    if (c.status == 0) {
      EXPECT_EQ(r.out, uninterrupted.out) << label;
    } else {
      EXPECT_LT(r.out.size(), uninterrupted.out.size()) << label;
      EXPECT_TRUE(ends_with(r.out, c.reset))
          << label << ": ..." << testing::PrintToString(r.out.substr(r.out.size() - 40));
    }
  }
}

// ---------------------------------------------------------------------------
// Owner and group lookups that fail.

TEST(IdLookups, FailureIsToldFromNoSuchId) {
  fixture_tree tree;
  tree.dir("d");
  tree.file("d/a");
  tree.file("d/b");
  const std::string fields = "-rw-r--r--    1 ";
  const std::string tail = "       0 Sep  9  2001 ";
  const std::string user = owner_column(), group = group_column();
  const std::string number = owner_column(true), group_number = group_column(true);
  struct {
    const char *fault;
    std::string out;
    std::string err;
    int status;
  } cases[] = {
      // No entry: the number, remembered, and no message.
      {"VESK_FAIL_GETPWUID=0:1", "total 0\n" + fields + number + group + tail + "a\n" +
                                     fields + number + group + tail + "b\n",
       "", 0},
      // A failure: the number for that line only, asked again for the next.
      {"VESK_FAIL_GETPWUID=EMFILE:1", "total 0\n" + fields + number + group + tail + "a\n" +
                                          fields + user + group + tail + "b\n",
       message("cannot read the user database: Too many open files"), 1},
      // Reported once however often it fails.
      {"VESK_FAIL_GETGRGID=EIO", "total 0\n" + fields + user + group_number + tail + "a\n" +
                                     fields + user + group_number + tail + "b\n",
       message("cannot read the group database: Input/output error"), 1},
      {"VESK_FAIL_GETPWUID=ENOMEM", "total 0\n", message("memory exhausted"), 1},
  };
  for (const auto &c : cases) {
    run_options options;
    options.cwd = tree.root();
    options.env = preloaded("fault_inject", {c.fault});
    const run_result r = run_program(vesk_path(), {"-l", "d"}, options);
    EXPECT_EQ(r.out, c.out) << c.fault;
    EXPECT_EQ(r.err, c.err) << c.fault;
    EXPECT_EQ(r.status, c.status) << c.fault;
  }
}

// ---------------------------------------------------------------------------
// Directories that change or fail while they are read.

TEST(RecursionRace, DirectorySwappedForALinkIsNotListed) {
  // tree/b is seen as a directory while tree is listed; just before it is
  // opened, the preloaded library renames it away and puts a link to
  // ../outside in its place.
  fixture_tree tree;
  tree.dir("tree");
  for (const char *name : {"a", "b", "c"}) {
    tree.dir(std::string("tree/") + name);
    tree.file(std::string("tree/") + name + "/in-" + name);
  }
  tree.dir("outside");
  tree.file("outside/secret");
  const std::string listed = "tree:\na\nb\nc\n\ntree/a:\nin-a\n\ntree/c:\nin-c\n";
  struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      // Entries' kinds from the directory, and from their status.
      {{"-R", "tree"}, message("tree/b: Not a directory")},
      {{"-R", "-t", "tree"}, message("tree/b: Not a directory")},
      // Following links: the link is followed, and leads elsewhere.
      {{"-R", "-L", "tree"}, message("tree/b: directory replaced during the listing")},
  };
  const std::string swapped = tree.path("tree/b"), moved = tree.path("tree/b.moved");
  for (const auto &c : cases) {
    run_options options;
    options.cwd = tree.root();
    options.env = preloaded("fault_inject", {"VESK_SWAP_ON_OPEN=b:../outside"});
    const run_result r = run_program(vesk_path(), c.args, options);
    EXPECT_EQ(r.out, listed) << testing::PrintToString(c.args);
    EXPECT_EQ(r.err, c.err) << testing::PrintToString(c.args);
    EXPECT_EQ(r.status, 1) << testing::PrintToString(c.args);
    // The directory back in its place for the next run.
    ASSERT_EQ(unlink(swapped.c_str()), 0);
    ASSERT_EQ(rename(moved.c_str(), swapped.c_str()), 0);
  }
}

// a/t holds c0 ... c3, each with a file "inside"; outside holds directories
// of the same names, each with a file "SECRET", searchable or (mode 0444)
// readable only. Just before a/t/c1 is first opened, the preloaded library
// renames a/t away and puts a link to ../outside in its place. Users may
// rename a/t: the swap works as the ordinary user too.
class DirectoryAboveSwapped : public ::testing::Test {
 protected:
  void SetUp() override {
    tree.dir("a", 0777);
    tree.dir("a/t");
    tree.dir("outside");
    for (const char *name : names) {
      tree.dir(std::string("a/t/") + name);
      tree.file(std::string("a/t/") + name + "/inside");
      tree.dir(std::string("outside/") + name);
      tree.file(std::string("outside/") + name + "/SECRET");
    }
  }

  void set_outside_mode(mode_t mode) {
    for (const char *name : names) tree.mode(std::string("outside/") + name, mode);
  }

  // Runs vesk with args in the tree, a/t swapped for the link just before
  // c1 is opened, and puts a/t back afterwards.
  run_result run_swapped(const std::vector<std::string> &args, std::vector<std::string> env,
                         bool unprivileged, const std::string &shell_prefix = "") {
    run_options options;
    options.cwd = tree.root();
    env.push_back("VESK_SWAP_PARENT_ON_OPEN=c1:../outside");
    options.env = preloaded("fault_inject", env);
    options.unprivileged = unprivileged;
    options.shell_prefix = shell_prefix;
    const run_result r = run_program(vesk_path(), args, options);
    const std::string swapped = tree.path("a/t"), moved = tree.path("a/t.moved");
    EXPECT_EQ(unlink(swapped.c_str()), 0) << "the swap took place";
    EXPECT_EQ(rename(moved.c_str(), swapped.c_str()), 0);
    return r;
  }

  // Every subdirectory of a/t, found in a/t, is opened by its name in the
  // directory a/t was when it was listed, whichever thread opens it: the
  // listing is that of a/t as found, and nothing of outside is opened or
  // named, whether outside can be searched or not.
  void expect_listing_as_found(bool unprivileged) {
    const std::string listed =
        "a/t:\nc0\nc1\nc2\nc3\n\na/t/c0:\ninside\n\na/t/c1:\ninside\n\n"
        "a/t/c2:\ninside\n\na/t/c3:\ninside\n";
    const std::vector<std::string> threads[] = {
        {"VESK_THREADS=1"}, {"VESK_THREADS=4", "VESK_THREADS_FORCE=1"}, {"VESK_THREADS=16"}};
    for (const mode_t outside_mode : {0755, 0444}) {
      set_outside_mode(outside_mode);
      for (const std::vector<std::string> &env : threads) {
        const std::string label =
            testing::PrintToString(env) + " outside mode " + std::to_string(outside_mode);
        const run_result r = run_swapped({"-R", "a/t"}, env, unprivileged);
        EXPECT_EQ(r.out, listed) << label;
        EXPECT_EQ(r.err, "") << label;
        EXPECT_EQ(r.status, 0) << label;
      }
    }
  }

  static constexpr const char *names[] = {"c0", "c1", "c2", "c3"};
  fixture_tree tree;
};

TEST_F(DirectoryAboveSwapped, SubdirectoriesAreOpenedInTheDirectoryListed) {
  expect_listing_as_found(false);
}

TEST_F(DirectoryAboveSwapped, SubdirectoriesAreOpenedInTheDirectoryListedAsAnOrdinaryUser) {
  SKIP_WITH_REASON(unprivileged_unavailable());
  expect_listing_as_found(true);
}

// With no descriptor to spare for holding a directory open, a/t is not held
// for its subdirectories: each is opened in the directory a/t leads to once
// that proves to be the one listed. c1 is opened in a/t before the swap; c2
// and c3 are not opened through the link, and are reported.
TEST_F(DirectoryAboveSwapped, NoDirectoryHeldOpenForThemOnOneThread) {
  const std::string listed =
      "a:\nt\n\na/t:\nc0\nc1\nc2\nc3\n\na/t/c0:\ninside\n\na/t/c1:\ninside\n\n";
  const std::string err = message("a/t/c2: directory replaced during the listing") +
                          message("a/t/c3: directory replaced during the listing");
  const std::string reason = unprivileged_unavailable();
  for (const mode_t outside_mode : {0755, 0444}) {
    set_outside_mode(outside_mode);
    for (const bool unprivileged : {false, true}) {
      if (unprivileged && !reason.empty()) continue;
      const std::string label = std::string(unprivileged ? "unprivileged" : "as the user") +
                                " outside mode " + std::to_string(outside_mode);
      const run_result r =
          run_swapped({"-R", "a"}, {"VESK_THREADS=1"}, unprivileged, "ulimit -n 8;");
      EXPECT_EQ(r.out, listed) << label;
      EXPECT_EQ(r.err, err) << label;
      EXPECT_EQ(r.status, 1) << label;
    }
  }
  if (!reason.empty()) GTEST_SKIP() << "the unprivileged runs: " << reason;
}

TEST(ReadErrors, EntriesReadSoFarThenTheDiagnostic) {
  // The preloaded library makes reading d fail where its entries end.
  fixture_tree tree;
  tree.dir("d");
  tree.file("d/a");
  struct {
    std::vector<std::string> args;
    const char *fault;
    std::string out;
    std::string err;
  } cases[] = {
      {{"-1", "d"}, "VESK_FAIL_READDIR_IN=d:EIO", "a\n", message("d: Input/output error")},
      // Printed while it is read.
      {{"-1U", "d"}, "VESK_FAIL_READDIR_IN=d:EIO", "a\n", message("d: Input/output error")},
      {{"-R", "."}, "VESK_FAIL_READDIR_IN=d:EIO", ".:\nd\n\n./d:\na\n",
       message("./d: Input/output error")},
      {{"-1", "d"}, "VESK_FAIL_READDIR_IN=d:ENOMEM", "", message("memory exhausted")},
  };
  for (const auto &c : cases) {
    run_options options;
    options.cwd = tree.root();
    options.env = preloaded("fault_inject", {c.fault});
    const run_result r = run_program(vesk_path(), c.args, options);
    const std::string label = testing::PrintToString(c.args) + c.fault;
    EXPECT_EQ(r.out, c.out) << label;
    EXPECT_EQ(r.err, c.err) << label;
    EXPECT_EQ(r.status, 1) << label;
  }
}

TEST(ReadErrors, NamesPrintedWhileReadComeBeforeALaterFailureInOrder) {
  // Names in directory order are printed in parts of 1024 as the directory
  // is read: the parts read before the failure are written, then the
  // diagnostic, then the names of the part the failure ended. Standard
  // error shares standard output's pipe, so the order shows.
  fixture_tree tree;
  tree.dir("d");
  constexpr int count = 1500;
  const std::vector<std::string> numbered = numbered_names(10000, count);
  for (const std::string &name : numbered) tree.file("d/" + name);
  run_options options;
  options.cwd = tree.root();
  options.env = preloaded("fault_inject", {"VESK_FAIL_READDIR_IN=d:EIO"});
  options.shell_prefix = "exec 2>&1;";
  const run_result r = run_program(vesk_path(), {"-U", "d"}, options);
  EXPECT_EQ(r.status, 1);
  const std::vector<std::string> lines = split_lines(r.out);
  ASSERT_EQ(lines.size(), static_cast<size_t>(count + 1)) << r.out.substr(0, 200);
  std::vector<std::string> names;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i == 1024) {
      EXPECT_EQ(lines[i] + "\n", message("d: Input/output error"));
      continue;
    }
    names.push_back(lines[i]);
  }
  // Every name once, whatever order the directory gives them in.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, numbered);
}

// ---------------------------------------------------------------------------
// The allocation sweep: each allocation of a run made to fail in turn.

struct sweep_counts {
  unsigned runs = 0, complete = 0, exhausted = 0, other = 0;
};

// Runs args in cwd with env once for every allocation the run makes, that
// allocation failing, and checks that each run either ends as the run
// without a failure does, or ends in "memory exhausted" and status 1 after
// a part of the same listing.
void sweep_allocations(const std::string &cwd, const std::vector<std::string> &args,
                       const std::vector<std::string> &env, sweep_counts *counts) {
  const std::string count_file = cwd + "/.allocations";
  run_options options;
  options.cwd = cwd;
  options.env = preloaded("fail_alloc", env);
  options.env.push_back("VESK_ALLOC_COUNT_FILE=" + count_file);
  const run_result reference = run_program(vesk_path(), args, options);
  unsigned long allocations = 0;
  std::ifstream(count_file) >> allocations;
  std::remove(count_file.c_str());
  options.env.pop_back();
  const std::string label = testing::PrintToString(args) + testing::PrintToString(env);
  ASSERT_GT(allocations, 0u) << label << ": no count of allocations";
  for (unsigned long n = 1; n <= allocations; ++n) {
    options.env.push_back("VESK_FAIL_ALLOC=" + std::to_string(n));
    const run_result r = run_program(vesk_path(), args, options);
    options.env.pop_back();
    ++counts->runs;
    if (r.out == reference.out && r.err == reference.err && r.status == reference.status) {
      ++counts->complete;
    } else if (r.err == message("memory exhausted") && r.status == 1 &&
               reference.out.compare(0, r.out.size(), r.out) == 0) {
      ++counts->exhausted;
    } else {
      ++counts->other;
      ADD_FAILURE() << label << " with allocation " << n << " of " << allocations
                    << " failing: status " << r.status << "\nerr: " << r.err
                    << "out: " << r.out.substr(0, 400);
    }
  }
}

TEST(AllocationSweep, EveryFailedAllocationEndsInMemoryExhausted) {
  if (sanitized_build())
    GTEST_SKIP() << "the sanitizers' allocator cannot have a failing one preloaded before it";
  // Allocations inside the user and group lookups are left out by the
  // preloaded library: the C library's name services end the process when
  // their own allocations fail.
  fixture_tree tree;
  tree.dir("d");
  tree.file("d/a.c");
  tree.file("d/run", 10, 0755);
  tree.symlink("d/link", "a.c");
  tree.symlink("d/dangling", "missing");
  tree.dir("d/sub");
  tree.file("d/sub/x");
  tree.dir("d/sub/deeper");
  tree.file("d/sub/deeper/y");
  // Enough entries for a hash index, so that with the parallel paths forced
  // on the directory is read in slices.
  tree.dir("many");
  for (int i = 0; i < 300; ++i) tree.file("many/entry-" + std::to_string(i));
  const char *slow = getenv("VESK_SLOW_TESTS");
  const bool thorough = slow && std::string(slow) == "1";
  if (thorough) {
    // More entries than the table's first capacity, and a name longer than
    // the quoting buffer on the stack.
    tree.dir("big");
    for (int i = 0; i < 150; ++i) tree.file("big/entry-" + std::to_string(i) + ".c");
    tree.file("big/" + std::string(250, 'n'));
    tree.symlink("big/" + std::string(200, 'l'), std::string(2000, 't'));
  }
  const std::string colors = "VESK_COLORS=di=01;34:*.c=01;32:ln=target:or=31";
  struct {
    std::vector<std::string> args;
    std::vector<std::string> env;
    bool slow_only;
  } cases[] = {
      {{"-l", "d"}, {}, false},
      {{"-R", "d"}, {}, false},
      {{"--color=always", "-F", "d"}, {colors}, false},
      {{"-lD", "-R", "d"}, {}, false},
      {{"-C", "-w", "30", "-t", "d"}, {}, false},
      {{"-lRD", "--color=always", "--quoting-style=c", "d"}, {colors}, false},
      {{"-l", "many"}, {"VESK_THREADS=4", "VESK_THREADS_FORCE=1"}, false},
      {{"-1", "many"}, {"VESK_THREADS=4", "VESK_THREADS_FORCE=1"}, false},
      {{"-l", "d"}, {"LC_ALL=C.UTF-8"}, true},
      {{"-lR", "--color=always", "-D", "big"}, {colors}, true},
      {{"-CFs", "--quoting-style=escape", "big"}, {"LC_ALL=C.UTF-8"}, true},
  };
  sweep_counts counts;
  unsigned lines = 0;
  for (const auto &c : cases) {
    if (c.slow_only && !thorough) continue;
    ++lines;
    sweep_allocations(tree.root(), c.args, c.env, &counts);
  }
  std::printf("allocation sweep: %u command lines, %u runs: %u complete, %u memory exhausted, "
              "%u other\n",
              lines, counts.runs, counts.complete, counts.exhausted, counts.other);
  EXPECT_EQ(counts.other, 0u);
}

}  // namespace
