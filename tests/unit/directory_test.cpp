// Reading one directory into the file table on a scripted disk: the order
// of the calls, hidden names skipped before any status call, statuses read
// relative to the open directory, and the failures to open, read and close.
#include "src/gather/directory.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <cstdlib>
#include <string>
#include <vector>

#include "lib/diagnose.h"
#include "lib/thread_pool.h"
#include "src/base/run_state.h"
#include "src/gather/directory_open.h"
#include "src/gather/walk_queue.h"
#include "tests/unit/saved_globals.h"
#include "tests/unit/reading_scope.h"
#include "tests/unit/scripted_disk.h"

namespace {

using texts = std::vector<std::string>;

class ReadDirectory : public ::testing::Test {
 protected:
  void SetUp() override {
    init_file_table(4);
    reset_file_table();

    disk_.add_file("d/f", S_IFREG | 0644, 16);
    disk_.add_file("d/s", S_IFDIR | 0755, 8);
    disk_.directories["d"].entries = {{".", DT_DIR}, {"..", DT_DIR}, {"f", DT_REG},
                                      {".hidden", DT_REG}, {"s", DT_DIR}};
  }
  void TearDown() override {
    EXPECT_EQ(disk_.open_count(), 0u) << "every directory opened is closed";
    reset_file_table();
    free(file_table.entries);
  }

  // A recursive listing of names alone, one per line: the kinds are all it
  // needs, and the directory's records may give them.
  void recurse_with_kinds_from_entries() {
    plan_ = {.examine_unknown_kinds = true,
             .kinds_from_entries = true,
             .operands_stand_for_targets = true,
             .recurse = true};
  }

  texts names() const {
    texts listed;
    for (size_t i = 0; i < file_table.count; ++i) listed.push_back(file_table.entries[i].name);
    return listed;
  }

  // The plan of the long format: every entry examined, link texts read.
  read_plan plan_ = {.examine_all = true, .link_text = true};
  reading_scope gather_;
  scripted_disk &disk_ = gather_.disk;
};

TEST_F(ReadDirectory, EntriesInTheOrderReadWithStatusRelativeToTheDirectory) {
  const std::optional<uint64_t> total = read_directory(plan_, "d");
  ASSERT_TRUE(total);
  EXPECT_EQ(*total, 24u);
  EXPECT_EQ(names(), (texts{"f", "s"}));
  // The names are read first, then the entries examined in their order.
  EXPECT_EQ(disk_.call_texts(), (texts{"open d", "read d", "read d", "read d", "read d",
                                       "read d", "read d", "lstat d/f", "lstat d/s", "close d"}));
  EXPECT_TRUE(disk_.calls[7].relative);
  EXPECT_TRUE(disk_.calls[8].relative);
  EXPECT_EQ(run_state.run_status, 0);
}

TEST_F(ReadDirectory, NamesOnlyWhenNothingElseIsNeeded) {
  plan_ = {.operands_stand_for_targets = true, .filter = {.list_dot_dirs = true}};
  ASSERT_TRUE(read_directory(plan_, "d"));
  EXPECT_EQ(names(), (texts{".", "..", "f", ".hidden", "s"}));
  for (const std::string &call : disk_.call_texts())
    EXPECT_TRUE(call == "open d" || call == "read d" || call == "close d") << call;
}

TEST_F(ReadDirectory, UnopenableDirectoryIsReportedAndTheTableKept) {
  file_entry *kept = next_entry_slot();
  set_pooled_name(kept, "kept", false);
  kept->details = {0};
  kept->kind = kind_normal;
  ++file_table.count;
  disk_.directories["d"].open_error = EACCES;
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(read_directory(plan_, "d"));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "vesk: d: Permission denied\n");
  EXPECT_EQ(run_state.run_status, 1);
  EXPECT_EQ(names(), (texts{"kept"}));
  EXPECT_EQ(disk_.call_texts(), (texts{"open d"}));
}

using ReadDirectoryDeathTest = ReadDirectory;

TEST_F(ReadDirectoryDeathTest, NoMemoryForTheDirectoryEndsTheRun) {
  // Not reported as a directory that cannot be read, and no subtree skipped.
  disk_.directories["d"].open_error = ENOMEM;
  EXPECT_EXIT(read_directory(plan_, "d"), testing::ExitedWithCode(1), "^vesk: memory exhausted\n$");
}

TEST_F(ReadDirectory, FailedCloseIsReportedAndTheEntriesKept) {
  disk_.directories["d"].close_error = EIO;
  ::testing::internal::CaptureStderr();
  const std::optional<uint64_t> total = read_directory(plan_, "d");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "vesk: d: Input/output error\n");
  ASSERT_TRUE(total);
  EXPECT_EQ(*total, 24u);
  EXPECT_EQ(names(), (texts{"f", "s"}));
  EXPECT_EQ(run_state.run_status, 1);
}

TEST_F(ReadDirectory, EntriesReadBeforeAFailedReadAreListed) {
  // Not taken for the directory's end: reported, and the run fails.
  disk_.directories["d"].read_error = EIO;
  ::testing::internal::CaptureStderr();
  const std::optional<uint64_t> total = read_directory(plan_, "d");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "vesk: d: Input/output error\n");
  ASSERT_TRUE(total);
  EXPECT_EQ(names(), (texts{"f", "s"}));
  EXPECT_EQ(disk_.call_texts().back(), "close d");
  EXPECT_EQ(run_state.run_status, 1);
}

TEST_F(ReadDirectoryDeathTest, NoMemoryToReadTheDirectoryEndsTheRun) {
  disk_.directories["d"].read_error = ENOMEM;
  EXPECT_EXIT(read_directory(plan_, "d"), testing::ExitedWithCode(1), "^vesk: memory exhausted\n$");
}

TEST_F(ReadDirectory, OpenedDirectoryMustBeTheOneFound) {
  // d/s was found in d (device 1, index 10) with index 11, and d is not held
  // open for it: d is opened as a place, confirmed, and s opened in it.
  // What the paths lead to then is scripted by the status of d/s and d.
  const std::string replaced = "vesk: d/s: directory replaced during the listing\n";
  struct {
    const char *what;
    dev_t dev;
    ino_t ino;          // of the directory opened as d/s
    ino_t parent_ino;   // of the directory d leads to
    bool self_known;    // its status was read when it was found
    bool parent_known;  // so was that of the directory it was found in
    std::string err;
  } cases[] = {
      {"the same directory", 1, 11, 10, true, true, ""},
      {"another directory in its place", 1, 12, 10, true, false, replaced},
      {"reached through another parent", 1, 11, 20, true, true, replaced},
      {"found by its name alone, parent right", 1, 12, 10, false, true, ""},
      {"found by its name alone, another parent", 1, 12, 20, false, true, replaced},
      // Nothing tells where it was found: not listed on trust.
      {"its own identity right, parent unknown", 1, 11, 10, true, false, replaced},
      {"nothing known", 1, 11, 10, false, false, replaced},
      // The root of another file system, right where it was found.
      {"a file system mounted on it since", 2, 1, 10, true, true, ""},
  };
  disk_.directories["d/s"].entries = {{"x", DT_REG}};
  disk_.add_file("d/s/x", S_IFREG | 0644);
  for (const auto &c : cases) {
    run_state.run_status = 0;
    disk_.calls.clear();
    disk_.files["d/s"].status.st_dev = c.dev;
    disk_.files["d/s"].status.st_ino = c.ino;
    disk_.add_file("d", S_IFDIR | 0755).status.st_dev = 1;
    disk_.files["d"].status.st_ino = c.parent_ino;
    directory_check check = {};
    check.self = {1, 11, c.self_known};
    check.parent = {1, 10, c.parent_known};
    check.no_follow = true;
    ::testing::internal::CaptureStderr();
    const std::optional<uint64_t> total = read_directory(plan_, "d/s", check);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(total.has_value(), c.err.empty()) << c.what;
    EXPECT_EQ(err, c.err) << c.what;
    EXPECT_EQ(run_state.run_status, c.err.empty() ? 0 : 1) << c.what;
    EXPECT_EQ(disk_.open_count(), 0u) << c.what;
    if (!c.parent_known) continue;
    ASSERT_GE(disk_.calls.size(), 3u) << c.what;
    EXPECT_EQ(disk_.call_texts()[0], "open-place d") << c.what;
    EXPECT_EQ(disk_.call_texts()[1], "fstat d") << c.what;
    if (c.parent_ino != 10) continue;
    EXPECT_EQ(disk_.call_texts()[2], "open-nofollow d/s") << c.what;
    EXPECT_TRUE(disk_.calls[2].relative) << c.what;
  }
}

// A directory above swapped for a link between the listing of d and the
// opening of its entry s: the link leads to a directory with an s of its
// own, which is neither opened nor named.
TEST_F(ReadDirectory, EntryIsNotOpenedThroughADirectoryPutAboveIt) {
  disk_.add_file("d", S_IFDIR | 0755).status.st_ino = 10;
  disk_.files["d/s"].status.st_ino = 11;
  disk_.directories["d/s"].entries = {{"inside", DT_REG}};
  disk_.add_file("elsewhere", S_IFDIR | 0755).status.st_ino = 30;
  disk_.directories["elsewhere"].entries = {{"s", DT_DIR}};
  disk_.add_file("elsewhere/s", S_IFDIR | 0444).status.st_ino = 31;
  disk_.directories["elsewhere/s"].entries = {{"secret", DT_REG}};
  disk_.before_answer = [this](const disk_call &call) {
    if (call.op != "open-place" || call.path != "d") return;
    disk_.files["d"] = {};
    disk_.add_link("d", "elsewhere", "elsewhere");
  };
  for (const bool self_known : {true, false}) {
    directory_check check = {};
    check.self = {0, 11, self_known};
    check.parent = {0, 10, true};
    check.no_follow = true;
    disk_.calls.clear();
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(read_directory(plan_, "d/s", check)) << self_known;
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "vesk: d/s: directory replaced during the listing\n")
        << self_known;
    EXPECT_EQ(disk_.call_texts(), (texts{"open-place d", "fstat elsewhere", "close-place elsewhere"}))
        << self_known;
  }
  disk_.before_answer = nullptr;
}

TEST_F(ReadDirectory, QueuedSubdirectoriesCarryWhatTheyWereFoundToBe) {
  plan_.recurse = true;
  disk_.files["d/s"].status.st_dev = 3;
  disk_.files["d/s"].status.st_ino = 11;
  ASSERT_TRUE(read_directory(plan_, "d"));
  queue_table_directories(plan_, "d", true, {3, 10, true});
  ASSERT_NE(walk_top(), nullptr);
  const directory_check &check = walk_top()->check;
  EXPECT_STREQ(walk_top()->path, "d/s");
  EXPECT_TRUE(check.self.known && check.self.dev == 3 && check.self.ino == 11);
  EXPECT_TRUE(check.parent.known && check.parent.dev == 3 && check.parent.ino == 10);
  EXPECT_TRUE(check.no_follow);
  EXPECT_EQ(walk_top()->below, nullptr);
  walk_release(walk_next());

  // Following links, a subdirectory may lie anywhere: only its own identity
  // is compared, with the status its link led to.
  plan_.follow_links = true;
  queue_table_directories(plan_, "d", true, {3, 10, true});
  ASSERT_NE(walk_top(), nullptr);
  EXPECT_TRUE(walk_top()->check.self.known);
  EXPECT_FALSE(walk_top()->check.parent.known);
  EXPECT_FALSE(walk_top()->check.no_follow);
  walk_release(walk_next());
}

// With threads, each batch of entries is examined on the pool while the
// next is read (batches of three when the parallel paths are forced on):
// the entries, their kinds and blocks, and every report in its place, are
// those of one thread, whichever batch an entry falls in.
TEST_F(ReadDirectory, BatchesExaminedOnThePoolListAsOneThread) {
  saved_value<thread_pool_record> pool{thread_pool};
  std::vector<scripted_entry> &entries = disk_.directories["d"].entries;
  entries.clear();
  for (int i = 0; i < 20; ++i) {
    const std::string name = "e" + std::to_string(i);
    entries.push_back({name, DT_UNKNOWN});
    if (i % 7 == 2) {
      disk_.add_link("d/" + name, "t", "d/t").link_error = i == 9 ? EIO : 0;
      continue;
    }
    disk_.add_file("d/" + name, i % 4 == 1 ? S_IFDIR | 0755 : S_IFREG | 0644, i).error =
        i % 5 == 3 ? EACCES : 0;
  }
  disk_.directories["d"].read_error = EIO;
  struct listing {
    texts names;
    std::vector<int> kinds;
    uint64_t blocks;
    std::string reported;
    bool operator==(const listing &) const = default;
  };
  std::vector<listing> listings;
  for (const auto &[threads, forced] : {std::pair{1, false}, {4, true}, {4, false}}) {
    thread_pool.threads = threads;
    thread_pool.forced = forced;
    thread_pool.parallel_threshold = forced ? 2 : 128;
    ::testing::internal::CaptureStderr();
    const std::optional<uint64_t> total = read_directory(plan_, "d");
    listing got = {names(), {}, total.value_or(0), ::testing::internal::GetCapturedStderr()};
    for (size_t i = 0; i < file_table.count; ++i) got.kinds.push_back(file_table.entries[i].kind);
    listings.push_back(got);
  }
  EXPECT_EQ(listings[0].reported,
            "vesk: d/e3: Permission denied\nvesk: d/e8: Permission denied\n"
            "vesk: d/e9: Input/output error\nvesk: d/e13: Permission denied\n"
            "vesk: d/e18: Permission denied\nvesk: d: Input/output error\n");
  EXPECT_EQ(listings[0].names.size(), 16u);
  EXPECT_EQ(listings[1], listings[0]) << "forced onto the pool in batches of three";
  EXPECT_EQ(listings[2], listings[0]) << "four threads";
}

// Recursion with nothing else to show: the first wanted entry is examined,
// the others take the type the directory records, unless it does not say.
TEST_F(ReadDirectory, RecursionTakesKindsFromTheDirectory) {
  recurse_with_kinds_from_entries();
  disk_.add_file("d/u", S_IFDIR | 0755);
  disk_.add_link("d/l", "f", "d/f");
  disk_.add_file("d/p", S_IFIFO | 0644);
  disk_.directories["d"].entries = {{"f", DT_REG}, {"s", DT_DIR}, {"u", DT_UNKNOWN},
                                    {"l", DT_LNK}, {"p", DT_FIFO}};
  ASSERT_TRUE(read_directory(plan_, "d"));
  EXPECT_EQ(names(), (texts{"f", "s", "u", "l", "p"}));
  texts statuses;
  for (const std::string &call : disk_.call_texts())
    if (call.rfind("lstat ", 0) == 0) statuses.push_back(call);
  EXPECT_EQ(statuses, (texts{"lstat d/f", "lstat d/u"}));
  const file_kind kinds[] = {kind_normal, kind_directory, kind_directory, kind_symlink,
                             kind_normal};
  for (size_t i = 0; i < file_table.count; ++i)
    EXPECT_EQ(file_table.entries[i].kind, kinds[i]) << file_table.entries[i].name;
  EXPECT_EQ(run_state.run_status, 0);
}

// A directory whose names can be read but whose entries cannot be reached:
// the first failure shows it, and every entry is examined and reported.
TEST_F(ReadDirectory, RecursionExaminesEveryEntryWhenTheFirstCannotBeReached) {
  recurse_with_kinds_from_entries();
  disk_.files["d/f"].error = EACCES;
  disk_.files["d/s"].error = EACCES;
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(read_directory(plan_, "d"));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "vesk: d/f: Permission denied\nvesk: d/s: Permission denied\n");
  EXPECT_EQ(names(), texts{});
  EXPECT_EQ(run_state.run_status, 1);
}

// A recursive listing that does not follow links keeps each directory open
// while its subdirectories wait in the queue, and opens them by name
// relative to it: no path is walked again, nothing put in place of a
// directory above can lead elsewhere, and so neither their own status nor
// their parent's is read to check them. The directory is closed once the
// last of them is released; a path at the length limit is still given whole.
TEST_F(ReadDirectory, SubdirectoriesOpenedRelativeToTheirDirectoryHeldOpen) {
  recurse_with_kinds_from_entries();
  // A directory whose path is 3,900 bytes long: the path of its entry s is
  // short enough to be opened, that of its 200-byte entry is not.
  const std::string top = "d/" + std::string(3898, 'p');
  const std::string long_name(200, 'n');
  disk_.directories[top].entries = {{"f", DT_REG}, {"s", DT_DIR}, {long_name, DT_DIR}};
  disk_.add_file(top + "/f", S_IFREG | 0644);
  disk_.add_file(top + "/s", S_IFDIR | 0755);
  disk_.add_file(top + "/" + long_name, S_IFDIR | 0755);
  disk_.directories[top + "/s"].entries = {{"x", DT_REG}};
  disk_.add_file(top + "/s/x", S_IFREG | 0644);
  disk_.directories[top + "/" + long_name].entries = {};

  kept_directory kept = {{-1, nullptr}, nullptr};
  file_identity identity = {};
  ASSERT_TRUE(read_directory(plan_, top.c_str(), {}, &identity, &kept));
  EXPECT_GE(kept.directory.fd, 0);
  queue_table_directories(plan_, top.c_str(), true, identity, &kept);
  EXPECT_EQ(kept.directory.fd, -1);
  ASSERT_NE(walk_top(), nullptr);
  EXPECT_NE(walk_top()->check.from, nullptr);
  EXPECT_EQ(disk_.open_count(), 1u) << "the directory stays open for its subdirectories";

  disk_.calls.clear();
  walk_record *first = walk_next();
  EXPECT_EQ(first->path, top + "/s");
  ASSERT_TRUE(read_directory(plan_, first->path, first->check));
  const std::string opened = top + "/s";
  EXPECT_EQ(disk_.call_texts(), (texts{"open-nofollow " + opened, "read " + opened,
                                       "lstat " + opened + "/x", "read " + opened,
                                       "close " + opened}));
  EXPECT_TRUE(disk_.calls.front().relative);
  walk_release(first);
  EXPECT_EQ(disk_.open_count(), 1u) << "its last subdirectory is still to be opened from it";

  // At the length limit: given whole, to be refused as the system refuses
  // it, and checked as any directory opened by its path.
  walk_record *last = walk_next();
  EXPECT_EQ(last->path, top + "/" + long_name);
  disk_.calls.clear();
  ASSERT_TRUE(read_directory(plan_, last->path, last->check));
  ASSERT_GE(disk_.calls.size(), 1u);
  EXPECT_EQ(disk_.calls.front().op, "open-nofollow");
  EXPECT_FALSE(disk_.calls.front().relative);
  walk_release(last);
  EXPECT_EQ(disk_.open_count(), 0u);
  EXPECT_EQ(disk_.call_texts().back(), "close " + top);
  EXPECT_EQ(walk_top(), nullptr);
}

// On a file system that checks permissions itself, a subdirectory opened
// from its directory held open is opened so that the opening proves it can
// be searched: its types are trusted from the start, and no entry of it is
// examined to find that out. One that cannot be searched is opened as
// before, its first entry tells, and each of its entries is reported.
TEST_F(ReadDirectory, SubdirectoryOpeningThatProvesItSearchableTrustsItsTypes) {
  recurse_with_kinds_from_entries();
  disk_.directories["t"].entries = {{"open", DT_DIR}, {"shut", DT_DIR}};
  disk_.directories["t"].checks_locally = true;
  disk_.add_file("t/open", S_IFDIR | 0755);
  disk_.add_file("t/shut", S_IFDIR | 0644);
  disk_.directories["t/open"].entries = {{"x", DT_REG}, {"y", DT_DIR}};
  disk_.add_file("t/open/x", S_IFREG | 0644);
  disk_.add_file("t/open/y", S_IFDIR | 0755);
  disk_.directories["t/shut"].entries = {{"p", DT_REG}, {"q", DT_REG}};
  disk_.directories["t/shut"].unsearchable = true;
  disk_.files["t/shut/p"].error = EACCES;
  disk_.files["t/shut/q"].error = EACCES;

  kept_directory kept = {{-1, nullptr}, nullptr};
  file_identity identity = {};
  ASSERT_TRUE(read_directory(plan_, "t", {}, &identity, &kept));
  queue_table_directories(plan_, "t", true, identity, &kept);
  ASSERT_NE(walk_top(), nullptr);
  ASSERT_NE(walk_top()->check.from, nullptr);
  EXPECT_EQ(walk_top()->check.from->directory.local_checks, 1);

  disk_.calls.clear();
  reset_file_table();
  walk_record *open = walk_next();
  ASSERT_TRUE(read_directory(plan_, open->path, open->check));
  // Its own status is read only because the first entry of t, examined,
  // told what it must turn out to be.
  EXPECT_EQ(disk_.call_texts(), (texts{"open-searched t/open", "fstat t/open", "read t/open",
                                       "read t/open", "read t/open", "close t/open"}));
  EXPECT_EQ(names(), (texts{"x", "y"}));
  EXPECT_EQ(file_table.entries[0].kind, kind_normal);
  EXPECT_EQ(file_table.entries[1].kind, kind_directory);
  walk_release(open);

  disk_.calls.clear();
  reset_file_table();
  walk_record *shut = walk_next();
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(read_directory(plan_, shut->path, shut->check));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "vesk: t/shut/p: Permission denied\nvesk: t/shut/q: Permission denied\n");
  const texts calls = disk_.call_texts();
  ASSERT_GE(calls.size(), 3u);
  EXPECT_EQ(texts(calls.begin(), calls.begin() + 3),
            (texts{"open-searched t/shut", "open-nofollow t/shut", "read t/shut"}));
  EXPECT_EQ(names(), texts{});
  walk_release(shut);
  EXPECT_EQ(walk_top(), nullptr);
  EXPECT_EQ(run_state.run_status, 1);
}

// Below a directory whose file system does not check permissions itself,
// what is opened is taken not to either: the file system is asked once,
// for the directory at the top, and not again for each held directory.
TEST_F(ReadDirectory, FileSystemServedElsewhereIsAskedOnce) {
  recurse_with_kinds_from_entries();
  disk_.directories["n"].entries = {{"m", DT_DIR}};
  disk_.add_file("n/m", S_IFDIR | 0755);
  disk_.directories["n/m"].entries = {{"k", DT_DIR}};
  disk_.add_file("n/m/k", S_IFDIR | 0755);
  disk_.directories["n/m/k"].entries = {};

  kept_directory kept = {{-1, nullptr}, nullptr};
  file_identity identity = {};
  ASSERT_TRUE(read_directory(plan_, "n", {}, &identity, &kept));
  queue_table_directories(plan_, "n", true, identity, &kept);
  EXPECT_EQ(disk_.local_check_questions, 1u);
  reset_file_table();
  walk_record *middle = walk_next();
  ASSERT_EQ(middle->path, std::string("n/m"));
  ASSERT_TRUE(read_directory(plan_, middle->path, middle->check, &identity, &kept));
  queue_table_directories(plan_, middle->path, true, identity, &kept);
  walk_release(middle);
  ASSERT_NE(walk_top(), nullptr);
  ASSERT_NE(walk_top()->check.from, nullptr) << "n/m is held for its subdirectory";
  EXPECT_EQ(walk_top()->check.from->directory.local_checks, 0);
  EXPECT_EQ(disk_.local_check_questions, 1u);
  reset_file_table();
  walk_record *last = walk_next();
  ASSERT_TRUE(read_directory(plan_, last->path, last->check));
  walk_release(last);
  EXPECT_EQ(walk_top(), nullptr);
  for (const std::string &call : disk_.call_texts())
    EXPECT_NE(call.rfind("open-searched", 0), 0u) << call;
}

}  // namespace
