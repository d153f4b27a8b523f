// Reading one directory in slices: on real hash-indexed directories the names, their order and what examining them
// found, against the one reader, also while names come and go.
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

#include <atomic>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "src/base/run_state.h"
#include "src/base/settings.h"
#include "src/gather/directory.h"
#include "src/gather/file_table.h"
#include "src/gather/thread_pool.h"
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
    const std::optional<uint64_t> blocks = read_directory(path.c_str());
    EXPECT_TRUE(blocks);
    *tally = {sliced_reads.whole - before.whole, sliced_reads.handed_back - before.handed_back};
    return table_entries();
  }

  saved_value<listing_settings_record> settings_{listing_settings};
  saved_value<run_state_record> run_{run_state, run_state_record{}};
  saved_value<thread_pool_record> pool_{thread_pool};
  saved_value<file_table_record> table_{file_table};
};

// Names only, names with every status (examined by the readers), and kinds
// from the directory (slices all read before the first is taken).
void set_listing(int kind) {
  listing_settings_record &s = listing_settings;
  s.list_hidden = kind != 1;
  s.list_dot_dirs = kind == 0;
  s.output_format = kind == 1 ? fmt_long : fmt_single;
  s.needs_status = kind == 1;
  s.needs_kind = kind == 2;
  s.recurse = kind == 2;
  s.kind_from_entries = kind == 2;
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
