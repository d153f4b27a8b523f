// The system's disk interface on a small real tree: statuses relative to an
// open directory with and without following, the empty name refused, the
// status of a held directory by its descriptor, whole link texts, entries to
// the end (also in a large directory and one removed while open), a
// directory opened as a place only, and a symbolic link refused when opened
// without following.
#include "src/gather/disk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <set>
#include <string>
#include <utility>
#include <vector>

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

}  // namespace
