// Examining entries and operands on a scripted disk: where each is asked
// (relative to its open directory or by its path, the length limit), the
// calls made for links and their targets, and what the outcome tells
// without anything being reported.
#include "src/gather/examine.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/unit/scripted_disk.h"

namespace {

using texts = std::vector<std::string>;

// A directory name that makes the path of its entry "f" size bytes long
// with its terminator.
std::string directory_for_path_size(size_t size) { return std::string(size - 3, 'p'); }

class Examine : public ::testing::Test {
 protected:
  void SetUp() override {
    disk_.add_file("d", S_IFDIR | 0755, 8);
    disk_.add_file("d/f", S_IFREG | 0644, 16);
    disk_.add_file("d/s", S_IFDIR | 0755, 8);
    disk_.add_link("d/l", "f", "d/f");
    disk_.add_link("d/m", "gone", "d/gone");
    disk_.add_link("d/u", "s", "d/s");
    disk_.add_link("d/a", "/t", "/t");
    disk_.add_file("/t", S_IFREG | 0600);
    disk_.add_link("d/e", "f", "d/f").link_error = EIO;
    disk_.add_file("d/no", S_IFREG | 0644).error = EACCES;
    disk_.directories["d"] = {};
    for (const size_t size : {size_t{PATH_MAX} - 1, size_t{PATH_MAX}}) {
      const std::string directory = directory_for_path_size(size);
      disk_.directories[directory] = {};
      disk_.add_file(directory + "/f", S_IFREG | 0644);
    }
  }
  void TearDown() override {
    for (disk_directory &open : opened_) disk().close_directory(&open);
  }

  // The descriptor of directory opened on the scripted disk; the calls
  // recorded so far are forgotten.
  int open_directory(const std::string &directory) {
    disk_directory open;
    EXPECT_EQ(disk().open_directory_at(AT_FDCWD, directory.c_str(), true, &open), 0);
    opened_.push_back(open);
    disk_.calls.clear();
    return open.fd;
  }

  // Whether each call recorded was asked relative to an open directory.
  std::vector<bool> relative_calls() const {
    std::vector<bool> relative;
    for (const disk_call &call : disk_.calls) relative.push_back(call.relative);
    return relative;
  }

  scripted_disk disk_;
  scripted_disk_scope scope_{&disk_};
  std::vector<disk_directory> opened_;
};

const read_plan plan_l = {.examine_all = true, .link_text = true};
const read_plan plan_lF = {.examine_all = true, .link_text = true, .link_target = true};
const read_plan plan_L = {.follow_links = true, .examine_all = true};

// One directory entry examined: where it is asked and what is found.
struct entry_case {
  const char *label;
  const read_plan *plan;
  std::string directory;
  const char *name;
  bool open;  // examined with the directory's descriptor, else with -1
  texts calls;
  std::vector<bool> relative;
  int status_error;
  int link_error;
  const char *link_text;  // null: no link record
  bool link_ok;
  mode_t link_mode;
};

TEST_F(Examine, EntryAskedWhereItLiesAndItsLinkRead) {
  const std::string below = directory_for_path_size(PATH_MAX - 1);
  const std::string at = directory_for_path_size(PATH_MAX);
  const entry_case cases[] = {
      {"relative to the open directory", &plan_l, "d", "f", true, {"lstat d/f"}, {true}, 0, 0,
       nullptr, false, 0},
      {"by path without a descriptor", &plan_l, "d", "f", false, {"lstat d/f"}, {false}, 0, 0,
       nullptr, false, 0},
      {"an absolute name as it is", &plan_l, "d", "/t", true, {"lstat /t"}, {false}, 0, 0,
       nullptr, false, 0},
      {"a name without a directory as it is", &plan_l, "", "d", true, {"lstat d"}, {false}, 0, 0,
       nullptr, false, 0},
      {"a path one below the limit, relative", &plan_l, below, "f", true,
       {"lstat " + below + "/f"}, {true}, 0, 0, nullptr, false, 0},
      {"a path at the limit, by path", &plan_l, at, "f", true, {"lstat " + at + "/f"}, {false},
       0, 0, nullptr, false, 0},
      {"a link's text where its status was", &plan_l, "d", "l", true,
       {"lstat d/l", "readlink d/l"}, {true, true}, 0, 0, "f", false, 0},
      {"a link's target by its path", &plan_lF, "d", "l", true,
       {"lstat d/l", "readlink d/l", "stat d/f"}, {true, true, false}, 0, 0, "f", true,
       S_IFREG | 0644},
      {"a dangling link, no error", &plan_lF, "d", "m", true,
       {"lstat d/m", "readlink d/m", "stat d/gone"}, {true, true, false}, 0, 0, "gone", false,
       0},
      {"absolute link text", &plan_lF, "d", "a", false, {"lstat d/a", "readlink d/a", "stat /t"},
       {false, false, false}, 0, 0, "/t", true, S_IFREG | 0600},
      {"unreadable link text", &plan_lF, "d", "e", true, {"lstat d/e", "readlink d/e"},
       {true, true}, 0, EIO, nullptr, false, 0},
      {"unreadable status", &plan_lF, "d", "no", true, {"lstat d/no"}, {true}, EACCES, 0,
       nullptr, false, 0},
      {"a link followed: its target's status only", &plan_L, "d", "l", true, {"stat d/l"},
       {true}, 0, 0, nullptr, false, 0},
  };
  for (const entry_case &c : cases) {
    SCOPED_TRACE(c.label);
    const int fd = c.open ? open_directory(c.directory.empty() ? "d" : c.directory) : -1;
    disk_.calls.clear();
    file_details details = {};
    examination outcome;
    ::testing::internal::CaptureStderr();
    examine_entry(*c.plan, c.name, c.directory.c_str(), fd, &details, &outcome);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "nothing reported";
    EXPECT_EQ(disk_.call_texts(), c.calls);
    EXPECT_EQ(relative_calls(), c.relative);
    EXPECT_EQ(outcome.status_error, c.status_error);
    EXPECT_EQ(outcome.link_error, c.link_error);
    EXPECT_FALSE(outcome.out_of_memory);
    const file_link *link = outcome.more.link;
    if (c.link_text) {
      ASSERT_NE(link, nullptr);
      EXPECT_STREQ(link->name, c.link_text);
      EXPECT_EQ(link->ok, c.link_ok);
      EXPECT_EQ(link->mode, c.link_mode);
    } else {
      EXPECT_EQ(link, nullptr);
    }
    if (c.status_error == 0) {
      EXPECT_NE(details.status.st_mode, 0u) << "the status kept";
    }
    free(outcome.more.link);
  }
}

// Operands: the status always, a link's text always, its target's status
// when targets are shown or operands stand for them; a link to a directory
// standing for it takes its status, and its name when it is listed by its
// entries (the operand's own name labelling it).
struct operand_case {
  const char *label;
  read_plan plan;
  const char *name;
  texts calls;
  int status_error;
  int link_error;
  const char *link_text;  // null: no link record
  bool link_ok;
  mode_t link_mode;
  bool takes_target_status;
  const char *replaced_name;
};

constexpr read_plan plan_1 = {.operands_stand_for_targets = true};

TEST_F(Examine, OperandLinksAndTheirTargets) {
  read_plan plan_1d = plan_1;
  plan_1d.dirs_as_files = true;
  read_plan plan_ld = plan_l;
  plan_ld.dirs_as_files = true;
  const operand_case cases[] = {
      {"a file", plan_1, "d/f", {"lstat d/f"}, 0, 0, nullptr, false, 0, false, nullptr},
      {"a link to a directory stands for it", plan_1, "d/u",
       {"lstat d/u", "readlink d/u", "stat d/s"}, 0, 0, "d/u", true, 0, true, "d/s"},
      {"with -d it keeps its name and text", plan_1d, "d/u",
       {"lstat d/u", "readlink d/u", "stat d/s"}, 0, 0, "s", true, 0, true, nullptr},
      {"with -l its target is not asked", plan_l, "d/u", {"lstat d/u", "readlink d/u"}, 0, 0,
       "s", false, 0, false, nullptr},
      {"with -l -d likewise", plan_ld, "d/u", {"lstat d/u", "readlink d/u"}, 0, 0, "s", false, 0,
       false, nullptr},
      {"with -lF its target's mode", plan_lF, "d/u", {"lstat d/u", "readlink d/u", "stat d/s"},
       0, 0, "s", true, S_IFDIR | 0755, false, nullptr},
      {"a link to a file keeps its own status", plan_1, "d/l",
       {"lstat d/l", "readlink d/l", "stat d/f"}, 0, 0, "f", true, S_IFREG | 0644, false,
       nullptr},
      {"a dangling link", plan_1, "d/m", {"lstat d/m", "readlink d/m", "stat d/gone"}, 0, 0,
       "gone", false, 0, false, nullptr},
      {"absolute link text", plan_1, "d/a", {"lstat d/a", "readlink d/a", "stat /t"}, 0, 0, "/t",
       true, S_IFREG | 0600, false, nullptr},
      {"unreadable link text, nothing more asked", plan_1, "d/e", {"lstat d/e", "readlink d/e"},
       0, EIO, nullptr, false, 0, false, nullptr},
      {"unreadable status", plan_1, "d/no", {"lstat d/no"}, EACCES, 0, nullptr, false, 0, false,
       nullptr},
      {"followed with -L: the directory itself", plan_L, "d/u", {"stat d/u"}, 0, 0, nullptr,
       false, 0, false, nullptr},
  };
  for (const operand_case &c : cases) {
    SCOPED_TRACE(c.label);
    disk_.calls.clear();
    operand_examination outcome;
    ::testing::internal::CaptureStderr();
    examine_operand(c.plan, c.name, "", -1, &outcome);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "nothing reported";
    EXPECT_EQ(disk_.call_texts(), c.calls);
    EXPECT_EQ(outcome.status_error, c.status_error);
    EXPECT_EQ(outcome.link_error, c.link_error);
    EXPECT_FALSE(outcome.out_of_memory);
    if (c.link_text) {
      ASSERT_NE(outcome.link, nullptr);
      EXPECT_STREQ(outcome.link->name, c.link_text);
      EXPECT_EQ(outcome.link->ok, c.link_ok);
      EXPECT_EQ(outcome.link->mode, c.link_mode);
    } else {
      EXPECT_EQ(outcome.link, nullptr);
    }
    EXPECT_EQ(outcome.takes_target_status, c.takes_target_status);
    if (c.takes_target_status) {
      EXPECT_TRUE(S_ISDIR(outcome.target_status.st_mode));
    }
    if (c.replaced_name) {
      EXPECT_STREQ(outcome.replaced_name, c.replaced_name);
    } else {
      EXPECT_EQ(outcome.replaced_name, nullptr);
    }
    free(outcome.link);
    free(outcome.replaced_name);
  }
}

TEST_F(Examine, OperandInAnOpenDirectoryAskedRelativeToIt) {
  const int fd = open_directory("d");
  operand_examination outcome;
  examine_operand(plan_1, "u", "d", fd, &outcome);
  EXPECT_EQ(disk_.call_texts(), (texts{"lstat d/u", "readlink d/u", "stat d/s"}));
  EXPECT_EQ(relative_calls(), (std::vector<bool>{true, true, false}));
  EXPECT_STREQ(outcome.replaced_name, "d/s") << "the target's path from the working directory";
  EXPECT_STREQ(outcome.link->name, "u");
  free(outcome.link);
  free(outcome.replaced_name);
}

TEST(TargetPath, JoinedToTheLinksDirectoryUnlessAbsolute) {
  struct {
    const char *path;
    const char *text;
    const char *target;
  } cases[] = {
      {"l", "t", "t"},          {"d/l", "t", "d/t"},        {"d/e/l", "../t", "d/e/../t"},
      {"/l", "t", "/t"},        {"d/l", "/abs", "/abs"},    {"d//l", "t", "d//t"},
  };
  for (const auto &c : cases) {
    char *target = target_path_or_null(c.path, c.text);
    EXPECT_STREQ(target, c.target) << c.path << " -> " << c.text;
    free(target);
  }
}

TEST(JoinEntryPath, WritesWhatFitsAndMeasuresTheWhole) {
  struct {
    const char *directory;
    const char *name;
    size_t size;
    const char *written;
    size_t length;
  } cases[] = {
      {".", "a", 8, "a", 1},          {"d", "a", 8, "d/a", 3},
      {"d/", "a", 8, "d/a", 3},       {"/", "a", 8, "/a", 2},
      {"dir", "name", 5, "dir/", 8},  {"dir", "name", 1, "", 8},
      {"dir", "name", 9, "dir/name", 8},
  };
  for (const auto &c : cases) {
    char buffer[16];
    memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(join_entry_path(buffer, c.size, c.directory, c.name), c.length)
        << c.directory << " " << c.name;
    EXPECT_STREQ(buffer, c.written) << c.directory << " " << c.name << " " << c.size;
    EXPECT_EQ(buffer[c.size], 'x') << "nothing written past the size";
    EXPECT_EQ(join_entry_path(nullptr, 0, c.directory, c.name), c.length);
  }
}

}  // namespace
