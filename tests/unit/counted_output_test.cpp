// Every byte of a listing goes through the counting writer: whatever the
// format, frills and quoting, output_position advances by exactly the bytes
// written, color sequences left out.
#include "src/output/counted_output.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lib/diagnose.h"
#include "lib/quote.h"
#include "src/base/settings.h"
#include "src/output/long_line.h"
#include "src/output/print_table.h"
#include "tests/unit/capture.h"
#include "tests/unit/saved_globals.h"

namespace {

struct counted_entry {
  const char *name;
  mode_t mode;
  file_kind kind;
  const char *link_name;
  // 0 stands for a target that could not be found, as for "dangling".
  mode_t link_mode;
};

const counted_entry counted_entries[] = {
    {"plain", S_IFREG | 0644, kind_normal, nullptr, 0},
    {"run me", S_IFREG | 0755, kind_normal, nullptr, 0},
    {"dir", S_IFDIR | 0755, kind_directory, nullptr, 0},
    {"link", S_IFLNK | 0777, kind_symlink, "dir", S_IFDIR | 0755},
    {"dangling", S_IFLNK | 0777, kind_symlink, "nowhere", 0},
    {"new\nline.gz", S_IFREG | 0644, kind_normal, nullptr, 0},
    {"fifo", S_IFIFO | 0644, kind_normal, nullptr, 0},
};

class CountedOutput : public ::testing::Test {
 protected:
  void SetUp() override {
    listing_settings.numeric_ids = true;
    listing_settings.omit_group = false;
    listing_settings.hide_control = false;
    listing_settings.block_unit = 1024;
    listing_settings.time_used = time_modified;
    listing_settings.time_formats[0] = "%b %e  %Y";
    listing_settings.time_formats[1] = "%b %e %H:%M";
    listing_settings.line_width = 40;
    listing_settings.tab_size = 8;
    const std::string long_name(1500, 'n');
    names_ = {};
    for (const counted_entry &e : counted_entries) names_.push_back(e.name);
    names_.push_back(long_name);
    file_table.entries = static_cast<file_entry *>(heap_alloc(names_.size() * sizeof(file_entry)));
    file_table.count = file_table.capacity = names_.size();
    for (size_t i = 0; i < names_.size(); ++i) {
      const counted_entry &e =
          i < std::size(counted_entries)
              ? counted_entries[i]
              : counted_entry{nullptr, S_IFREG | 0600, kind_normal, nullptr, 0};
      struct stat status = {};
      status.st_mode = e.mode;
      status.st_ino = 1000 + i * 99999;
      status.st_nlink = 1;
      status.st_size = static_cast<off_t>(i * 12345);
      status.st_blocks = static_cast<blkcnt_t>(i * 8);
      status.st_mtim.tv_sec = 1000000000;
      file_link *link =
          e.link_name ? new_file_link(e.link_name, e.link_mode, e.link_mode != 0) : nullptr;
      file_entry &entry = file_table.entries[i];
      std::memset(&entry, 0, sizeof entry);
      entry.name = names_[i].data();
      entry.name_length = static_cast<uint32_t>(names_[i].size());
      entry.details = new_file_details(status, link, true, time_modified, false);
      entry.kind = e.kind;
    }
    block_column_width = 5;
  }
  void TearDown() override {
    for (size_t i = 0; i < file_table.count; ++i) release_link(file_table.entries[i]);
    free(file_table.entries);
  }

  // The table printed, and how far output_position moved meanwhile.
  std::string printed(int64_t *counted) {
    // The position is a running total that is not reset between prints, so only the difference
    // tells what this one added. As captured flushes standard output on both sides, the text holds
    // the bytes of the same print and no others.
    const int64_t start = output_position;
    std::string text = captured([] { print_file_table(); });
    *counted = output_position - start;
    return text;
  }

  saved_value<listing_settings_record> saved_settings_{listing_settings};
  saved_value<file_table_record> saved_table_{file_table};
  saved_value<int> saved_block_width_{block_column_width};
  saved_value<int64_t> saved_position_{output_position};
  saved_value<clock_reading> saved_now_{known_now};
  std::vector<std::string> names_;
};

TEST_F(CountedOutput, EveryByteButTheColorsIsCounted) {
  const listing_format formats[] = {fmt_long, fmt_single, fmt_vertical, fmt_across, fmt_commas};
  for (const listing_format format : formats) {
    // Used as two bits: 1 shows inodes and turns posmark_mode on, 2 shows blocks, and 3 does all
    // of it. Any value but 0 also adds the classify indicators.
    for (const int frills : {0, 1, 2, 3}) {
      // At 40 every column format holds one entry per line and the list wraps;
      // at 4000 the columns are padded with tabs and blanks.
      for (const int width : {40, 4000}) {
        for (const quoting_style style : {quote_literal, quote_c}) {
          SCOPED_TRACE(testing::Message() << "format " << format << ", frills " << frills
                                          << ", width " << width << ", style " << style);
          listing_settings.line_width = width;
          listing_settings.output_format = format;
          listing_settings.show_inode = frills & 1;
          listing_settings.show_blocks = frills & 2;
          listing_settings.indicator_style = frills ? indicator_classify : indicator_none;
          listing_settings.posmark_mode = frills & 1;
          // A new copy for each combination, so that no style carries over. The settings keep a
          // pointer to it, so it is freed only after both prints.
          quoting_settings *quoting = quoting_copy(nullptr);
          quoting_set_style(quoting, style);
          listing_settings.name_quoting = quoting;
          listing_settings.use_color = false;
          int64_t counted = 0;
          const std::string plain = printed(&counted);
          EXPECT_EQ(counted, static_cast<int64_t>(plain.size()));
          // With colors the same bytes are counted, and the sequences around
          // the names are not.
          listing_settings.use_color = true;
          const std::string colored = printed(&counted);
          // Shows that sequences were really written. Without it, a print that ignored use_color
          // would pass the next check too.
          EXPECT_GT(colored.size(), plain.size());
          // Compared with the size of the plain text, not of the colored one: the sequences must
          // not move the position.
          EXPECT_EQ(counted, static_cast<int64_t>(plain.size()));
          free(quoting);
        }
      }
    }
  }
}

}  // namespace
