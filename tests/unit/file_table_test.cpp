// Adding files to the table on a scripted disk, directory entries through
// an entry batch and operands one by one: which calls each option set
// makes for each kind of file (the reading reads only what the output
// needs), the kinds recorded, link texts of any length, and the failures
// that are reported and leave a file out.
#include <dirent.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lib/diagnose.h"
#include "lib/thread_pool.h"
#include "src/base/run_state.h"
#include "src/gather/entry_batch.h"
#include "src/gather/operands.h"
#include "tests/unit/saved_globals.h"
#include "tests/unit/reading_scope.h"
#include "tests/unit/scripted_disk.h"

namespace {

using texts = std::vector<std::string>;

// The read plan of an option set, as the driver makes it (the short
// formats all read the same; -1 stands for them).
struct option_set {
  const char *options;
  read_plan plan;
};

const option_set opt_1 = {"-1", {.operands_stand_for_targets = true}};
const option_set opt_F = {
    "-F", {.examine_unknown_kinds = true, .link_target = true, .operands_stand_for_targets = true}};
const option_set opt_l = {"-l", {.examine_all = true, .link_text = true}};
const option_set opt_lF = {"-lF", {.examine_all = true, .link_text = true, .link_target = true}};
const option_set opt_t = {"-t", {.examine_all = true, .operands_stand_for_targets = true}};
const option_set opt_L = {
    "-L", {.follow_links = true, .examine_all = true, .operands_stand_for_targets = true}};
// Colors with a color for orphaned links: link targets are examined.
const option_set opt_color_or = {"--color=always, or=",
                                 {.examine_unknown_kinds = true,
                                  .link_text = true,
                                  .link_target = true,
                                  .operands_stand_for_targets = true}};

class Gather : public ::testing::Test {
 protected:
  void SetUp() override {
    init_file_table(2);
    reset_file_table();

    disk_.add_file("d", S_IFDIR | 0755, 8);
    disk_.add_file("d/f", S_IFREG | 0644, 16);
    disk_.add_file("d/x", S_IFREG | 0755, 8);
    disk_.add_file("d/s", S_IFDIR | 0755, 8);
    disk_.add_link("d/l", "f", "d/f");
    disk_.add_link("d/m", "gone", "d/gone");
    disk_.add_link("d/u", "s", "d/s");
    disk_.directories["d"].entries = {{"f", DT_REG}, {"x", DT_REG}, {"s", DT_DIR},
                                      {"l", DT_LNK}, {"m", DT_LNK}, {"u", DT_LNK}};
  }
  void TearDown() override {
    reset_file_table();
    free(file_table.entries);
  }

  const file_entry &last() const { return file_table.entries[file_table.count - 1]; }

  // Adds the entry name of directory d, open as dir_fd (-1: none), whose
  // record gives it given_kind, as a batch read from d adds it once the
  // directory's types are trusted. Returns its blocks.
  static uint64_t add_entry(const read_plan &plan, const char *name, file_kind given_kind,
                            int dir_fd = -1) {
    const unsigned char type = given_kind == kind_directory ? DT_DIR
                               : given_kind == kind_normal  ? DT_REG
                               : given_kind == kind_symlink ? DT_LNK
                                                            : DT_UNKNOWN;
    disk_directory directory = {dir_fd, nullptr};
    batch_reader reader;
    start_batch_reader(&reader, &directory, "d");
    reader.first_examined = reader.types_trusted = true;
    entry_batch batch;
    EXPECT_TRUE(take_read_entry(&reader, plan, {name, type, 0, 0}, &batch));
    examine_batch(plan, &batch, "d", dir_fd);
    const uint64_t blocks = add_batch(plan, &batch, "d", dir_fd);
    release_batch(&batch);
    return blocks;
  }

  reading_scope gather_;
  scripted_disk &disk_ = gather_.disk;
};

// One entry read from directory d with the given kind, under an option set.
struct entry_case {
  const option_set *options;
  const char *name;
  file_kind given_kind;
  texts calls;
  file_kind kind;
};

TEST_F(Gather, CallsPerOptionSetAndKind) {
  const entry_case cases[] = {
      {&opt_1, "f", kind_unknown, {}, kind_unknown},
      {&opt_1, "l", kind_unknown, {}, kind_unknown},
      {&opt_F, "f", kind_unknown, {"lstat d/f"}, kind_normal},
      {&opt_F, "s", kind_unknown, {"lstat d/s"}, kind_directory},
      // The link's own status gives its indicator; its target is not asked.
      {&opt_F, "l", kind_unknown, {"lstat d/l"}, kind_symlink},
      // A kind already known is enough for the indicator and colors.
      {&opt_F, "s", kind_directory, {}, kind_directory},
      {&opt_l, "f", kind_unknown, {"lstat d/f"}, kind_normal},
      {&opt_l, "l", kind_unknown, {"lstat d/l", "readlink d/l"}, kind_symlink},
      {&opt_lF, "f", kind_unknown, {"lstat d/f"}, kind_normal},
      {&opt_lF, "l", kind_unknown, {"lstat d/l", "readlink d/l", "stat d/f"}, kind_symlink},
      {&opt_lF, "m", kind_unknown, {"lstat d/m", "readlink d/m", "stat d/gone"}, kind_symlink},
      {&opt_t, "l", kind_unknown, {"lstat d/l"}, kind_symlink},
      {&opt_L, "l", kind_unknown, {"stat d/l"}, kind_normal},
      {&opt_L, "u", kind_unknown, {"stat d/u"}, kind_directory},
      {&opt_color_or, "f", kind_unknown, {"lstat d/f"}, kind_normal},
      {&opt_color_or, "l", kind_unknown, {"lstat d/l", "readlink d/l", "stat d/f"}, kind_symlink},
  };
  for (const entry_case &c : cases) {
    SCOPED_TRACE(std::string(c.options->options) + " on d/" + c.name);
    disk_.calls.clear();
    add_entry(c.options->plan, c.name, c.given_kind);
    EXPECT_EQ(disk_.call_texts(), c.calls);
    EXPECT_EQ(last().kind, c.kind);
    EXPECT_STREQ(last().name, c.name);
  }
  EXPECT_EQ(run_state.run_status, 0);
}

TEST_F(Gather, LinkTargetsOfEntries) {
  const read_plan &plan = opt_lF.plan;
  add_entry(plan, "l", kind_unknown);
  EXPECT_STREQ(link_name_of(last().details), "f");
  EXPECT_TRUE(link_ok_of(last().details));
  EXPECT_EQ(link_mode_of(last().details), S_IFREG | 0644u);
  // A missing target is no error: the link is shown as orphaned.
  add_entry(plan, "m", kind_unknown);
  EXPECT_STREQ(link_name_of(last().details), "gone");
  EXPECT_FALSE(link_ok_of(last().details));
  EXPECT_EQ(link_mode_of(last().details), 0u);
  EXPECT_EQ(run_state.run_status, 0);
}

// Operands: the status is always read; a link to a directory stands for the
// directory outside the long format, labelled by its own name.
struct operand_case {
  const option_set *options;
  bool dirs_as_files;
  texts calls;
  const char *name;
  const char *link_name;
  file_kind kind;
};

TEST_F(Gather, LinkOperandToDirectory) {
  const operand_case cases[] = {
      {&opt_1, false, {"lstat d/u", "readlink d/u", "stat d/s"}, "d/s", "d/u",
       kind_arg_directory},
      {&opt_1, true, {"lstat d/u", "readlink d/u", "stat d/s"}, "d/u", "s", kind_directory},
      {&opt_l, false, {"lstat d/u", "readlink d/u"}, "d/u", "s", kind_symlink},
  };
  for (const operand_case &c : cases) {
    SCOPED_TRACE(std::string(c.options->options) + (c.dirs_as_files ? " -d" : ""));
    read_plan plan = c.options->plan;
    plan.dirs_as_files = c.dirs_as_files;
    disk_.calls.clear();
    add_operand(plan, "d/u");
    EXPECT_EQ(disk_.call_texts(), c.calls);
    EXPECT_STREQ(last().name, c.name);
    EXPECT_STREQ(link_name_of(last().details), c.link_name);
    EXPECT_EQ(last().kind, c.kind);
  }
}

TEST_F(Gather, BlocksOfRegularFilesAndDirectoriesOnly) {
  disk_.add_file("d/p", S_IFIFO | 0644, 8);
  disk_.files["d/l"].status.st_blocks = 8;
  EXPECT_EQ(add_entry(opt_l.plan, "f", kind_unknown), 16u);
  EXPECT_EQ(add_entry(opt_l.plan, "s", kind_unknown), 8u);
  EXPECT_EQ(add_entry(opt_l.plan, "l", kind_unknown), 0u);
  EXPECT_EQ(add_entry(opt_l.plan, "p", kind_unknown), 0u);
  EXPECT_EQ(add_entry(opt_1.plan, "f", kind_unknown), 0u) << "status not read";
}

// A failure to read a status: one diagnostic with the path, run_state.run_status 1,
// nothing added.
struct failure_case {
  const option_set *options;
  const char *name;
  const char *message;
};

TEST_F(Gather, UnreadableStatusLeavesTheFileOut) {
  disk_.add_file("d/no", S_IFREG | 0644).error = EACCES;
  const failure_case cases[] = {
      {&opt_l, "no", "vesk: d/no: Permission denied\n"},
      {&opt_F, "absent", "vesk: d/absent: No such file or directory\n"},
      // Following a link whose target is missing.
      {&opt_L, "m", "vesk: d/m: No such file or directory\n"},
  };
  for (const failure_case &c : cases) {
    SCOPED_TRACE(std::string(c.options->options) + " on d/" + c.name);
    run_state.run_status = 0;
    const size_t count = file_table.count;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(add_entry(c.options->plan, c.name, kind_unknown), 0u);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.message);
    EXPECT_EQ(run_state.run_status, 1);
    EXPECT_EQ(file_table.count, count);
  }
}

// The table tallies the first bytes of the names it takes from directories
// (the name sort puts its keys in buckets by them): a file left out is taken
// off the tally, and emptying the table empties it.
TEST_F(Gather, FirstBytesTalliedForTheNamesKept) {
  saved_value<thread_pool_record> saved_pool{thread_pool};
  thread_pool.threads = 1;
  const read_plan &plan = opt_l.plan;
  for (const char *name : {"f", "x", "s", "l", "u"})
    add_entry(plan, name, kind_unknown);
  ::testing::internal::CaptureStderr();
  add_entry(plan, "absent", kind_unknown);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "vesk: d/absent: No such file or directory\n");
  std::vector<uint32_t> expected(256);
  for (unsigned char first : {'f', 'x', 's', 'l', 'u'}) ++expected[first];
  EXPECT_EQ(std::vector<uint32_t>(first_byte_tally.names, first_byte_tally.names + 256), expected);
  EXPECT_EQ(first_byte_tally.total, 5u);
  reset_file_table();
  EXPECT_EQ(std::vector<uint32_t>(first_byte_tally.names, first_byte_tally.names + 256),
            std::vector<uint32_t>(256));
  EXPECT_EQ(first_byte_tally.total, 0u);
}

TEST_F(Gather, UnreadableLinkTextIsReportedAndTheLinkListed) {
  const read_plan &plan = opt_lF.plan;
  disk_.files["d/l"].link_error = EIO;
  ::testing::internal::CaptureStderr();
  add_entry(plan, "l", kind_unknown);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "vesk: d/l: Input/output error\n");
  EXPECT_EQ(run_state.run_status, 1);
  EXPECT_EQ(disk_.call_texts(), (texts{"lstat d/l", "readlink d/l"}));
  EXPECT_STREQ(last().name, "l");
  EXPECT_EQ(link_name_of(last().details), nullptr);
  EXPECT_EQ(last().kind, kind_symlink);
}

TEST_F(Gather, LinkTextReadWhole) {
  const read_plan &plan = opt_l.plan;
  struct {
    size_t length;
    off_t told;  // the length the link's status tells
  } cases[] = {
      {1, 1},
      {4096, 4096},
      {4097, 4097},  // longer than a path may be on most systems
      {10000, 3},    // the link changed after its status was read
      {300, 0},      // a status without a length
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.length);
    const std::string text(c.length, 't');
    disk_.add_link("d/long", text, "").status.st_size = c.told;
    add_entry(plan, "long", kind_unknown);
    ASSERT_NE(link_name_of(last().details), nullptr);
    EXPECT_EQ(link_name_of(last().details), text);
  }
  EXPECT_EQ(run_state.run_status, 0);
}

TEST_F(Gather, EntriesOfTheListedDirectoryAskedRelativeToIt) {
  const read_plan &plan = opt_l.plan;
  disk_directory directory;
  ASSERT_EQ(disk().open_directory_at(AT_FDCWD, "d", true, &directory), 0);
  disk_.add_file("/abs", S_IFREG | 0644);
  add_entry(plan, "l", kind_unknown, directory.fd);
  add_entry(plan, "/abs", kind_unknown, directory.fd);
  disk().close_directory(&directory);

  ASSERT_EQ(disk_.calls.size(), 5u);
  EXPECT_TRUE(disk_.calls[1].relative) << disk_.calls[1].op;
  EXPECT_TRUE(disk_.calls[2].relative) << disk_.calls[2].op;
  EXPECT_EQ(disk_.call_texts()[2], "readlink d/l");
  EXPECT_FALSE(disk_.calls[3].relative) << "an absolute name is asked as it is";
  EXPECT_EQ(disk_.call_texts()[3], "lstat /abs");
}

}  // namespace
