// Reading one directory in slices, against the one reader: on a scripted
// hash-ordered directory, the slices in order, a broken slice, a failed
// read, reopening refused, a reader out of memory and directories not worth
// slicing; on real hash-indexed directories the names, their order and what
// examining them found, also while names come and go.
#include "src/gather/sliced_read.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "lib/thread_pool.h"
#include "src/base/run_state.h"
#include "src/gather/directory.h"
#include "tests/unit/reading_scope.h"
#include "tests/unit/saved_globals.h"
#include "tests/unit/temp_dir.h"

namespace {

// Names of every kind a directory may hold: control characters, spaces,
// quotes, bytes that are not UTF-8, the longest name, leading dashes and
// dots, and plain ones.
std::string hostile_name(int i) {
  switch (i % 8) {
    case 0: return "f" + std::to_string(i);
    case 1: return "line\nbreak " + std::to_string(i);
    case 2: return std::string("\xff\x80 bytes-") + std::to_string(i);
    case 3: return "-dash'\"" + std::to_string(i) + "\t";
    case 4: return ".hidden" + std::to_string(i);
    case 5: {
      std::string name = std::to_string(i) + "-";
      name.append(255 - name.size(), 'L');
      return name;
    }
    case 6: return "caf\xc3\xa9 \\ " + std::to_string(i) + "*?";
    default: return std::to_string(i);
  }
}

// A directory with many entries in a temporary directory, removed at the
// end: files of a few sizes, some directories and links.
class big_directory {
 public:
  explicit big_directory(int entries) {
    path_ = make_temp_dir("vesk-slices");
    if (path_.empty()) return;
    const int fd = open(path_.c_str(), O_RDONLY | O_DIRECTORY);
    for (int i = 0; i < entries; ++i) {
      const std::string name = hostile_name(i);
      if (i % 97 == 5) {
        mkdirat(fd, name.c_str(), 0755);
      } else if (i % 89 == 7) {
        symlinkat(i % 2 ? "nowhere" : ".", fd, name.c_str());
      } else {
        const int file = openat(fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        if (file >= 0) {
          if (i % 5 == 0) ftruncate(file, i % 4096);
          close(file);
        }
      }
      names_.push_back(name);
    }
    close(fd);
  }
  ~big_directory() {
    if (path_.empty()) return;
    const int fd = open(path_.c_str(), O_RDONLY | O_DIRECTORY);
    for (const std::string &name : names_)
      if (unlinkat(fd, name.c_str(), 0) != 0) unlinkat(fd, name.c_str(), AT_REMOVEDIR);
    close(fd);
    rmdir(path_.c_str());
  }
  big_directory(const big_directory &) = delete;
  big_directory &operator=(const big_directory &) = delete;

  const std::string &path() const { return path_; }

  // Empty when the directory is a hash-indexed ext4 one; else why not.
  std::string not_indexed() const {
    if (path_.empty()) return "no temporary directory could be made";
    const int fd = open(path_.c_str(), O_RDONLY | O_DIRECTORY);
    struct statfs system;
    int flags = 0;
    const bool ext4 = fstatfs(fd, &system) == 0 && system.f_type == EXT4_SUPER_MAGIC;
    const bool index = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_INDEX_FL);
    close(fd);
    const std::string parent = path_.substr(0, path_.rfind('/'));
    if (!ext4) return parent + " is not on ext4: directories there are read by one reader";
    if (!index) return parent + "'s directories have no hash index: read by one reader";
    return "";
  }

 private:
  std::string path_;
  std::vector<std::string> names_;
};

// What the listing kept of one entry.
struct listed_entry {
  std::string name;
  int kind;
  mode_t mode;
  off_t size;
  std::string link;
  bool operator==(const listed_entry &) const = default;
};

std::vector<listed_entry> table_entries() {
  std::vector<listed_entry> listed;
  for (size_t i = 0; i < file_table.count; ++i) {
    const file_entry &e = file_table.entries[i];
    const char *link = link_name_of(e.details);
    listed.push_back({e.name, e.kind, static_cast<mode_t>(e.details->status.st_mode), size_of(e.details),
                      link ? link : ""});
  }
  return listed;
}

// The names in the order one plain reader gets them.
std::vector<std::string> read_names(const std::string &path) {
  std::vector<std::string> names;
  DIR *directory = opendir(path.c_str());
  while (const dirent *item = readdir(directory)) names.push_back(item->d_name);
  closedir(directory);
  return names;
}

// The plan the directories are read under, as set_listing chose it.
read_plan listing_plan;

// Names only (hidden names and "." and ".." too), names with every status
// (examined by the readers), and recursion taking kinds from the directory
// (trusted or not as the first read's first wanted entry decides).
void set_listing(int kind) {
  switch (kind) {
    case 0:
      listing_plan = {.operands_stand_for_targets = true,
                      .filter = {.list_dot_dirs = true, .list_hidden = true}};
      break;
    case 1: listing_plan = {.examine_all = true, .link_text = true}; break;
    default:
      listing_plan = {.examine_unknown_kinds = true,
                      .kinds_from_entries = true,
                      .operands_stand_for_targets = true,
                      .recurse = true,
                      .filter = {.list_hidden = true}};
  }
}

class SlicedDirectory : public ::testing::Test {
 protected:
  void SetUp() override {
    init_file_table(initial_table_capacity);
    reset_file_table();
  }
  void TearDown() override {
    reset_file_table();
    free(file_table.entries);
  }

  // Reads the directory as the listing does with threads threads (forced or
  // not); the entries kept, and in *tally how it was read.
  std::vector<listed_entry> listed(const std::string &path, int threads, bool forced,
                                   sliced_read_tally *tally) {
    thread_pool.threads = threads;
    thread_pool.forced = forced;
    thread_pool.parallel_threshold = forced ? 2 : 128;
    const sliced_read_tally before = sliced_reads;
    const std::optional<uint64_t> blocks = read_directory(listing_plan, path.c_str());
    EXPECT_TRUE(blocks);
    *tally = {sliced_reads.whole - before.whole, sliced_reads.handed_back - before.handed_back};
    return table_entries();
  }

  saved_value<run_state_record> run_{run_state, run_state_record{}};
  saved_value<thread_pool_record> pool_{thread_pool};
  saved_value<read_plan> plan_{listing_plan};
  saved_value<file_table_record> table_{file_table};
};

// A hash-ordered scripted directory "big": "." and "..", then count names
// (not in name order) at rising positions spread over the rest, each
// scripted as a file or directory with a size of its own; every 97th entry
// deleted, and from the 2,000th on every 500th shares its position with
// the one after it (a run of equal hash).
void script_hashed(scripted_disk &disk, size_t count) {
  scripted_directory &listed = disk.directories["big"];
  listed = {};
  listed.hash_ordered = true;
  listed.end = hash_position_end;
  listed.entries = {{".", DT_DIR, 0}, {"..", DT_DIR, dot_dot_position}};
  const uint64_t step = (hash_position_end - dot_dot_position) / (count + 2);
  uint64_t position = dot_dot_position;
  for (size_t i = 0; i < count; ++i) {
    if (!(i >= 2000 && i % 500 == 1)) position += step;
    const std::string name = "n" + std::to_string(i * 7919 % 100003);
    const bool directory = i % 11 == 3;
    listed.entries.push_back({name, directory ? DT_DIR : DT_REG, position, i % 97 == 50});
    disk.add_file("big/" + name, directory ? S_IFDIR | 0755 : S_IFREG | 0644).status.st_size =
        static_cast<off_t>(i);
  }
  // Large enough by its status to be sliced without forcing.
  disk.add_file("big", S_IFDIR | 0755).status.st_size = 1 << 20;
}

// One listing of "big": what the table kept, what was reported, the run's
// status, and how the directory was read.
struct scripted_listing {
  std::vector<listed_entry> entries;
  std::string reported;
  int status;
  sliced_read_tally tally;
};

class ScriptedSlices : public ::testing::Test {
 protected:
  void SetUp() override {
    init_file_table(initial_table_capacity);
    reset_file_table();
    script_hashed(scope_.disk, 5000);
  }
  void TearDown() override {
    reset_file_table();
    free(file_table.entries);
  }

  // Reads "big" with threads threads, the parallel paths forced on or not.
  scripted_listing listed(int threads, bool forced) {
    thread_pool.threads = threads;
    thread_pool.forced = forced;
    thread_pool.parallel_threshold = forced ? 2 : 128;
    run_state.run_status = 0;
    const sliced_read_tally before = sliced_reads;
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(read_directory(listing_plan, "big"));
    scripted_listing got;
    got.reported = ::testing::internal::GetCapturedStderr();
    got.status = run_state.run_status;
    got.tally = {sliced_reads.whole - before.whole, sliced_reads.handed_back - before.handed_back};
    got.entries = table_entries();
    return got;
  }

  // The one reader's listing, and the same with four threads, forced and
  // not, which must equal it; their tallies in *sliced.
  void expect_as_one_reader(const char *what, sliced_read_tally sliced[2]) {
    const scripted_listing one = listed(1, false);
    EXPECT_EQ(one.tally.whole + one.tally.handed_back, 0u) << what;
    for (const bool forced : {false, true}) {
      const scripted_listing many = listed(4, forced);
      EXPECT_EQ(many.entries, one.entries) << what << ", forced " << forced;
      EXPECT_EQ(many.reported, one.reported) << what << ", forced " << forced;
      EXPECT_EQ(many.status, one.status) << what << ", forced " << forced;
      sliced[forced] = many.tally;
    }
  }

  // The names read_directory_names hands over from "big", asked for seven
  // at a time, with threads threads, the parallel paths forced on or not;
  // how many each call handed over in *parts, what was reported in
  // *reported, how it was read in *tally.
  std::vector<std::string> streamed(int threads, bool forced, std::vector<size_t> *parts,
                                    std::string *reported, sliced_read_tally *tally) {
    thread_pool.threads = threads;
    thread_pool.forced = forced;
    thread_pool.parallel_threshold = forced ? 2 : 128;
    const sliced_read_tally before = sliced_reads;
    std::vector<std::string> names;
    taken_names = &names;
    ::testing::internal::CaptureStderr();
    directory_reading reading;
    EXPECT_TRUE(open_directory_reading(listing_plan, "big", &reading));
    for (bool more = true; more;) {
      const size_t count = names.size();
      more = read_directory_names(listing_plan, &reading, 7, take_name);
      parts->push_back(names.size() - count);
    }
    close_directory_reading(&reading);
    *reported = ::testing::internal::GetCapturedStderr();
    *tally = {sliced_reads.whole - before.whole, sliced_reads.handed_back - before.handed_back};
    return names;
  }

  static void take_name(const char *name) { taken_names->push_back(name); }
  static std::vector<std::string> *taken_names;

  size_t calls_of(const std::string &text) const {
    const std::vector<std::string> calls = scope_.disk.call_texts();
    return static_cast<size_t>(std::count(calls.begin(), calls.end(), text));
  }

  reading_scope scope_;
  saved_value<thread_pool_record> pool_{thread_pool};
  saved_value<read_plan> plan_{listing_plan};
};

std::vector<std::string> *ScriptedSlices::taken_names = nullptr;

// Names alone, names with their statuses (examined by the readers), and
// kinds from the directory (trusted after the first wanted entry, so that
// nothing more is examined): the slices read in order give the one
// reader's entries, deleted ones skipped, runs of equal hash whole.
TEST_F(ScriptedSlices, SlicesInOrderGiveTheOneReadersEntries) {
  for (const int kind : {0, 1, 2}) {
    set_listing(kind);
    sliced_read_tally sliced[2];
    expect_as_one_reader("in order", sliced);
    for (const bool forced : {false, true}) {
      EXPECT_EQ(sliced[forced].whole, 1u) << "kind " << kind << ", forced " << forced;
      EXPECT_EQ(sliced[forced].handed_back, 0u) << "kind " << kind << ", forced " << forced;
    }
  }
  const scripted_listing one = listed(1, false);
  EXPECT_EQ(one.entries.size(), 5000u - 52);  // 52 deleted
  EXPECT_EQ(one.reported, "");
  EXPECT_GT(calls_of("reopen big"), 0u);
  EXPECT_GT(calls_of("seek big"), 9u);
  scope_.disk.calls.clear();
  listed(4, true);
  EXPECT_EQ(calls_of("lstat big/n0"), 1u);
  EXPECT_EQ(std::count_if(scope_.disk.calls.begin(), scope_.disk.calls.end(),
                          [](const disk_call &call) { return call.op == "lstat"; }),
            1)
      << "the types are trusted in every slice";
}

// A read that fails partway: the slice where it fails does not fit, and
// the one reader reads on from exactly where the slices before it end,
// meets the failure and reports it, as it does alone.
TEST_F(ScriptedSlices, BrokenSliceHandedBackAtItsPlace) {
  scripted_directory &listed_directory = scope_.disk.directories["big"];
  listed_directory.read_error = EIO;
  for (const size_t failing : {size_t{1500}, size_t{3001}, size_t{4900}}) {
    listed_directory.error_position = listed_directory.entries[failing].position;
    for (const int kind : {0, 1}) {
      set_listing(kind);
      sliced_read_tally sliced[2];
      expect_as_one_reader("failing", sliced);
      EXPECT_EQ(sliced[0].handed_back, 1u) << failing << " kind " << kind;
      EXPECT_EQ(sliced[1].handed_back, 1u) << failing << " kind " << kind;
    }
    const scripted_listing one = listed(1, false);
    EXPECT_EQ(one.reported, "vesk: big: Input/output error\n") << failing;
    EXPECT_EQ(one.status, 1);
    ASSERT_FALSE(one.entries.empty());
    EXPECT_EQ(one.entries.back().name, listed_directory.entries[failing - 1].name) << failing;
  }
}

// No descriptor of its own for any reader: every slice is left to the one
// reader, from the end of the first read on.
TEST_F(ScriptedSlices, ReopeningRefused) {
  scope_.disk.directories["big"].reopen_error = EACCES;
  set_listing(1);
  sliced_read_tally sliced[2];
  expect_as_one_reader("reopening refused", sliced);
  EXPECT_EQ(sliced[0].handed_back, 1u);
  EXPECT_EQ(sliced[1].handed_back, 1u);
  EXPECT_EQ(calls_of("seek big"), 2u);  // the one reader's, after each sliced read
  EXPECT_FALSE(helpers_stepped_back());
}

// A reader without memory for its descriptor leaves its slice and the rest
// to the one reader, and the helpers step back: the next listing is the one
// reader's from the start. In a child, since stepping back lasts the run.
TEST_F(ScriptedSlices, ReaderOutOfMemory) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  scope_.disk.directories["big"].reopen_error = ENOMEM;
  set_listing(0);
  EXPECT_EXIT(
      {
        const scripted_listing one = listed(1, false);
        const scripted_listing many = listed(4, true);
        const bool handed_back = many.tally.handed_back == 1 && helpers_stepped_back();
        const scripted_listing after = listed(4, true);
        const bool same = many.entries == one.entries && after.entries == one.entries &&
                          many.reported == "" && after.reported == "";
        exit(handed_back && same && after.tally.whole + after.tally.handed_back == 0 ? 0 : 3);
      },
      testing::ExitedWithCode(0), "");
}

// When the rest cannot be handed to the one reader (its seek fails), the
// entries before are kept and the rest is reported unread, not read twice.
TEST_F(ScriptedSlices, RestNotHandedOverIsAReadFailure) {
  scope_.disk.directories["big"].seek_error = EIO;
  set_listing(0);
  const scripted_listing one = listed(1, false);
  const scripted_listing many = listed(4, true);
  EXPECT_EQ(many.tally.handed_back, 1u);
  EXPECT_EQ(many.reported, "vesk: big: Input/output error\n");
  EXPECT_EQ(many.status, 1);
  // The first read's entries: a read of 1 KiB, "." and ".." included.
  ASSERT_LT(many.entries.size(), one.entries.size());
  EXPECT_EQ(many.entries, std::vector<listed_entry>(one.entries.begin(),
                                                    one.entries.begin() + many.entries.size()));
  EXPECT_GT(many.entries.size(), 10u);
}

// A directory whose first read leaves little, and one not hash-ordered, are
// read by the one reader alone: the small one with no call more than its
// reading, the other after one question.
TEST_F(ScriptedSlices, DirectoriesNotWorthSlicing) {
  set_listing(0);
  script_hashed(scope_.disk, 20);
  scope_.disk.calls.clear();
  scripted_listing got = listed(4, false);
  EXPECT_EQ(got.tally.whole + got.tally.handed_back, 0u);
  EXPECT_EQ(got.entries.size(), 22u);
  const std::vector<std::string> reading = scope_.disk.call_texts();
  EXPECT_EQ(std::count(reading.begin(), reading.end(), "read big"), 23);
  for (const std::string &call : reading)
    EXPECT_TRUE(call == "open big" || call == "peek big" || call == "read big" ||
                call == "close big")
        << call;

  script_hashed(scope_.disk, 5000);
  scope_.disk.directories["big"].hash_ordered = false;
  scope_.disk.calls.clear();
  got = listed(4, true);
  EXPECT_EQ(got.tally.whole + got.tally.handed_back, 0u);
  EXPECT_EQ(got.entries.size(), 5000u - 52 + 2);
  EXPECT_EQ(calls_of("hash-ordered big"), 1u);
  EXPECT_EQ(calls_of("reopen big"), 0u);
}

// Names handed over a few at a time, as a listing printed while it is read
// takes them: the slices' names in the one reader's order and in the same
// parts however these fall across the slices' batches and where the slices
// end, and a failed read reported after the names before it, as the one
// reader reports it.
TEST_F(ScriptedSlices, NamesHandedOverInPartsAsOneReaderReadsThem) {
  set_listing(0);
  scripted_directory &big = scope_.disk.directories["big"];
  for (const bool failing : {false, true}) {
    if (failing) {
      big.read_error = EIO;
      big.error_position = big.entries[3001].position;
    }
    std::string one_reported;
    sliced_read_tally tally;
    std::vector<size_t> one_parts;
    const std::vector<std::string> one = streamed(1, false, &one_parts, &one_reported, &tally);
    // The entries before the failure, but for the deleted ones.
    const size_t before = failing ? 3001 : big.entries.size();
    EXPECT_EQ(one.size(), before - std::count_if(big.entries.begin(), big.entries.begin() + before,
                                                 [](const scripted_entry &e) { return e.deleted; }));
    EXPECT_EQ(one_reported, failing ? "vesk: big: Input/output error\n" : "");
    for (const bool forced : {false, true}) {
      std::string reported;
      std::vector<size_t> parts;
      EXPECT_EQ(streamed(4, forced, &parts, &reported, &tally), one) << failing << forced;
      EXPECT_EQ(parts, one_parts) << failing << forced;
      EXPECT_EQ(reported, one_reported) << failing << forced;
      EXPECT_EQ(failing ? tally.handed_back : tally.whole, 1u) << failing << forced;
    }
  }
}

// Kinds from the directory, but the status of the first wanted entry
// cannot be read: that decides, for every slice, that each entry is
// examined, and each failure is reported in its place, as one reader does.
TEST_F(ScriptedSlices, KindsFromEntriesWithTrustRefusedByTheFirstEntry) {
  set_listing(2);
  const scripted_directory &big = scope_.disk.directories["big"];
  for (const size_t k : {2, 1700, 4321}) scope_.disk.files["big/" + big.entries[k].name].error = EACCES;
  sliced_read_tally sliced[2];
  expect_as_one_reader("trust refused", sliced);
  EXPECT_EQ(sliced[0].whole, 1u);
  EXPECT_EQ(sliced[1].whole, 1u);
  scope_.disk.calls.clear();
  const scripted_listing many = listed(4, true);
  EXPECT_EQ(many.reported, "vesk: big/" + big.entries[2].name + ": Permission denied\n" +
                               "vesk: big/" + big.entries[1700].name + ": Permission denied\n" +
                               "vesk: big/" + big.entries[4321].name + ": Permission denied\n");
  EXPECT_EQ(many.entries.size(), 5000u - 52 - 3);
  EXPECT_EQ(std::count_if(scope_.disk.calls.begin(), scope_.disk.calls.end(),
                          [](const disk_call &call) { return call.op == "lstat"; }),
            5000 - 52)
      << "every wanted entry examined once";
}

// Kinds from the directory, and no wanted entry in the first read: nothing
// decides whether the types are trusted before the readers would start, so
// the one reader reads the directory, from its start.
TEST_F(ScriptedSlices, FirstReadWithoutAWantedEntryIsNotSliced) {
  set_listing(2);
  listing_plan.filter = {};  // hidden names left out
  scripted_directory &big = scope_.disk.directories["big"];
  for (size_t k = 2; k < 2002; ++k) big.entries[k].name = ".h" + std::to_string(k);
  sliced_read_tally sliced[2];
  expect_as_one_reader("hidden names first", sliced);
  for (const bool forced : {false, true})
    EXPECT_EQ(sliced[forced].whole + sliced[forced].handed_back, 0u) << forced;
  size_t wanted = 0;
  for (const scripted_entry &e : big.entries) wanted += !e.deleted && e.name[0] != '.';
  EXPECT_EQ(listed(1, false).entries.size(), wanted);
  EXPECT_LT(wanted, 3000u);
}

// Names added and removed while the slices are read (entries that come
// and go between the readers' calls): every name there all along is
// listed exactly once, and none twice, as for one reader.
TEST_F(ScriptedSlices, NamesComingAndGoingMeanwhile) {
  set_listing(0);
  scripted_directory &big = scope_.disk.directories["big"];
  std::vector<size_t> churn;
  std::set<std::string> stable;
  for (size_t k = 0; k < big.entries.size(); ++k) {
    if (big.entries[k].deleted) continue;
    if (k >= 100 && k % 3 == 0)
      churn.push_back(k);
    else
      stable.insert(big.entries[k].name);
  }
  // Every read of any reader adds or removes the next name that comes and
  // goes (under the scripted disk's lock).
  size_t turn = 0;
  scope_.disk.before_answer = [&](const disk_call &call) {
    if (call.op != "read") return;
    scripted_entry &e = big.entries[churn[turn++ % churn.size()]];
    e.deleted = !e.deleted;
  };
  for (int round = 0; round < 6; ++round) {
    const scripted_listing many = listed(4, round % 2 == 1);
    EXPECT_EQ(many.tally.whole + many.tally.handed_back, 1u) << round;
    std::map<std::string, int> seen;
    for (const listed_entry &e : many.entries) ++seen[e.name];
    size_t missing = 0, repeated = 0, strange = 0;
    for (const std::string &name : stable) missing += seen.count(name) == 0;
    for (const auto &[name, times] : seen) {
      repeated += times > 1;
      strange += stable.count(name) == 0 &&
                 std::none_of(churn.begin(), churn.end(),
                              [&](size_t k) { return big.entries[k].name == name; });
    }
    EXPECT_EQ(missing, 0u) << "round " << round;
    EXPECT_EQ(repeated, 0u) << "round " << round;
    EXPECT_EQ(strange, 0u) << "round " << round;
  }
  scope_.disk.before_answer = nullptr;
}

TEST_F(SlicedDirectory, SameEntriesInTheSameOrderAsOneReader) {
  for (const int size : {300, 3000, 30000, 100000}) {
    big_directory directory(size);
    if (const std::string why = directory.not_indexed(); !why.empty()) GTEST_SKIP() << why;
    const std::vector<std::string> plain = read_names(directory.path());
    ASSERT_EQ(plain.size(), static_cast<size_t>(size) + 2);
    for (const int kind : {0, 1, 2}) {
      set_listing(kind);
      sliced_read_tally tally;
      const std::vector<listed_entry> one = listed(directory.path(), 1, false, &tally);
      EXPECT_EQ(tally.whole + tally.handed_back, 0u);
      if (kind == 0) {
        ASSERT_EQ(one.size(), plain.size());
        for (size_t i = 0; i < one.size(); ++i) ASSERT_EQ(one[i].name, plain[i]) << i;
      }
      for (const bool forced : {false, true}) {
        for (const int threads : {2, 4, 15}) {
          const std::vector<listed_entry> many = listed(directory.path(), threads, forced, &tally);
          // The largest, and with the parallel paths forced any of these,
          // are read in slices, which all fit; the smallest only when forced.
          EXPECT_EQ(tally.handed_back, 0u);
          if (forced || size == 100000 || size == 300) {
            EXPECT_EQ(tally.whole, forced || size == 100000 ? 1u : 0u)
                << size << " entries, " << threads << " threads, forced " << forced;
          }
          ASSERT_EQ(many.size(), one.size()) << size << " kind " << kind;
          size_t differing = 0;
          for (size_t i = 0; i < one.size(); ++i) differing += !(many[i] == one[i]);
          EXPECT_EQ(differing, 0u) << size << " entries, kind " << kind << ", " << threads
                                   << " threads, forced " << forced;
        }
      }
    }
    EXPECT_EQ(run_state.run_status, 0);
  }
}

// Names added and removed while the directory is read may differ only as
// they may for one reader: every name there all along is listed exactly
// once, and no name twice.
TEST_F(SlicedDirectory, NamesComingAndGoingMeanwhile) {
  big_directory directory(20000);
  if (const std::string why = directory.not_indexed(); !why.empty()) GTEST_SKIP() << why;
  const std::vector<std::string> names = read_names(directory.path());
  const std::set<std::string> stable(names.begin(), names.end());
  std::atomic<bool> done{false};
  std::thread churn([&] {
    const int fd = open(directory.path().c_str(), O_RDONLY | O_DIRECTORY);
    for (int round = 0; !done.load(); ++round) {
      const std::string name = "churn-" + std::to_string(round % 3000);
      if (round / 3000 % 2 == 0) close(openat(fd, name.c_str(), O_WRONLY | O_CREAT, 0644));
      else unlinkat(fd, name.c_str(), 0);
    }
    for (int i = 0; i < 3000; ++i) unlinkat(fd, ("churn-" + std::to_string(i)).c_str(), 0);
    close(fd);
  });
  set_listing(0);
  for (int round = 0; round < 20; ++round) {
    sliced_read_tally tally;
    const std::vector<listed_entry> many = listed(directory.path(), 8, round % 2 == 1, &tally);
    EXPECT_EQ(tally.whole + tally.handed_back, 1u);
    std::map<std::string, int> seen;
    for (const listed_entry &e : many) ++seen[e.name];
    size_t missing = 0, repeated = 0, strange = 0;
    for (const std::string &name : stable) missing += seen.count(name) == 0;
    for (const auto &[name, times] : seen) {
      repeated += times > 1;
      strange += name.rfind("churn-", 0) != 0 && stable.count(name) == 0;
    }
    EXPECT_EQ(missing, 0u) << "round " << round;
    EXPECT_EQ(repeated, 0u) << "round " << round;
    EXPECT_EQ(strange, 0u) << "round " << round;
  }
  done = true;
  churn.join();
}

}  // namespace
