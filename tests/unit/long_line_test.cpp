// The long line built from hand-made entries: field formats at full width,
// the recent/old choice around the half-year boundary and future stamps, the
// growing stamp buffer, the fallback for stamps localtime cannot convert, and
// the byte counting for position marks.
#include "src/output/long_line.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/unit/capture.h"

#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>

#include "lib/id_names.h"
#include "lib/quote.h"
#include "src/base/settings.h"
#include "tests/unit/saved_globals.h"
#include "src/output/colors.h"
#include "src/output/counted_output.h"
#include "src/output/posmark.h"

namespace {

constexpr int64_t half_year = 15778476;

class LongLine : public ::testing::Test {
 protected:
  void SetUp() override {
    listing_settings.output_format = fmt_long;
    listing_settings.name_quoting = quoting_copy(nullptr);
    listing_settings.numeric_ids = true;
    listing_settings.omit_group = false;
    listing_settings.show_inode = false;
    listing_settings.show_blocks = false;
    listing_settings.block_unit = 1024;
    listing_settings.indicator_style = indicator_none;
    listing_settings.posmark_mode = false;
    listing_settings.use_color = false;
    listing_settings.hide_control = false;
    listing_settings.time_used = time_modified;
    listing_settings.time_formats[0] = "OLD";
    listing_settings.time_formats[1] = "RECENT";
    std::memset(&entry, 0, sizeof entry);
    status = {};
    has_link = false;
    entry.name = name;
    entry.name_length = sizeof name - 1;
    entry.kind = kind_normal;
    status.st_mode = S_IFREG | 0644;
    status.st_nlink = 1;
    status.st_size = 1234;
    status.st_mtim.tv_sec = 1000000000;
  }
  void TearDown() override {
    free(listing_settings.name_quoting);
  }

  // The line of entry with the status status (its file_more kept, and the
  // stamp time_used chooses) and, when has_link, the link record link.
  std::string line() {
    file_link *kept_link = has_link ? new_file_link(link.name, link.mode, link.ok) : nullptr;
    entry.details = new_file_details(status, kept_link, true, listing_settings.time_used, false);
    std::string text = captured([this] { print_long_line(&entry); });
    release_link(entry);
    return text;
  }

  // The stamp column alone of a regular file stamped at stamp.
  std::string stamp_text(int64_t stamp) {
    status.st_mtim.tv_sec = stamp;
    const std::string text = line();
    const std::string head = "-rw-r--r--    1 0        0            1234 ";
    EXPECT_EQ(text.substr(0, head.size()), head);
    const std::string tail = " name";
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
    return text.substr(head.size(), text.size() - head.size() - tail.size());
  }

  char name[5] = "name";
  char target[10] = "somewhere";
  file_entry entry;
  struct stat status;  // what line() keeps as the entry's status
  file_link link;      // what line() gives the entry as its link record, when has_link
  bool has_link;
  saved_value<listing_settings_record> saved_settings_{listing_settings};
  saved_value<clock_reading> saved_now_{known_now};
  saved_value<int64_t> saved_position_{output_position};
};

TEST_F(LongLine, NameStartsInColumn57) {
  listing_settings.time_formats[0] = "Sep  9  2001";
  const std::string text = line();
  EXPECT_EQ(text, "-rw-r--r--    1 0        0            1234 Sep  9  2001 name");
  EXPECT_EQ(text.find("name"), 56u);
  listing_settings.omit_group = true;
  EXPECT_EQ(line(), "-rw-r--r--    1 0            1234 Sep  9  2001 name");
}

TEST_F(LongLine, FieldsKeepTheirFullWidth) {
  // Numbers beyond 16 bits must not wrap or be cut.
  status.st_mode = S_IFCHR | 0620;
  status.st_ino = (1ull << 40) + 5;
  status.st_nlink = 70000;
  status.st_uid = 4000000;
  status.st_gid = 4000001;
  status.st_rdev = makedev(300, 70000);
  listing_settings.show_inode = true;
  EXPECT_EQ(line(), "1099511627781 crw--w----  70000 4000000  4000001  300, 70000 OLD name");

  status.st_ino = 42;
  status.st_nlink = 2;
  status.st_mode = S_IFBLK | 0660;
  status.st_rdev = makedev(5, 1);
  EXPECT_EQ(line(), "     42 brw-rw----    2 4000000  4000001    5,   1 OLD name");
}

TEST_F(LongLine, OwnerNamesCutAndUnknownIdsAsNumbers) {
  listing_settings.numeric_ids = false;
  status.st_uid = 3900000;
  status.st_gid = 3900001;
  EXPECT_EQ(line(), "-rw-r--r--    1 3900000  3900001      1234 OLD name");
}

// A user and a group database of two named ids each; others have no entry.
passwd *scripted_user(uid_t uid) {
  static char alice[] = "alice", long_name[] = "bartholomew";
  static passwd entry;
  entry = {};
  if (uid == 4100005) entry.pw_name = alice;
  if (uid == 4100006) entry.pw_name = long_name;
  return entry.pw_name ? &entry : nullptr;
}

group *scripted_group(gid_t gid) {
  static char staff[] = "staff", wheel[] = "wheel";
  static group entry;
  entry = {};
  if (gid == 4100005) entry.gr_name = staff;
  if (gid == 4100006) entry.gr_name = wheel;
  return entry.gr_name ? &entry : nullptr;
}

TEST_F(LongLine, EachLineHasItsOwnOwnerGroupAndMode) {
  // Lines one after another, as in a listing: each one's owner, group and
  // mode columns are its own, whatever the line before showed.
  const id_database saved = use_id_database({scripted_user, scripted_group});
  struct {
    uid_t uid;
    gid_t gid;
    mode_t mode;
    bool numeric;
    std::string head;
  } lines[] = {
      {4100005, 4100005, S_IFREG | 0644, false, "-rw-r--r--    1 alice    staff   "},
      {4100005, 4100005, S_IFREG | 0644, false, "-rw-r--r--    1 alice    staff   "},
      {4100006, 4100005, S_IFDIR | 0755, false, "drwxr-xr-x    1 bartholo staff   "},
      {4100005, 4100006, S_IFREG | 0644, false, "-rw-r--r--    1 alice    wheel   "},
      // Ids without names, one after the other, show their own numbers.
      {4100007, 4100007, S_IFREG | 0600, false, "-rw-------    1 4100007  4100007 "},
      {4100008, 4100009, S_IFREG | 0600, false, "-rw-------    1 4100008  4100009 "},
      {4100005, 4100005, S_IFREG | 0644, true, "-rw-r--r--    1 4100005  4100005 "},
      {4100005, 4100005, S_IFREG | 0644, false, "-rw-r--r--    1 alice    staff   "},
      {4100005, 4100005, S_IFREG | 04755, false, "-rwsr-xr-x    1 alice    staff   "},
  };
  for (const auto &l : lines) {
    status.st_uid = l.uid;
    status.st_gid = l.gid;
    status.st_mode = l.mode;
    listing_settings.numeric_ids = l.numeric;
    const std::string text = line();
    EXPECT_EQ(text.substr(0, l.head.size() + 1), l.head + " ") << text;
  }
  use_id_database(saved);
}

TEST_F(LongLine, BlockColumn) {
  listing_settings.show_blocks = true;
  saved_value<int> saved_width{block_column_width, 5};
  status.st_blocks = 9;  // 4608 bytes: 5 kibibyte blocks rounded up
  EXPECT_EQ(line(), "    5 -rw-r--r--    1 0        0            1234 OLD name");
  listing_settings.block_unit = 512;
  EXPECT_EQ(line(), "    9 -rw-r--r--    1 0        0            1234 OLD name");
  // Only regular files and directories report blocks.
  status.st_mode = S_IFLNK | 0777;
  entry.kind = kind_symlink;
  EXPECT_EQ(line(), "    0 lrwxrwxrwx    1 0        0            1234 OLD name");
}

TEST_F(LongLine, RecentBoundaryAndStampOfTheClockSecond) {
  constexpr int64_t now = 1500000000;
  known_now = {now, 0};
  EXPECT_EQ(stamp_text(now - half_year), "RECENT");
  EXPECT_EQ(stamp_text(now - half_year - 1), "OLD");
  EXPECT_EQ(stamp_text(now), "RECENT");
  EXPECT_EQ(stamp_text(now - 1), "RECENT");
  EXPECT_EQ(known_now.seconds, now) << "stamps not after the reading leave the clock alone";
}

TEST_F(LongLine, LaterStampRereadsTheClock) {
  const int64_t real_now = time(nullptr);
  // Stamped after the old reading but before the real time: recent.
  known_now = {real_now - 100, 999999999};
  EXPECT_EQ(stamp_text(real_now - 50), "RECENT");
  EXPECT_GE(known_now.seconds, real_now);
  EXPECT_EQ(known_now.nanoseconds % 1000, 999);

  // Still in the future after reading again: the old format.
  EXPECT_EQ(stamp_text(real_now + 1000000), "OLD");
  EXPECT_LT(known_now.seconds, real_now + 1000000);
}

// A thread of the pool judges stamps by the reading it is given and never
// reads the clock: a later stamp leaves the part to the printing thread.
// What it judged is then held against the reading a single thread has at
// the part: the part stands when that thread would read the clock for none
// of its stamps and would judge each alike.
TEST_F(LongLine, PoolJudgesStampsByTheReadingItIsGiven) {
  constexpr int64_t now = 1500000000;
  known_now = {now, 999};
  stamp_judgements judged = {};
  judged.reading = known_now;
  // The line of a stamp formatted as a pool thread formats the lines of one
  // part, judged into judged.
  auto on_pool = [&](int64_t stamp) {
    status.st_mtim.tv_sec = stamp;
    entry.details = new_file_details(status, nullptr, true, time_modified, false);
    output_part part = {};
    formatting_part = &part;
    print_long_line(&entry);
    formatting_part = nullptr;
    const std::string text = part.redo ? "redo" : std::string(part.bytes, part.used);
    free(part.bytes);
    return text;
  };
  judge_stamps_by(&judged);
  EXPECT_EQ(on_pool(now + 1), "redo");
  EXPECT_EQ(known_now.seconds, now) << "a pool thread never reads the clock";
  EXPECT_EQ(on_pool(now - 10), "-rw-r--r--    1 0        0            1234 RECENT name");
  EXPECT_EQ(on_pool(now - half_year - 5), "-rw-r--r--    1 0        0            1234 OLD name");
  judge_stamps_by(nullptr);

  const struct {
    clock_reading reading;
    bool alike;
    const char *why;
  } cases[] = {
      {{now, 999}, true, "the reading they were judged by"},
      {{now + 4, 999}, true, "a later reading that judges both alike"},
      {{now + half_year - 9, 999}, false, "the recent stamp has grown old"},
      {{now - 11, 999}, false, "a single thread would read the clock for the recent stamp"},
      {{now - 6, 999}, false, "an earlier reading finds the old stamp recent"},
      {{INT64_MIN, -1}, false, "a single thread has not read the clock yet"},
  };
  for (const auto &c : cases) EXPECT_EQ(judged_alike(judged, c.reading), c.alike) << c.why;

  // Lines without a stamp judged (a stamp left to the printing thread, or
  // one that cannot be converted) stand by any reading.
  stamp_judgements none = {};
  none.reading = {now, 999};
  judge_stamps_by(&none);
  judge_stamps_by(nullptr);
  EXPECT_TRUE(judged_alike(none, {INT64_MIN, -1}));
}

// The table keeps the one stamp the settings choose, and the device number
// of a device file where any other file keeps its file system's device.
TEST_F(LongLine, KeptStampAndDeviceAreTheChosenOnes) {
  struct stat from = {};
  from.st_mode = S_IFREG | 0644;
  from.st_nlink = 1;
  from.st_size = 1234;
  from.st_dev = 7;
  from.st_rdev = 9;
  from.st_atim.tv_sec = 1;
  from.st_ctim.tv_sec = 2;
  from.st_mtim.tv_sec = 3;
  listing_settings.time_formats[0] = "%s";
  const std::string head = "-rw-r--r--    1 0        0            1234 ";
  const std::pair<time_kind, const char *> cases[] = {
      {time_modified, "3"}, {time_changed, "2"}, {time_accessed, "1"}};
  for (const auto &[kind, stamp] : cases) {
    listing_settings.time_used = kind;
    status = from;
    EXPECT_EQ(line(), head + stamp + " name");
    EXPECT_EQ(device_of(entry.details), 7u);
  }
  from.st_mode = S_IFCHR | 0644;
  from.st_rdev = makedev(4, 5);
  status = from;
  EXPECT_EQ(line(), "crw-r--r--    1 0        0          4,   5 1 name");
}

TEST_F(LongLine, StampBufferGrowsAndEmptyStampStaysEmpty) {
  const std::string wide(1000, 'x');
  listing_settings.time_formats[0] = wide.c_str();
  EXPECT_EQ(stamp_text(1000), wide);
  // An empty stamp leaves the blanks before and after it side by side.
  listing_settings.time_formats[0] = "";
  EXPECT_EQ(stamp_text(1000), "");
}

TEST_F(LongLine, UnconvertibleStampsAsSeconds) {
  // The fallback width is that of the old format at time 0: 30 columns here.
  listing_settings.time_formats[0] = "%Y..........................";
  ASSERT_EQ(stamp_fallback_width(), 30);
  const int64_t huge = 100000000000000000;  // year far beyond what struct tm holds
  EXPECT_EQ(stamp_text(huge), "            100000000000000000");
  EXPECT_EQ(stamp_text(-huge), "           -100000000000000000");
  EXPECT_EQ(stamp_text(INT64_MIN), "          -9223372036854775808");
  EXPECT_EQ(stamp_text(INT64_MAX), "           9223372036854775807");
}

TEST_F(LongLine, SymbolicLinks) {
  entry.kind = kind_symlink;
  status.st_mode = S_IFLNK | 0777;
  link = {target, S_IFDIR | 0755, true};
  has_link = true;
  EXPECT_EQ(line(), "lrwxrwxrwx    1 0        0            1234 OLD name -> somewhere");
  // An unreadable target text: the line ends with the name.
  has_link = false;
  EXPECT_EQ(line(), "lrwxrwxrwx    1 0        0            1234 OLD name");
}

TEST_F(LongLine, EveryByteCountedBeyondTwoGibibytes) {
  entry.kind = kind_symlink;
  status.st_mode = S_IFLNK | 0777;
  link = {target, 0, false};
  has_link = true;
  constexpr int64_t start = 3000000000;
  for (const bool posmark : {false, true}) {
    listing_settings.posmark_mode = posmark;
    output_position = start;
    const std::string text = line();
    EXPECT_EQ(text.rfind("  lrwx", 0) == 0, posmark) << text;
    EXPECT_EQ(output_position, start + static_cast<int64_t>(text.size()));
  }
}

TEST_F(LongLine, PositionTrailerLines) {
  position_list list = {nullptr, 0, 0};
  EXPECT_EQ(captured([&] { dump_positions("//POSMARK//", &list); }), "");
  output_position = 3000000000;
  record_position(&list);
  output_position = 4294967301;
  record_position(&list);
  EXPECT_EQ(captured([&] { dump_positions("//POSMARK//", &list); }),
            "//POSMARK// 3000000000 4294967301\n");
  free(list.offsets);
}

TEST(TextColumns, PrintableBytesOnly) {
  const std::pair<std::string, int> cases[] = {
      {"", 0}, {"abc", 3}, {"Sep  9  2001", 12}, {"a\tb", -1}, {"\x7f", -1},
      {std::string("a\0b", 3), -1}, {"\x1b[0m", -1},
  };
  for (const auto &[text, columns] : cases)
    EXPECT_EQ(text_columns(text.data(), text.size()), columns) << text;
}

}  // namespace
