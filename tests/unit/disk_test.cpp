// The system's disk interface on a small real tree: statuses relative to an
// open directory with and without following, the empty name refused, the
// status of a held directory by its descriptor, whole link texts, entries to
// the end (also in a large directory and one removed while open), a
// directory opened as a place only, and a symbolic link refused when opened
// without following. Then entries' positions, seeking, looking ahead, reads
// of a chosen size, reopened descriptors and hash order, on real
// directories and on the scripted disk.
#include "src/gather/disk.h"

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
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tests/unit/scripted_disk.h"
#include "tests/unit/temp_dir.h"

namespace {

class SystemDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = make_temp_dir("vesk-disk");
    ASSERT_FALSE(root_.empty());
    ASSERT_EQ(mkdir((root_ + "/sub").c_str(), 0755), 0);
    const int fd = open((root_ + "/file").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "abc", 3), 3);
    close(fd);
    ASSERT_EQ(symlink("file", (root_ + "/link").c_str()), 0);
    ASSERT_EQ(symlink("sub", (root_ + "/dirlink").c_str()), 0);
    ASSERT_EQ(open_directory(root_.c_str(), &directory_), 0);
  }
  void TearDown() override {
    if (directory_.stream) system_disk().close_directory(&directory_);
    for (const char *name : {"/link", "/dirlink", "/file"}) unlink((root_ + name).c_str());
    rmdir((root_ + "/sub").c_str());
    rmdir(root_.c_str());
  }
  static int open_directory(const char *path, disk_directory *directory) {
    return system_disk().open_directory_at(AT_FDCWD, path, true, directory);
  }

  std::string root_;
  disk_directory directory_ = {-1, nullptr};
};

TEST_F(SystemDisk, StatusRelativeToTheOpenDirectory) {
  disk_interface &d = system_disk();
  struct stat status;
  ASSERT_EQ(d.status_at(directory_.fd, "link", false, &status), 0);
  EXPECT_TRUE(S_ISLNK(status.st_mode));
  ASSERT_EQ(d.status_at(directory_.fd, "link", true, &status), 0);
  EXPECT_TRUE(S_ISREG(status.st_mode));
  EXPECT_EQ(status.st_size, 3);
  EXPECT_EQ(d.status_at(directory_.fd, "missing", false, &status), ENOENT);
}

// A name is always a name: the empty one is no file, neither from the working
// directory nor relative to an open one (whose own status is status_of's).
TEST_F(SystemDisk, EmptyNameIsNoFile) {
  disk_interface &d = system_disk();
  struct stat status;
  for (const bool follow : {false, true}) {
    EXPECT_EQ(d.status_at(AT_FDCWD, "", follow, &status), ENOENT) << follow;
    EXPECT_EQ(d.status_at(directory_.fd, "", follow, &status), ENOENT) << follow;
  }
  EXPECT_EQ(status_of_path("", false, &status), ENOENT);
}

// The status of a held directory is read by its descriptor, also when the
// directory may be read but not searched.
TEST_F(SystemDisk, StatusOfTheHeldDirectory) {
  disk_interface &d = system_disk();
  struct stat expected, status;
  ASSERT_EQ(stat(root_.c_str(), &expected), 0);
  ASSERT_EQ(d.status_of(directory_.fd, &status), 0);
  EXPECT_TRUE(S_ISDIR(status.st_mode));
  EXPECT_EQ(status.st_dev, expected.st_dev);
  EXPECT_EQ(status.st_ino, expected.st_ino);

  const std::string unsearchable = root_ + "/sub";
  ASSERT_EQ(chmod(unsearchable.c_str(), 0444), 0);
  disk_directory sub;
  ASSERT_EQ(d.open_directory_at(AT_FDCWD, unsearchable.c_str(), false, &sub), 0);
  ASSERT_EQ(stat(unsearchable.c_str(), &expected), 0);
  EXPECT_EQ(d.status_of(sub.fd, &status), 0);
  EXPECT_EQ(status.st_ino, expected.st_ino);
  EXPECT_EQ(d.close_directory(&sub), 0);
  EXPECT_EQ(d.status_of(-1, &status), EBADF);
}

TEST_F(SystemDisk, LinkTextAndItsLength) {
  char buffer[16];
  size_t length = 0;
  ASSERT_EQ(system_disk().read_link_at(directory_.fd, "link", buffer, sizeof buffer, &length),
            0);
  EXPECT_EQ(std::string(buffer, length), "file");
  // A buffer too small is filled; the caller sees the text may be cut.
  ASSERT_EQ(system_disk().read_link_at(directory_.fd, "link", buffer, 2, &length), 0);
  EXPECT_EQ(length, 2u);
  EXPECT_EQ(system_disk().read_link_at(directory_.fd, "file", buffer, sizeof buffer, &length),
            EINVAL);
}

TEST_F(SystemDisk, EveryEntryThenTheEnd) {
  std::set<std::string> names;
  disk_entry entry;
  int errnum = 0;
  entry_result result;
  while ((result = system_disk().read_entry(&directory_, &entry, &errnum)) == entry_read)
    names.insert(entry.name);
  EXPECT_EQ(result, entry_end);
  EXPECT_EQ(names, (std::set<std::string>{".", "..", "dirlink", "file", "link", "sub"}));
  EXPECT_EQ(system_disk().close_directory(&directory_), 0);
}

// Entries that fill the reading buffer several times over come in the order
// the C library's readdir gives them, each once, with the types recorded.
TEST(SystemDiskReading, ManyEntriesInTheDirectorysOrderWithTheirTypes) {
  const std::string root = make_temp_dir("vesk-disk-many");
  ASSERT_FALSE(root.empty());
  std::vector<std::string> made;
  for (int i = 0; i < 1000; ++i) {
    // Long names, so that the entries take several hundred KiB.
    std::string name = std::to_string(i) + std::string(200, 'n');
    const std::string path = root + "/" + name;
    if (i % 7 == 0) {
      ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
    } else {
      const int fd = open(path.c_str(), O_WRONLY | O_CREAT, 0644);
      ASSERT_GE(fd, 0);
      close(fd);
    }
    made.push_back(name);
  }
  std::vector<std::pair<std::string, unsigned char>> expected;
  DIR *stream = opendir(root.c_str());
  ASSERT_NE(stream, nullptr);
  while (const dirent *item = readdir(stream)) expected.emplace_back(item->d_name, item->d_type);
  closedir(stream);

  disk_directory directory;
  ASSERT_EQ(system_disk().open_directory_at(AT_FDCWD, root.c_str(), false, &directory), 0);
  std::vector<std::pair<std::string, unsigned char>> read;
  disk_entry entry;
  int errnum = 0;
  entry_result result;
  while ((result = system_disk().read_entry(&directory, &entry, &errnum)) == entry_read)
    read.emplace_back(entry.name, entry.type);
  EXPECT_EQ(result, entry_end);
  EXPECT_EQ(system_disk().close_directory(&directory), 0);
  EXPECT_EQ(read, expected);
  EXPECT_EQ(read.size(), made.size() + 2);

  for (size_t i = 0; i < made.size(); ++i) {
    const std::string path = root + "/" + made[i];
    if (i % 7 == 0)
      rmdir(path.c_str());
    else
      unlink(path.c_str());
  }
  rmdir(root.c_str());
}

// A directory removed while it is open has simply come to its end.
TEST(SystemDiskReading, DirectoryRemovedWhileOpenEnds) {
  const std::string made = make_temp_dir("vesk-disk-gone");
  ASSERT_FALSE(made.empty());
  const char *pattern = made.c_str();
  disk_directory directory;
  ASSERT_EQ(system_disk().open_directory_at(AT_FDCWD, pattern, false, &directory), 0);
  ASSERT_EQ(rmdir(pattern), 0);
  disk_entry entry;
  int errnum = 0;
  entry_result result;
  while ((result = system_disk().read_entry(&directory, &entry, &errnum)) == entry_read) {
  }
  EXPECT_EQ(result, entry_end);
  EXPECT_EQ(system_disk().close_directory(&directory), 0);
}

// A directory opened as a place only: links followed, no permission on it
// needed, its status read and a name opened relative to it.
TEST_F(SystemDisk, PlaceOfADirectory) {
  disk_interface &d = system_disk();
  const std::string sub = root_ + "/sub";
  ASSERT_EQ(mkdir((sub + "/inner").c_str(), 0755), 0);
  ASSERT_EQ(chmod(sub.c_str(), 0111), 0);
  struct stat expected, status;
  ASSERT_EQ(stat(sub.c_str(), &expected), 0);
  for (const char *name : {"sub", "dirlink"}) {
    int place = -1;
    ASSERT_EQ(d.open_place_at(directory_.fd, name, &place), 0) << name;
    EXPECT_EQ(d.status_of(place, &status), 0) << name;
    EXPECT_EQ(status.st_ino, expected.st_ino) << name;
    disk_directory inner;
    ASSERT_EQ(d.open_directory_at(place, "inner", false, &inner), 0) << name;
    EXPECT_EQ(d.close_directory(&inner), 0);
    d.close_place(place);
  }
  int place = -1;
  EXPECT_EQ(d.open_place_at(directory_.fd, "file", &place), ENOTDIR);
  EXPECT_EQ(d.open_place_at(directory_.fd, "missing", &place), ENOENT);
  ASSERT_EQ(chmod(sub.c_str(), 0755), 0);
  ASSERT_EQ(rmdir((sub + "/inner").c_str()), 0);
}

TEST_F(SystemDisk, OpeningRelativeWithAndWithoutFollowing) {
  disk_interface &d = system_disk();
  disk_directory sub;
  ASSERT_EQ(d.open_directory_at(directory_.fd, "sub", false, &sub), 0);
  EXPECT_EQ(d.close_directory(&sub), 0);
  EXPECT_EQ(d.open_directory_at(directory_.fd, "dirlink", false, &sub), ENOTDIR);
  ASSERT_EQ(d.open_directory_at(directory_.fd, "dirlink", true, &sub), 0);
  EXPECT_EQ(d.close_directory(&sub), 0);
  EXPECT_EQ(d.open_directory_at(directory_.fd, "file", true, &sub), ENOTDIR);
}

// Opening a subdirectory so that the opening proves it can be searched:
// only from a parent that checks permissions itself, never through a link
// in its place (refused as an opening without following refuses it), and
// never across a mount point, where it is opened as before, unproved.
TEST_F(SystemDisk, SubdirectoryOpenedSoThatItProvesSearchable) {
  disk_interface &d = system_disk();
  disk_directory sub;
  ASSERT_EQ(d.open_subdirectory_at(directory_.fd, "sub", true, &sub), 0);
  EXPECT_TRUE(sub.searched);
  EXPECT_EQ(sub.local_checks, 1);
  int errnum = 0;
  disk_entry entry;
  EXPECT_EQ(d.read_entry(&sub, &entry, &errnum), entry_read);
  EXPECT_EQ(d.close_directory(&sub), 0);
  ASSERT_EQ(d.open_subdirectory_at(directory_.fd, "sub", false, &sub), 0);
  EXPECT_FALSE(sub.searched);
  EXPECT_EQ(sub.local_checks, 0) << "taken from its parent";
  EXPECT_EQ(d.close_directory(&sub), 0);
  for (const bool local : {true, false}) {
    EXPECT_EQ(d.open_subdirectory_at(directory_.fd, "dirlink", local, &sub), ENOTDIR) << local;
    EXPECT_EQ(d.open_subdirectory_at(directory_.fd, "file", local, &sub), ENOTDIR) << local;
    EXPECT_EQ(d.open_subdirectory_at(directory_.fd, "missing", local, &sub), ENOENT) << local;
  }

  disk_directory top;
  struct stat root_status, proc_status;
  if (stat("/", &root_status) != 0 || stat("/proc", &proc_status) != 0 ||
      root_status.st_dev == proc_status.st_dev)
    GTEST_SKIP() << "/proc is not a file system of its own here";
  ASSERT_EQ(d.open_directory_at(AT_FDCWD, "/", true, &top), 0);
  ASSERT_EQ(d.open_subdirectory_at(top.fd, "proc", true, &sub), 0);
  EXPECT_FALSE(sub.searched) << "a mount point is not taken for its parent's file system";
  EXPECT_EQ(sub.local_checks, -1) << "a mount point's own file system is asked";
  EXPECT_FALSE(d.checks_permissions_locally(sub.fd));
  EXPECT_EQ(d.close_directory(&sub), 0);
  EXPECT_EQ(d.close_directory(&top), 0);
}

// A directory that can be read but not searched opens, unproved: its
// entries' statuses cannot be read.
TEST_F(SystemDisk, UnsearchableSubdirectoryOpensUnproved) {
  if (geteuid() == 0) GTEST_SKIP() << "root may search any directory";
  disk_interface &d = system_disk();
  ASSERT_EQ(chmod((root_ + "/sub").c_str(), 0644), 0);
  disk_directory sub;
  const int opened = d.open_subdirectory_at(directory_.fd, "sub", true, &sub);
  chmod((root_ + "/sub").c_str(), 0755);
  ASSERT_EQ(opened, 0);
  EXPECT_FALSE(sub.searched);
  EXPECT_EQ(d.close_directory(&sub), 0);
}

// The file systems whose permission checks the kernel makes itself.
TEST(SystemDiskLocalChecks, LocalFileSystemsAndOthers) {
  disk_directory directory;
  for (const char *path : {"/proc", "/sys"}) {
    if (system_disk().open_directory_at(AT_FDCWD, path, true, &directory) != 0) continue;
    EXPECT_FALSE(system_disk().checks_permissions_locally(directory.fd)) << path;
    system_disk().close_directory(&directory);
  }
  struct statfs system;
  if (statfs("/dev/shm", &system) != 0 || system.f_type != TMPFS_MAGIC)
    GTEST_SKIP() << "/dev/shm is not a tmpfs here";
  ASSERT_EQ(system_disk().open_directory_at(AT_FDCWD, "/dev/shm", true, &directory), 0);
  EXPECT_TRUE(system_disk().checks_permissions_locally(directory.fd));
  system_disk().close_directory(&directory);
}

// An entry as read, with its positions.
struct placed_entry {
  std::string name;
  uint64_t position;
  uint64_t after;
  bool operator==(const placed_entry &) const = default;
};

std::ostream &operator<<(std::ostream &out, const placed_entry &e) {
  return out << e.name << "@" << e.position << "->" << e.after;
}

// Reads on to the end (at most limit entries) in reads of size bytes; the
// entries, and in *last how the reading ended.
std::vector<placed_entry> read_on(disk_interface &d, disk_directory *directory,
                                  size_t size = directory_read_size, size_t limit = SIZE_MAX,
                                  entry_result *last = nullptr) {
  std::vector<placed_entry> read;
  disk_entry entry;
  int errnum = 0;
  entry_result result = entry_read;
  while (read.size() < limit &&
         (result = d.read_entry_sized(directory, size, &entry, &errnum)) == entry_read)
    read.push_back({entry.name, entry.position, entry.after});
  if (last) *last = result;
  return read;
}

// A temporary directory of count empty files with names long enough that
// their entries fill several reads; removed at the end.
class filled_directory {
 public:
  filled_directory(const std::string &parent, int count) {
    char pattern[] = "vesk-positions-XXXXXX";
    path_ = parent + "/" + pattern;
    if (!mkdtemp(path_.data())) {
      path_.clear();
      return;
    }
    for (int i = 0; i < count; ++i) {
      names_.push_back("entry-" + std::to_string(i) + std::string(40, 'p'));
      const int fd = open((path_ + "/" + names_.back()).c_str(), O_WRONLY | O_CREAT, 0644);
      if (fd >= 0) close(fd);
    }
  }
  ~filled_directory() {
    if (path_.empty()) return;
    for (const std::string &name : names_) unlink((path_ + "/" + name).c_str());
    rmdir(path_.c_str());
  }
  filled_directory(const filled_directory &) = delete;
  filled_directory &operator=(const filled_directory &) = delete;

  const std::string &path() const { return path_; }

 private:
  std::string path_;
  std::vector<std::string> names_;
};

class SystemDiskPositions : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string parent = make_temp_dir("vesk-disk-positions");
    ASSERT_FALSE(parent.empty());
    parent_ = parent;
    filled_ = std::make_unique<filled_directory>(parent_, 1000);
    ASSERT_FALSE(filled_->path().empty());
    ASSERT_EQ(d_.open_directory_at(AT_FDCWD, filled_->path().c_str(), false, &directory_), 0);
  }
  void TearDown() override {
    if (directory_.stream) d_.close_directory(&directory_);
    filled_.reset();
    rmdir(parent_.c_str());
  }

  disk_interface &d_ = system_disk();
  std::string parent_;
  std::unique_ptr<filled_directory> filled_;
  disk_directory directory_ = {-1, nullptr};
};

// Each entry lies where the one before it ends; a read from an entry's
// position gives it and those after it again, and from the last one's
// after, nothing. Reads of any size give the same entries.
TEST_F(SystemDiskPositions, SeekingToAnEntrysPositionReadsOnFromIt) {
  entry_result last;
  const std::vector<placed_entry> all =
      read_on(d_, &directory_, directory_read_size, SIZE_MAX, &last);
  EXPECT_EQ(last, entry_end);
  ASSERT_EQ(all.size(), 1002u);
  EXPECT_EQ(all[0].position, 0u);
  for (size_t k = 1; k < all.size(); ++k) ASSERT_EQ(all[k].position, all[k - 1].after) << k;

  for (const size_t k :
       {size_t{0}, size_t{1}, size_t{2}, size_t{57}, size_t{500}, all.size() - 1}) {
    ASSERT_EQ(d_.seek_directory(&directory_, all[k].position), 0) << k;
    const std::vector<placed_entry> again = read_on(d_, &directory_, directory_read_size, 3);
    const std::vector<placed_entry> expected(all.begin() + k,
                                             all.begin() + std::min(k + 3, all.size()));
    EXPECT_EQ(again, expected) << k;
  }
  ASSERT_EQ(d_.seek_directory(&directory_, all.back().after), 0);
  read_on(d_, &directory_, directory_read_size, SIZE_MAX, &last);
  EXPECT_EQ(last, entry_end);

  for (const size_t size : {size_t{300}, size_t{1024}, size_t{5000}, size_t{1} << 20}) {
    ASSERT_EQ(d_.seek_directory(&directory_, 0), 0);
    EXPECT_EQ(read_on(d_, &directory_, size), all) << size;
  }
}

// Looking ahead gives the entries of one read of the size asked, each
// once, and leaves them to the reads that follow.
TEST_F(SystemDiskPositions, LookingAheadLeavesTheEntriesToTheReads) {
  std::vector<placed_entry> looked;
  size_t bytes = 0;
  disk_entry entry;
  int errnum = 0;
  for (size_t ahead = 0; d_.peek_entry(&directory_, 1024, &ahead, &entry, &errnum) == entry_read;) {
    looked.push_back({entry.name, entry.position, entry.after});
    bytes += entry_record_size(strlen(entry.name));
    ASSERT_EQ(ahead, looked.size());
  }
  ASSERT_GE(looked.size(), 3u);
  EXPECT_LE(bytes, 1024u);
  // The reads give them, then the entry that did not fit in that read.
  std::vector<placed_entry> read = read_on(d_, &directory_, directory_read_size, looked.size() + 1);
  ASSERT_EQ(read.size(), looked.size() + 1);
  EXPECT_GT(bytes + entry_record_size(read.back().name.size()), 1024u);
  read.pop_back();
  EXPECT_EQ(read, looked);

  // Part of a read given: the rest of it is looked at from the next one.
  ASSERT_EQ(d_.seek_directory(&directory_, 0), 0);
  ASSERT_EQ(read_on(d_, &directory_, directory_read_size, 2).size(), 2u);
  size_t ahead = 0;
  ASSERT_EQ(d_.peek_entry(&directory_, 1024, &ahead, &entry, &errnum), entry_read);
  EXPECT_EQ(entry.name, looked[2].name);
  ahead = 1;
  ASSERT_EQ(d_.peek_entry(&directory_, 1024, &ahead, &entry, &errnum), entry_read);
  EXPECT_EQ(entry.name, looked[3].name);
  EXPECT_EQ(read_on(d_, &directory_, directory_read_size, 1)[0], looked[2]);

  // At the end there is nothing to look at.
  read_on(d_, &directory_);
  ahead = 0;
  EXPECT_EQ(d_.peek_entry(&directory_, 1024, &ahead, &entry, &errnum), entry_end);
}

// A reopened descriptor starts at the beginning and reads and seeks on its
// own: the first one goes on where it stood.
TEST_F(SystemDiskPositions, AReopenedDescriptorReadsOnItsOwn) {
  const std::vector<placed_entry> first = read_on(d_, &directory_, directory_read_size, 3);
  disk_directory copy;
  ASSERT_EQ(d_.reopen_directory(directory_.fd, &copy), 0);
  EXPECT_NE(copy.fd, directory_.fd);
  struct stat own, copied;
  ASSERT_EQ(d_.status_of(directory_.fd, &own), 0);
  ASSERT_EQ(d_.status_of(copy.fd, &copied), 0);
  EXPECT_EQ(copied.st_ino, own.st_ino);
  const std::vector<placed_entry> all = read_on(d_, &copy);
  ASSERT_EQ(all.size(), 1002u);
  EXPECT_EQ(std::vector<placed_entry>(all.begin(), all.begin() + 3), first);
  ASSERT_EQ(d_.seek_directory(&copy, all[1].position), 0);
  EXPECT_EQ(read_on(d_, &directory_), std::vector<placed_entry>(all.begin() + 3, all.end()));
  EXPECT_EQ(read_on(d_, &copy, directory_read_size, 1)[0], all[1]);
  EXPECT_EQ(d_.close_directory(&copy), 0);

  // A place reopens as a directory to read.
  int place = -1;
  ASSERT_EQ(d_.open_place_at(AT_FDCWD, filled_->path().c_str(), &place), 0);
  ASSERT_EQ(d_.reopen_directory(place, &copy), 0);
  EXPECT_EQ(read_on(d_, &copy), all);
  EXPECT_EQ(d_.close_directory(&copy), 0);
  d_.close_place(place);
}

// A directory on tmpfs does not read in hash order.
TEST(SystemDiskHashOrder, NotOnTmpfs) {
  struct statfs system;
  if (statfs("/dev/shm", &system) != 0 || system.f_type != TMPFS_MAGIC)
    GTEST_SKIP() << "/dev/shm is not a tmpfs here";
  filled_directory filled("/dev/shm", 300);
  if (filled.path().empty()) GTEST_SKIP() << "no directory can be made in /dev/shm";
  disk_directory directory;
  ASSERT_EQ(system_disk().open_directory_at(AT_FDCWD, filled.path().c_str(), false, &directory), 0);
  EXPECT_FALSE(system_disk().hash_ordered(directory.fd));
  EXPECT_EQ(system_disk().close_directory(&directory), 0);
}

// A large ext4 directory with its hash index reads in hash order: positions
// rise, and a read from a position between two entries' gives the later.
TEST_F(SystemDiskPositions, HashOrderOnExt4WithItsIndex) {
  struct statfs system;
  int flags = 0;
  if (fstatfs(directory_.fd, &system) != 0 || system.f_type != EXT4_SUPER_MAGIC)
    GTEST_SKIP() << parent_ << " is not on ext4";
  if (ioctl(directory_.fd, FS_IOC_GETFLAGS, &flags) != 0 || !(flags & FS_INDEX_FL))
    GTEST_SKIP() << "ext4 here keeps no hash index of directories";
  EXPECT_TRUE(d_.hash_ordered(directory_.fd));
  const std::vector<placed_entry> all = read_on(d_, &directory_);
  ASSERT_EQ(all.size(), 1002u);
  EXPECT_EQ(all[0].name, ".");
  size_t between = 0;
  for (size_t k = 0; k + 1 < all.size(); ++k) {
    ASSERT_LE(all[k].position, all[k].after) << k;
    if (k % 50 != 0 || all[k].after <= all[k].position + 1) continue;
    ASSERT_EQ(d_.seek_directory(&directory_, all[k].position + 1), 0);
    EXPECT_EQ(read_on(d_, &directory_, directory_read_size, 1)[0].name, all[k + 1].name) << k;
    ++between;
  }
  EXPECT_GT(between, 10u);
}

// Entries at their indexes unless their positions are scripted.
TEST(ScriptedDiskPositions, EntriesAtTheirIndexes) {
  scripted_disk d;
  d.directories["d"].entries = {{"a", DT_REG}, {"b", DT_DIR}, {"c", DT_REG}};
  disk_directory directory;
  ASSERT_EQ(d.open_directory_at(AT_FDCWD, "d", false, &directory), 0);
  EXPECT_EQ(read_on(d, &directory),
            (std::vector<placed_entry>{{"a", 0, 1}, {"b", 1, 2}, {"c", 2, 3}}));
  ASSERT_EQ(d.seek_directory(&directory, 1), 0);
  EXPECT_EQ(read_on(d, &directory), (std::vector<placed_entry>{{"b", 1, 2}, {"c", 2, 3}}));
  EXPECT_EQ(d.close_directory(&directory), 0);
}

// Scripted positions in hash order: a deleted entry skipped and passed, a
// run of entries of equal hash, and seeks to, between and past them.
TEST(ScriptedDiskPositions, HashOrderWithADeletedEntryAndARun) {
  scripted_disk d;
  scripted_directory &listed = d.directories["d"];
  listed.entries = {{".", DT_DIR, 0},  {"..", DT_DIR, 10}, {"x", DT_REG, 20, true},
                    {"y", DT_REG, 30}, {"p", DT_REG, 40},  {"q", DT_REG, 40},
                    {"z", DT_REG, 50}};
  listed.end = 99;
  listed.hash_ordered = true;
  disk_directory directory;
  ASSERT_EQ(d.open_directory_at(AT_FDCWD, "d", false, &directory), 0);
  EXPECT_TRUE(d.hash_ordered(directory.fd));
  const std::vector<placed_entry> all = {{".", 0, 10},  {"..", 10, 20}, {"y", 30, 40},
                                         {"p", 40, 40}, {"q", 40, 50},  {"z", 50, 99}};
  EXPECT_EQ(read_on(d, &directory), all);
  struct test_case {
    uint64_t position;
    size_t first;  // the index in all of the first entry read from it
  } cases[] = {{0, 0}, {5, 1}, {25, 2}, {30, 2}, {35, 3}, {40, 3}, {41, 5}, {99, 6}, {1000, 6}};
  for (const test_case &c : cases) {
    ASSERT_EQ(d.seek_directory(&directory, c.position), 0);
    std::vector<placed_entry> expected(all.begin() + c.first, all.end());
    // The first entry read lies where reading was made to start.
    if (!expected.empty()) expected[0].position = c.position;
    EXPECT_EQ(read_on(d, &directory), expected) << c.position;
  }
  EXPECT_EQ(d.close_directory(&directory), 0);
}

// Looking ahead reads the entries whose records fit in the size asked,
// copies them as a buffer would (the reads give them, whatever the script
// says meanwhile) and leaves them to the reads; a seek drops them.
TEST(ScriptedDiskPositions, LookingAheadReadsAsIntoABuffer) {
  scripted_disk d;
  scripted_directory &listed = d.directories["d"];
  listed.entries = {{"a", DT_REG}, {"b", DT_REG}, {"c", DT_REG}, {"d", DT_REG}};
  listed.read_error = EIO;
  disk_directory directory;
  ASSERT_EQ(d.open_directory_at(AT_FDCWD, "d", false, &directory), 0);
  disk_entry entry;
  int errnum = 0;
  size_t ahead = 0;
  EXPECT_EQ(d.peek_entry(&directory, 10, &ahead, &entry, &errnum), entry_failed);
  EXPECT_EQ(errnum, EINVAL);  // no room for one entry
  const size_t two = 2 * entry_record_size(1);
  std::vector<std::string> looked;
  while (d.peek_entry(&directory, two + 1, &ahead, &entry, &errnum) == entry_read)
    looked.push_back(entry.name);
  EXPECT_EQ(looked, (std::vector<std::string>{"a", "b"}));
  listed.entries[1].name = "renamed";
  entry_result last;
  EXPECT_EQ(read_on(d, &directory, directory_read_size, SIZE_MAX, &last),
            (std::vector<placed_entry>{{"a", 0, 1}, {"b", 1, 2}, {"c", 2, 3}, {"d", 3, 4}}));
  EXPECT_EQ(last, entry_failed);

  ASSERT_EQ(d.seek_directory(&directory, 0), 0);
  ahead = 0;
  ASSERT_EQ(d.peek_entry(&directory, two, &ahead, &entry, &errnum), entry_read);
  ASSERT_EQ(d.seek_directory(&directory, 3), 0);
  EXPECT_EQ(read_on(d, &directory, directory_read_size, 1),
            (std::vector<placed_entry>{{"d", 3, 4}}));
  // At the end a look ahead meets the failure, and the next read again.
  ahead = 0;
  EXPECT_EQ(d.peek_entry(&directory, two, &ahead, &entry, &errnum), entry_failed);
  EXPECT_EQ(errnum, EIO);
  read_on(d, &directory, directory_read_size, SIZE_MAX, &last);
  EXPECT_EQ(last, entry_failed);
  EXPECT_EQ(d.close_directory(&directory), 0);
  EXPECT_EQ(d.call_texts(),
            (std::vector<std::string>{"open-nofollow d", "peek d", "peek d", "read d", "read d",
                                      "read d", "read d", "read d", "seek d", "peek d", "seek d",
                                      "read d", "peek d", "read d", "close d"}));
}

// A reopened directory reads from its start on its own; reopening and
// seeking fail as scripted.
TEST(ScriptedDiskPositions, ReopenedDescriptorsAndScriptedFailures) {
  scripted_disk d;
  scripted_directory &listed = d.directories["d"];
  listed.entries = {{"a", DT_REG}, {"b", DT_REG}, {"c", DT_REG}};
  disk_directory directory, copy;
  ASSERT_EQ(d.open_directory_at(AT_FDCWD, "d", false, &directory), 0);
  ASSERT_EQ(read_on(d, &directory, directory_read_size, 2).size(), 2u);
  ASSERT_EQ(d.reopen_directory(directory.fd, &copy), 0);
  EXPECT_EQ(read_on(d, &copy, directory_read_size, 1), (std::vector<placed_entry>{{"a", 0, 1}}));
  EXPECT_EQ(read_on(d, &directory), (std::vector<placed_entry>{{"c", 2, 3}}));
  EXPECT_EQ(read_on(d, &copy).size(), 2u);
  EXPECT_EQ(d.close_directory(&copy), 0);
  EXPECT_EQ(d.open_count(), 1u);

  listed.reopen_error = EACCES;
  listed.seek_error = EIO;
  EXPECT_EQ(d.reopen_directory(directory.fd, &copy), EACCES);
  EXPECT_EQ(d.seek_directory(&directory, 0), EIO);
  EXPECT_FALSE(d.hash_ordered(directory.fd));
  EXPECT_EQ(d.close_directory(&directory), 0);
  EXPECT_EQ(d.open_count(), 0u);
}

}  // namespace
