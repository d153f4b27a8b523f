// The column layout on hand-made tables: padding with tabs and blanks, the
// display length of an entry with its frills (in display columns, not bytes,
// in a multibyte locale), and layouts that stay the same while the layout
// candidates are reused and grown across listings.
#include "src/output/print_table.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/unit/capture.h"

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "lib/diagnose.h"
#include "lib/quote.h"
#include "src/base/settings.h"
#include "tests/unit/saved_globals.h"

namespace {

// Short-format settings without frills or colors, and a table of our own.
class ColumnLayout : public ::testing::Test {
 protected:
  void SetUp() override {
    listing_settings.name_quoting = quoting_copy(nullptr);
    listing_settings.hide_control = false;
    listing_settings.use_color = false;
    listing_settings.show_inode = false;
    listing_settings.show_blocks = false;
    listing_settings.indicator_style = indicator_none;
    listing_settings.posmark_mode = false;
    listing_settings.tab_size = 0;
    listing_settings.line_width = 80;
    file_table = {nullptr, 0, 0};
  }
  void TearDown() override {
    release_table();
    free(listing_settings.name_quoting);
  }

  void release_table() {
    for (size_t i = 0; i < file_table.count; ++i) free(file_table.entries[i].name);
    free(file_table.entries);
    file_table = {nullptr, 0, 0};
  }

  // Fills the table with regular files of the given names.
  void set_table(const std::vector<std::string> &names, mode_t mode = S_IFREG | 0644) {
    release_table();
    struct stat status = {};
    status.st_mode = mode;
    // With its index when index numbers or blocks are shown, as adding keeps it.
    const bool keep_index = listing_settings.show_inode || listing_settings.show_blocks;
    const details_ref details = new_file_details(status, nullptr, false, time_modified, keep_index);
    file_table.entries = static_cast<file_entry *>(heap_alloc((names.size() + 1) * sizeof(file_entry)));
    file_table.capacity = names.size() + 1;
    for (const std::string &name : names) {
      file_entry &entry = file_table.entries[file_table.count++];
      std::memset(&entry, 0, sizeof entry);
      entry.name = heap_strdup(name.c_str());
      entry.name_length = static_cast<uint32_t>(name.size());
      entry.details = details;
      entry.kind = kind_normal;
    }
  }

  // The table printed in format at width.
  std::string listing(listing_format format, int width) {
    listing_settings.output_format = format;
    listing_settings.line_width = width;
    return captured([] { print_file_table(); });
  }

  saved_value<listing_settings_record> saved_settings_{listing_settings};
  saved_value<file_table_record> saved_table_{file_table};
  saved_value<int> saved_block_width_{block_column_width};
};

struct pad_case {
  int tab_size;
  int from;
  int to;
  const char *expected;
};

TEST_F(ColumnLayout, PadToColumn) {
  const pad_case cases[] = {
      {8, 5, 16, "\t\t"},  {8, 7, 8, " "},       {8, 6, 8, "\t"},
      {8, 0, 8, "\t"},     {8, 8, 10, "  "},     {8, 3, 20, "\t\t    "},
      {4, 1, 9, "\t\t "},  {8, 9, 9, ""},        {8, 12, 9, ""},
      {0, 5, 16, "           "},                 {0, 0, 3, "   "},
  };
  for (const pad_case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.tab_size << ": " << c.from << " to " << c.to);
    listing_settings.tab_size = c.tab_size;
    EXPECT_EQ(captured([&] { pad_to_column(c.from, c.to); }), c.expected);
  }
}

TEST_F(ColumnLayout, PadToColumnFollowsTheRuleStepByStep) {
  // Every gap up to 40 columns for tab sizes 0 to 9, against the rule taken
  // one step at a time: a tab when it does not pass the target and more
  // than one blank is missing before it, else a blank.
  for (int tab = 0; tab <= 9; ++tab) {
    listing_settings.tab_size = tab;
    for (int from = 0; from <= 40; ++from) {
      for (int to = 0; to <= 40; ++to) {
        std::string expected;
        for (int at = from; at < to;) {
          if (tab > 0 && (at + 1) / tab < to / tab) {
            expected += '\t';
            at += tab - at % tab;
          } else {
            expected += ' ';
            ++at;
          }
        }
        ASSERT_EQ(captured([&] { pad_to_column(from, to); }), expected)
            << tab << ": " << from << " to " << to;
      }
    }
  }
}

struct length_case {
  const char *locale;
  const char *name;
  mode_t mode;
  bool inode;
  bool blocks;
  indicator_style_value indicators;
  int expected;
};

TEST_F(ColumnLayout, EntryDisplayLength) {
  const length_case cases[] = {
      {"C", "abc", S_IFREG | 0644, false, false, indicator_none, 3},
      {"C", "abc", S_IFREG | 0644, true, false, indicator_none, 11},
      {"C", "abc", S_IFREG | 0644, false, true, indicator_none, 3 + 6 + 1},
      {"C", "abc", S_IFREG | 0755, false, false, indicator_classify, 4},
      {"C", "abc", S_IFREG | 0755, false, false, indicator_file_type, 3},
      {"C", "abc", S_IFREG | 0644, false, false, indicator_classify, 3},
      {"C", "abc", S_IFDIR | 0755, false, false, indicator_file_type, 4},
      {"C", "abc", S_IFLNK | 0777, false, false, indicator_classify, 4},
      {"C", "abc", S_IFIFO | 0644, false, false, indicator_file_type, 4},
      {"C", "abc", S_IFSOCK | 0644, false, false, indicator_classify, 4},
      {"C", "abc", S_IFCHR | 0644, false, false, indicator_classify, 3},
      {"C", "abc", S_IFDIR | 0755, false, false, indicator_none, 3},
      {"C", "\xc3\xa9t\xc3\xa9", S_IFREG | 0644, false, false, indicator_none, 5},
      {"C.UTF-8", "\xc3\xa9t\xc3\xa9", S_IFREG | 0644, false, false, indicator_none, 3},
      {"C.UTF-8", "\xe6\x97\xa5\xe6\x9c\xac", S_IFREG | 0644, false, false, indicator_none, 4},
      {"C.UTF-8", "e\xcc\x81", S_IFREG | 0644, false, false, indicator_none, 1},
      {"C.UTF-8", "\xff" "a", S_IFREG | 0644, true, false, indicator_none, 8 + 2},
  };
  block_column_width = 6;
  saved_locale locale(LC_ALL);
  for (const length_case &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(locale.switch_to(c.locale)) << c.locale;
    listing_settings.show_inode = c.inode;
    listing_settings.show_blocks = c.blocks;
    listing_settings.indicator_style = c.indicators;
    set_table({c.name}, c.mode);
    EXPECT_EQ(entry_display_length(&file_table.entries[0]), c.expected);
  }
}

TEST_F(ColumnLayout, SevenEntriesInThreeColumns) {
  set_table({"a0", "a1", "a2", "a3", "a4", "a5", "a6"});
  EXPECT_EQ(listing(fmt_vertical, 12), "a0  a3  a6\na1  a4\na2  a5\n");
  EXPECT_EQ(listing(fmt_across, 12), "a0  a1  a2\na3  a4  a5\na6\n");
}

// The candidates are kept between listings and grow for a larger table or
// width; every listing must come out as if they had been made afresh.
TEST_F(ColumnLayout, ReusedAndGrownCandidatesGiveTheSameLayout) {
  const std::vector<std::string> seven = {"a0", "a1", "a2", "a3", "a4", "a5", "a6"};
  std::vector<std::string> forty;
  for (int i = 0; i < 40; ++i) forty.push_back(std::string(1, static_cast<char>('A' + i % 26)));
  std::string forty_across;
  for (int i = 0; i < 40; ++i) {
    forty_across += forty[static_cast<size_t>(i)];
    forty_across += i == 25 || i == 39 ? "\n" : "  ";
  }
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    set_table({"only"});
    EXPECT_EQ(listing(fmt_vertical, 12), "only\n");
    set_table(seven);
    EXPECT_EQ(listing(fmt_vertical, 12), "a0  a3  a6\na1  a4\na2  a5\n");
    set_table(forty);
    EXPECT_EQ(listing(fmt_across, 80), forty_across);
    set_table(seven);
    EXPECT_EQ(listing(fmt_across, 2000000000), "a0  a1  a2  a3  a4  a5  a6\n");
    EXPECT_EQ(listing(fmt_across, 12), "a0  a1  a2\na3  a4  a5\na6\n");
    EXPECT_EQ(listing(fmt_vertical, 2), "a0\na1\na2\na3\na4\na5\na6\n");
  }
}

// With more than a thousand candidates, a width that surely holds every
// entry on one line takes a shortcut that keeps only the widest candidate;
// below that width the full set of candidates decides. Both must give the
// layout the candidates give.
TEST_F(ColumnLayout, ManyCandidatesWithAndWithoutTheShortcut) {
  const size_t count = 1100;
  std::vector<std::string> names;
  for (size_t i = 0; i < count; ++i) names.push_back(i % 2 ? "yyyy" : "x");
  set_table(names);
  // Every step-th name from first, each followed by gap, the last by a newline.
  const auto joined = [&](size_t first, size_t step, const char *gap) {
    std::string line;
    for (size_t i = first; i < count; i += step) line += names[i] + (i + step < count ? gap : "\n");
    return line;
  };
  const std::string one_line = joined(0, 1, "  ");
  // 3 per column and every entry with its separator: 8250 in all; the
  // widest candidate itself takes 4948.
  for (int width : {2000000000, 8251, 8250, 4949}) {
    SCOPED_TRACE(width);
    EXPECT_EQ(listing(fmt_vertical, width), one_line);
    EXPECT_EQ(listing(fmt_across, width), one_line);
  }
  // At 4948, 1099 columns: across, the last entry moves to a second line
  // under the first, widening the first column; down, two rows.
  std::string across = "x     ";
  for (size_t i = 1; i < count - 1; ++i) across += names[i] + (i + 2 < count ? "  " : "\n");
  EXPECT_EQ(listing(fmt_across, 4948), across + "yyyy\n");
  EXPECT_EQ(listing(fmt_vertical, 4948), joined(0, 2, "     ") + joined(1, 2, "  "));
}

TEST_F(ColumnLayout, MultibyteNamesAlignByDisplayColumns) {
  saved_locale locale(LC_ALL);
  ASSERT_TRUE(locale.switch_to("C.UTF-8"));
  // Four columns with two accents, then five with two CJK characters and
  // five with a combining mark.
  set_table({"\xc3\xa9t\xc3\xa9s", "\xe6\x97\xa5\xe6\x9c\xac" "x", "e\xcc\x81" "abcd", "z", "y",
             "w"});
  const std::string down = listing(fmt_vertical, 20);
  const std::string across = listing(fmt_across, 20);
  EXPECT_EQ(down,
            "\xc3\xa9t\xc3\xa9s   e\xcc\x81" "abcd  y\n"
            "\xe6\x97\xa5\xe6\x9c\xac" "x  z      w\n");
  EXPECT_EQ(across,
            "\xc3\xa9t\xc3\xa9s  \xe6\x97\xa5\xe6\x9c\xac" "x  e\xcc\x81" "abcd\n"
            "z     y      w\n");
}

}  // namespace
