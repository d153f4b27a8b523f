// The system's disk interface on a small real tree: statuses relative to an
// open directory with and without following, whole link texts, entries to
// the end, and a symbolic link refused when opened without following.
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

namespace {

class SystemDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vesk-disk-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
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
