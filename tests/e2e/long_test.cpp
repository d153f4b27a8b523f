// Whole long listings: permission strings, link counts, owner and group
// columns, device numbers, index numbers, block and size units, the recent
// and old time-stamp formats, the three time stamps, and symbolic links with
// their targets and indicators.
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "harness.h"

namespace {

// How every stamp of fixture_tree::fixed_time shows in the old format.
const std::string old_stamp = "Sep  9  2001";

// stamp formatted in UTC with a strftime format, as the listing is run with TZ=UTC.
std::string utc_text(time_t stamp, const char *format) {
  // gmtime_r ignores the time zone of the test process, so the result matches the listing wherever
  // the tests run. The string is built from the length strftime returns, which is 0 when the text
  // does not fit; the longest format used here gives 24 characters.
  struct tm broken;
  gmtime_r(&stamp, &broken);
  char text[128];
  const size_t length = strftime(text, sizeof text, format, &broken);
  return std::string(text, length);
}

// Pads on the left only and never cuts: "4096" in width 8 gets four spaces, while a text of width
// or more comes back whole. The size test also keeps the unsigned subtraction from wrapping round.
std::string right_aligned(const std::string &text, size_t width) {
  return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

// Uses lstat, so a symbolic link is described itself and not its target. A failure is recorded
// with ADD_FAILURE because the fatal ASSERT macros work only in functions returning void.
struct stat status_of(const fixture_tree &tree, const std::string &name) {
  struct stat status;
  if (lstat(tree.path(name).c_str(), &status) != 0) ADD_FAILURE() << "lstat " << name;
  return status;
}

// A user or group whose name is longer than eight bytes, from the databases.
struct long_name {
  // Holds a uid or a gid, depending on which of the two finders filled it.
  unsigned id;
  std::string name;
};

// Looks for a name that also comes back from its uid. The round trip matters because a listing
// starts from the number: when two names share a uid, only the one getpwuid returns can be
// expected in the owner column. The contents of found are meant for use only when the result is
// true.
bool find_long_user(long_name *found) {
  setpwent();
  bool ok = false;
  while (const passwd *entry = getpwent()) {
    if (std::string(entry->pw_name).size() > 8 && getpwuid(entry->pw_uid) &&
        getpwuid(entry->pw_uid)->pw_name == std::string(entry->pw_name)) {
      *found = {static_cast<unsigned>(entry->pw_uid), entry->pw_name};
      ok = true;
      break;
    }
  }
  endpwent();
  // Checks the stored copy once more after the enumeration is closed, so true means that id still
  // leads to exactly this name.
  if (ok) ok = getpwuid(found->id) && found->name == getpwuid(found->id)->pw_name;
  return ok;
}

// The group counterpart of find_long_user. It stops at the first name over eight bytes and then
// accepts it only if its gid leads back to the same name; a false result makes the caller skip its
// test.
bool find_long_group(long_name *found) {
  setgrent();
  bool ok = false;
  while (const group *entry = getgrent()) {
    if (std::string(entry->gr_name).size() > 8) {
      *found = {static_cast<unsigned>(entry->gr_gid), entry->gr_name};
      ok = true;
      break;
    }
  }
  endgrent();
  if (ok) ok = getgrgid(found->id) && found->name == getgrgid(found->id)->gr_name;
  return ok;
}

// The owner and group columns of the fixture's files, which the running user made.
std::string owners() { return owner_column() + group_column(); }

// Shared base of the listing tests. GoogleTest builds a new object for each test, so each starts
// with an empty tree of its own, and operands can be bare names because vesk() runs in the tree's
// root.
class LongListing : public ::testing::Test {
 protected:
  run_result vesk(const std::vector<std::string> &args, const std::vector<std::string> &env = {}) {
    return run_vesk(args, tree.root(), env);
  }
  // Checks a run's exact output and a clean exit.
  void expect_output(const std::vector<std::string> &args, const std::string &out,
                     const std::vector<std::string> &env = {}) {
    // One run gives all three results, and the checks are EXPECTs, so a wrong listing is shown
    // together with its error text and status, and a loop over cases carries on.
    const run_result r = vesk(args, env);
    EXPECT_EQ(r.out, out) << testing::PrintToString(args);
    EXPECT_EQ(r.err, "") << testing::PrintToString(args);
    EXPECT_EQ(r.status, 0) << testing::PrintToString(args);
  }
  fixture_tree tree;
};

TEST_F(LongListing, PermissionStringsAndLinkCounts) {
  tree.file("suid", 0, 04755);
  tree.file("sgid", 0, 02644);
  tree.file("all", 0, 07777);
  // Mode 0 does not stand in the way of a listing: its columns come from the file's status, which
  // needs no permission on the file itself.
  tree.file("none", 0, 0);
  tree.file("linked");
  // Two more names for the same file bring its link count to 3, though only "linked" is given as
  // an operand below.
  ASSERT_EQ(link(tree.path("linked").c_str(), tree.path("linked.2").c_str()), 0);
  ASSERT_EQ(link(tree.path("linked").c_str(), tree.path("linked.3").c_str()), 0);
  tree.fifo("pipe");
  tree.socket("sock");

  // The operands are out of order on purpose of the sort: lines are expected by name, from all to
  // suid. A set-id bit shows as s with execute permission beneath it and as S without, so 04755
  // gives rws and 02644 gives r-S for the group.
  expect_output({"-l", "suid", "sgid", "all", "none", "linked", "pipe"},
                "-rwsrwsrwt    1 " + owners() + "       0 Sep  9  2001 all\n"
                "-rw-r--r--    3 " + owners() + "       0 Sep  9  2001 linked\n"
                "----------    1 " + owners() + "       0 Sep  9  2001 none\n"
                "prw-r--r--    1 " + owners() + "       0 Sep  9  2001 pipe\n"
                "-rw-r-Sr--    1 " + owners() + "       0 Sep  9  2001 sgid\n"
                "-rwsr-xr-x    1 " + owners() + "       0 Sep  9  2001 suid\n");
  expect_output({"-l", "sock"}, "srwxr-xr-x    1 " + owners() + "       0 Sep  9  2001 sock\n");

  // Directories: the sticky bit, and a link count that grows with subdirectories.
  tree.dir("tmp", 01777);
  // 01776 leaves others without execute permission, so the sticky bit shows as T; 01777 above
  // gives t.
  tree.dir("closed", 01776);
  tree.dir("parent");
  tree.dir("parent/a");
  tree.dir("parent/b");
  // Making a and b changed the modification time of parent, so it is set back only after both
  // exist. Its expected link count of 4 is its own name, its "." entry and the ".." of each
  // subdirectory.
  tree.times("parent", fixture_tree::fixed_time, fixture_tree::fixed_time);
  // The size of a directory depends on the file system, so it is read rather than written down.
  // The call must come after the subdirectories are made, as they can change it.
  const auto size = [&](const char *name) {
    return right_aligned(std::to_string(status_of(tree, name).st_size), 8);
  };
  expect_output({"-ld", "tmp", "closed", "parent"},
                "drwxrwxrwT    2 " + owners() + size("closed") + " Sep  9  2001 closed\n" +
                    "drwxr-xr-x    4 " + owners() + size("parent") + " Sep  9  2001 parent\n" +
                    "drwxrwxrwt    2 " + owners() + size("tmp") + " Sep  9  2001 tmp\n");
}

TEST_F(LongListing, OwnerAndGroupColumns) {
  tree.file("mine", 5);
  const std::string numbers = owner_column(true) + group_column(true);
  // -n and -G act only within a long listing, while -o switches to one by itself and drops the
  // group. -g is accepted and ignored, so "-lg" gives the same line as "-l".
  struct {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"-l", "mine"}, "-rw-r--r--    1 " + owners() + "       5 Sep  9  2001 mine\n"},
      {{"-ln", "mine"}, "-rw-r--r--    1 " + numbers + "       5 Sep  9  2001 mine\n"},
      {{"-l", "--numeric-uid-gid", "mine"},
       "-rw-r--r--    1 " + numbers + "       5 Sep  9  2001 mine\n"},
      {{"-lG", "mine"}, "-rw-r--r--    1 " + owner_column() + "       5 Sep  9  2001 mine\n"},
      {{"-o", "mine"}, "-rw-r--r--    1 " + owner_column() + "       5 Sep  9  2001 mine\n"},
      {{"-lg", "mine"}, "-rw-r--r--    1 " + owners() + "       5 Sep  9  2001 mine\n"},
      // Without the long format the owner options change nothing.
      {{"-G", "mine"}, "mine\n"},
      {{"-n", "mine"}, "mine\n"},
  };
  for (auto &c : cases) expect_output(c.args, c.out);
}

TEST_F(LongListing, UnknownOwnerAndGroupShowAsNumbers) {
  SKIP_WITH_REASON(needs_root("giving a file to another owner"));
  // Eight digits fill the size column exactly, which shows that it stays apart from the shortened
  // or padded columns before it.
  tree.file("unknown", 12345678);
  tree.owner("unknown", 4000000, 4000001);
  // Both numbers must be free on this machine; otherwise the listing would rightly show a name and
  // the cases below would fail. Seven digits are padded to eight, hence two spaces after each.
  ASSERT_EQ(getpwuid(4000000), nullptr);
  ASSERT_EQ(getgrgid(4000001), nullptr);
  struct {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"-l", "unknown"}, "-rw-r--r--    1 4000000  4000001  12345678 Sep  9  2001 unknown\n"},
      {{"-lG", "unknown"}, "-rw-r--r--    1 4000000  12345678 Sep  9  2001 unknown\n"},
      {{"-on", "unknown"}, "-rw-r--r--    1 4000000  12345678 Sep  9  2001 unknown\n"},
  };
  for (auto &c : cases) expect_output(c.args, c.out);
}

TEST_F(LongListing, NamesLongerThanEightBytesAreCut) {
  SKIP_WITH_REASON(needs_root("giving a file to another owner"));
  // Both are needed, since one line checks both columns; if either search fails the test is
  // skipped.
  long_name user, grp;
  if (!find_long_user(&user) || !find_long_group(&grp))
    GTEST_SKIP() << "no user and group with a name of more than eight bytes";
  tree.file("theirs");
  tree.owner("theirs", user.id, grp.id);
  // Each name is cut to its first eight bytes and still followed by one space, so the columns
  // after it keep their places.
  expect_output({"-l", "theirs"}, "-rw-r--r--    1 " + user.name.substr(0, 8) + " " +
                                      grp.name.substr(0, 8) + "        0 Sep  9  2001 theirs\n");
}

TEST_F(LongListing, DeviceNumbersInFull) {
  // Making device files takes privileges that even root may lack in a container, so the attempt
  // itself decides whether to skip.
  if (mknod(tree.path("tty").c_str(), S_IFCHR | 0620, makedev(5, 1)) != 0 ||
      mknod(tree.path("big").c_str(), S_IFBLK | 0660, makedev(300, 70000)) != 0)
    GTEST_SKIP() << "device files cannot be made here: " << strerror(errno)
                 << " (running as uid " << geteuid() << ")";
  // mknod applies the umask: under 022, mode 0620 would become 0600. Setting the modes again makes
  // the permission strings certain.
  tree.mode("tty", 0620);
  tree.mode("big", 0660);
  tree.times("tty", fixture_tree::fixed_time, fixture_tree::fixed_time);
  tree.times("big", fixture_tree::fixed_time, fixture_tree::fixed_time);
  // Major and minor take the place of the size: each is padded to three characters with a comma
  // and space between, eight in all for 5 and 1. 300 and 70000 do not fit in 8 and 16 bits, so
  // numbers cut to those widths would show.
  expect_output({"-l", "tty", "big"},
                "brw-rw----    1 " + owners() + "300, 70000 Sep  9  2001 big\n"
                "crw--w----    1 " + owners() + "  5,   1 Sep  9  2001 tty\n");
  // Devices have no blocks, and -F gives them no indicator.
  expect_output({"-lsF", "tty"}, "   0 crw--w----    1 " + owners() + "  5,   1 Sep  9  2001 tty\n");
}

TEST_F(LongListing, IndexNumbers) {
  tree.file("one");
  tree.file("two");
  // Index numbers are chosen by the file system, so they are read back. They are padded to seven
  // characters, and a longer one simply widens the column.
  const auto inode = [&](const char *name) {
    return right_aligned(std::to_string(status_of(tree, name).st_ino), 7) + " ";
  };
  expect_output({"-li", "one", "two"},
                inode("one") + "-rw-r--r--    1 " + owners() + "       0 Sep  9  2001 one\n" +
                    inode("two") + "-rw-r--r--    1 " + owners() + "       0 Sep  9  2001 two\n");
}

// Adds a directory with one file of known size and a link to it, so that totals and block columns
// can be written out as numbers.
class LongUnits : public LongListing {
 protected:
  void SetUp() override {
    LongListing::SetUp();
    tree.dir("sized");
    tree.file("sized/data", 8192);
    tree.symlink("sized/link", "data");
    // st_blocks counts units of 512 bytes, and 16 of them make 8192. Where the file system
    // compresses or allocates otherwise the expected numbers do not hold; a skip in SetUp also
    // keeps the test body from running.
    if (status_of(tree, "sized/data").st_blocks != 16)
      GTEST_SKIP() << "the file system does not allocate 8192 bytes as 16 blocks";
  }
};

TEST_F(LongUnits, BlockSizeAndHumanReadableColumns) {
  // The block column and the total follow the unit; the size column stays
  // in bytes unless the unit is human-readable.
  const std::string data = "-rw-r--r--    1 " + owners();
  const std::string link = "lrwxrwxrwx    1 " + owners();
  const std::string tail = " Sep  9  2001 ";
  // The 8192 allocated bytes give 8 blocks of 1024, 2 of 4096 or 16 of 512. POSIXLY_CORRECT
  // changes the default unit to 512, and -k wins over it. With -h, 8192 / 1024 is 8.0k; with --si,
  // 8192 / 1000 is 8.192, shown as 8.2k. The link's size is 4, the length of "data", and stays a
  // plain number.
  struct {
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::string out;
  } cases[] = {
      {{"-sl", "sized"}, {},
       "total 8\n   8 " + data + "    8192" + tail + "data\n   0 " + link + "       4" + tail +
           "link -> data\n"},
      {{"-l", "sized"}, {},
       "total 8\n" + data + "    8192" + tail + "data\n" + link + "       4" + tail +
           "link -> data\n"},
      {{"-sl", "--block-size=4096", "sized"}, {},
       "total 2\n   2 " + data + "    8192" + tail + "data\n   0 " + link + "       4" + tail +
           "link -> data\n"},
      {{"-sl", "--block-size=512", "sized"}, {},
       "total 16\n  16 " + data + "    8192" + tail + "data\n   0 " + link + "       4" + tail +
           "link -> data\n"},
      {{"-sl", "sized"}, {"POSIXLY_CORRECT=1"},
       "total 16\n  16 " + data + "    8192" + tail + "data\n   0 " + link + "       4" + tail +
           "link -> data\n"},
      {{"-slk", "sized"}, {"POSIXLY_CORRECT=1"},
       "total 8\n   8 " + data + "    8192" + tail + "data\n   0 " + link + "       4" + tail +
           "link -> data\n"},
      {{"-slh", "sized"}, {},
       "total 8.0k\n8.0k " + data + "    8.0k" + tail + "data\n   0 " + link + "       4" +
           tail + "link -> data\n"},
      {{"-sl", "--si", "sized"}, {},
       "total 8.2k\n8.2k " + data + "    8.2k" + tail + "data\n   0 " + link + "       4" +
           tail + "link -> data\n"},
  };
  for (auto &c : cases) expect_output(c.args, c.out, c.env);
}

TEST_F(LongListing, RecentOldAndFutureStamps) {
  const time_t now = time(nullptr);
  const time_t yesterday = now - 86400;
  // Half of a 365.2425-day year is 15778476 seconds. The ten minutes on either side of that limit
  // leave room for the time between reading the clock here and the program reading it.
  const time_t inside = now - 15778476 + 600;   // just within half a year
  const time_t outside = now - 15778476 - 600;  // just beyond it
  const time_t future = now + 30 * 86400;
  // The letter prefixes make the order by name the same as the order written here.
  tree.file("a_yesterday", 0, 0644, yesterday);
  tree.file("b_inside", 0, 0644, inside);
  tree.file("c_outside", 0, 0644, outside);
  tree.file("d_future", 0, 0644, future);
  tree.file("e_old");
  const std::string head = "-rw-r--r--    1 " + owners() + "       0 ";
  // A future stamp gets the year format just as an old one does. Both formats are twelve
  // characters wide, "%b %e  %Y" having two spaces before the year, so names stay aligned.
  expect_output({"-l", "a_yesterday", "b_inside", "c_outside", "d_future", "e_old"},
                head + utc_text(yesterday, "%b %e %H:%M") + " a_yesterday\n" + head +
                    utc_text(inside, "%b %e %H:%M") + " b_inside\n" + head +
                    utc_text(outside, "%b %e  %Y") + " c_outside\n" + head +
                    utc_text(future, "%b %e  %Y") + " d_future\n" + head + old_stamp +
                    " e_old\n");

  // The full format is the same for every age.
  expect_output({"--full-time", "a_yesterday", "e_old"},
                head + utc_text(yesterday, "%a %b %d %H:%M:%S %Y") + " a_yesterday\n" + head +
                    "Sun Sep 09 01:46:40 2001 e_old\n");
}

TEST_F(LongListing, ChosenTimeStamp) {
  tree.file("f");
  tree.times("f", 900000000, fixture_tree::fixed_time);  // accessed 1998-07-09
  // The change time cannot be set to a chosen value, and setting the other two updates it, so it
  // is read after times(). Being fresh, it is expected in the recent format.
  const time_t changed = status_of(tree, "f").st_ctime;  // just now
  const std::string head = "-rw-r--r--    1 " + owners() + "       0 ";
  // One file with three different stamps shows which one an option picks. --full-time alone gives
  // a long listing, and -u still chooses the access time for it.
  struct {
    std::vector<std::string> args;
    std::string stamp;
  } cases[] = {
      {{"-l", "f"}, old_stamp},
      {{"-lu", "f"}, "Jul  9  1998"},
      {{"-l", "--time=atime", "f"}, "Jul  9  1998"},
      {{"-lc", "f"}, utc_text(changed, "%b %e %H:%M")},
      {{"-u", "--full-time", "f"}, "Thu Jul 09 16:00:00 1998"},
  };
  for (auto &c : cases) expect_output(c.args, head + c.stamp + " f\n");
}

TEST_F(LongListing, SymbolicLinksAndTargetIndicators) {
  tree.dir("t");
  tree.file("f", 0, 0755);
  // The links sit in a directory of their own, so their targets t and f are not listed with them.
  // A relative target is resolved from the link's directory, hence "../t".
  tree.dir("links");
  tree.symlink("links/dangling", "missing");
  tree.symlink("links/to_dir", "../t");
  tree.symlink("links/to_file", "../f");
  tree.file("links/run", 0, 0755);
  tree.fifo("links/pipe");
  tree.times("links", fixture_tree::fixed_time, fixture_tree::fixed_time);
  // The size shown for a link is the length of its target text: 7 for "missing", 4 for "../t".
  const std::string link = "lrwxrwxrwx    1 " + owners();
  const std::string tail = " Sep  9  2001 ";
  const std::string run = "-rwxr-xr-x    1 " + owners() + "       0" + tail;
  const std::string pipe = "prw-r--r--    1 " + owners() + "       0" + tail;
  // -F marks executables with * and -p does not, so run and ../f differ between the last two
  // cases, while the slash and the | stay. The total is 0 because the entries are empty files, a
  // pipe and short links.
  struct {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"-l", "links"},
       "total 0\n" + link + "       7" + tail + "dangling -> missing\n" + pipe + "pipe\n" + run +
           "run\n" + link + "       4" + tail + "to_dir -> ../t\n" + link + "       4" + tail +
           "to_file -> ../f\n"},
      // The target's indicator, not the link's; none for a missing target.
      {{"-lF", "links"},
       "total 0\n" + link + "       7" + tail + "dangling -> missing\n" + pipe + "pipe|\n" + run +
           "run*\n" + link + "       4" + tail + "to_dir -> ../t/\n" + link + "       4" + tail +
           "to_file -> ../f*\n"},
      {{"-lp", "links"},
       "total 0\n" + link + "       7" + tail + "dangling -> missing\n" + pipe + "pipe|\n" + run +
           "run\n" + link + "       4" + tail + "to_dir -> ../t/\n" + link + "       4" + tail +
           "to_file -> ../f\n"},
  };
  for (auto &c : cases) expect_output(c.args, c.out);
}

}  // namespace
