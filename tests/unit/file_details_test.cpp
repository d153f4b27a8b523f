// What the details pool keeps of a status record: the file_more or the
// file_index only for the files and listings that need them, sizes and link
// counts too wide for the 16-byte record, owner pairs beyond the shared
// ones, and the blocks a listing counts for each type of file.
#include "src/base/file_details.h"

#include <gtest/gtest.h>
#include <sys/sysmacros.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "src/base/file_table.h"
#include "tests/unit/saved_globals.h"

namespace {

class FileDetails : public ::testing::Test {
 protected:
  void SetUp() override {
    init_file_table(2);
    reset_file_table();
  }
  void TearDown() override {
    reset_file_table();
    free(file_table.entries);
  }

  // A status record as a directory's entry would give it.
  static struct stat status_of(mode_t mode, blkcnt_t blocks = 0) {
    struct stat status = {};
    status.st_mode = mode;
    status.st_nlink = 1;
    status.st_blocks = blocks;
    return status;
  }

  // Frees the link record that details took over, if any.
  static void release(const file_details *details) {
    if (const file_more *more = more_of(details)) free(more->link);
  }

  saved_value<file_table_record> table_{file_table};
};

// The index number, device and blocks are kept only for the files and
// listings that read them: directories (their identity), device files (their
// device numbers), links (with their text), and when index numbers or
// blocks are shown, the index number and blocks alone of the other files.
TEST_F(FileDetails, MoreStatusKeptOnlyWhereNeeded) {
  struct stat regular = status_of(S_IFREG | 0644, 16);
  regular.st_ino = 21;
  struct stat directory = status_of(S_IFDIR | 0755, 8);
  directory.st_ino = 22;
  directory.st_dev = 3;
  struct stat device = status_of(S_IFCHR | 0620);
  device.st_rdev = makedev(4, 5);
  struct stat link = status_of(S_IFLNK | 0777);
  link.st_size = 1;
  const struct {
    bool show_inode, show_blocks;
    const char *name;
    const struct stat *status;
    bool kept;     // its file_more
    bool indexed;  // its file_index
    ino_t inode;
    dev_t device;
    uint64_t blocks;
  } cases[] = {
      {false, false, "f", &regular, false, false, 0, 0, 0},
      {false, false, "l", &link, true, false, 0, 0, 0},
      {false, false, "s", &directory, true, false, 22, 3, 8},
      {false, false, "c", &device, true, false, 0, makedev(4, 5), 0},
      {true, false, "f", &regular, false, true, 21, 0, 16},
      {false, true, "f", &regular, false, true, 21, 0, 16},
      {true, true, "s", &directory, true, false, 22, 3, 8},
      {true, true, "c", &device, true, false, 0, makedev(4, 5), 0},
      {false, true, "l", &link, true, false, 0, 0, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.show_inode ? " -i" : "") +
                 (c.show_blocks ? " -s" : ""));
    // A link's text is read with its status in the long format; the index
    // is kept when index numbers or blocks are shown.
    file_link *text = S_ISLNK(c.status->st_mode) ? new_file_link("f", 0, false) : nullptr;
    const details_ref details =
        new_file_details(*c.status, text, false, time_modified, c.show_inode || c.show_blocks);
    EXPECT_EQ(more_of(details) != nullptr, c.kept);
    EXPECT_EQ(index_of(details) != nullptr, c.indexed);
    EXPECT_EQ(inode_of(details), c.inode);
    EXPECT_EQ(device_of(details), c.device);
    EXPECT_EQ(counted_blocks_of(details), c.blocks);
    release(details);
  }
}

// Sizes and link counts too wide for the status record are kept whole with
// the file's other fields, and only then.
TEST_F(FileDetails, WideSizesAndLinkCountsKeptWhole) {
  const struct {
    off_t size;
    nlink_t nlink;
    bool kept;
  } cases[] = {
      {0, 0, false},
      {(off_t{1} << 35) - 2, 6, false},
      {(off_t{1} << 35) - 1, 1, true},
      {off_t{1} << 41, 1, true},
      {INT64_MAX, 1, true},
      {-1, 1, true},
      {5, 7, true},
      {5, 70000, true},
      {5, nlink_t{1} << 40, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << "size " << c.size << ", links " << c.nlink);
    struct stat status = status_of(S_IFREG | 0644, 16);
    status.st_size = c.size;
    status.st_nlink = c.nlink;
    const details_ref details = new_file_details(status, nullptr, false, time_modified, false);
    EXPECT_EQ(size_of(details), c.size);
    EXPECT_EQ(nlink_of(details), c.nlink);
    EXPECT_EQ(more_of(details) != nullptr, c.kept);
    EXPECT_EQ(details->status.st_mode, S_IFREG | 0644u);
  }
}

// The owner and group pairs of a listing's first files are kept once for
// all; the files of any further pair keep theirs with their other fields.
TEST_F(FileDetails, OwnersBeyondTheSharedOnesKeptWithTheFile) {
  constexpr int pairs = 300;
  for (int round = 0; round < 2; ++round) {
    reset_file_table();
    for (int k = 0; k < pairs; ++k) {
      // Pairs differing by their group alone, and both at their extremes.
      const uid_t uid = k % 2 ? 4000000000u + k : 0;
      const gid_t gid = k == pairs - 1 ? UINT32_MAX : 7 + k;
      struct stat status = status_of(S_IFREG | 0644, 16);
      status.st_uid = uid;
      status.st_gid = gid;
      // The same pair again, once the table is full or not.
      for (int again = 0; again < 2; ++again) {
        SCOPED_TRACE(testing::Message() << "round " << round << ", pair " << k);
        const details_ref details = new_file_details(status, nullptr, false, time_modified, false);
        EXPECT_EQ(uid_of(details), uid);
        EXPECT_EQ(gid_of(details), gid);
        EXPECT_EQ(more_of(details) != nullptr, k >= static_cast<int>(wide_owner));
      }
    }
  }
}

TEST(CountedBlocks, RegularFilesAndDirectoriesOnly) {
  const struct {
    mode_t type;
    uint64_t counted;
  } cases[] = {{S_IFREG, 8}, {S_IFDIR, 8}, {S_IFLNK, 0}, {S_IFIFO, 0},
               {S_IFCHR, 0}, {S_IFBLK, 0}, {S_IFSOCK, 0}};
  for (const auto &c : cases) {
    EXPECT_EQ(counted_blocks(c.type | 0644, 8), c.counted) << std::oct << c.type;
  }
}

}  // namespace
