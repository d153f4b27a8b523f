// Every sort order with its tie-breaks, forward and reversed, on a file table
// filled by hand.
#include "src/order/sort.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "lib/diagnose.h"
#include "src/driver/settings.h"
#include "tests/unit/saved_globals.h"

namespace {

struct sample {
  const char *name;
  time_t mtime, ctime, atime;
  off_t size;
};

class SortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!file_table.entries) init_file_table(initial_table_capacity);
    reset_file_table();
  }
  void TearDown() override {
    reset_file_table();
  }

  void fill(const std::vector<sample> &samples) {
    reset_file_table();
    for (const sample &s : samples) {
      file_entry &e = file_table.entries[file_table.count++];
      std::memset(&e, 0, sizeof e);
      e.name = heap_strdup(s.name);
      e.status.mtime = s.mtime;
      e.status.ctime = s.ctime;
      e.status.atime = s.atime;
      e.status.st_size = s.size;
      e.kind = kind_normal;
    }
  }

  std::vector<std::string> sorted(sort_key key, bool reverse, time_kind time = time_modified) {
    listing_settings.sort_by = key;
    listing_settings.sort_reverse = reverse;
    listing_settings.time_used = time;
    sort_file_table();
    std::vector<std::string> names;
    for (size_t i = 0; i < file_table.count; ++i) names.push_back(file_table.entries[i].name);
    return names;
  }

  saved_value<listing_settings_record> saved_{listing_settings};
};

using names = std::vector<std::string>;

TEST_F(SortTest, NoneKeepsInsertionOrder) {
  fill({{"c", 0, 0, 0, 0}, {"a", 0, 0, 0, 0}, {"b", 0, 0, 0, 0}});
  EXPECT_EQ(sorted(sort_none, false), (names{"c", "a", "b"}));
  EXPECT_EQ(sorted(sort_none, true), (names{"c", "a", "b"}));
}

TEST_F(SortTest, NameForwardAndReversed) {
  fill({{"b", 0, 0, 0, 0}, {"B", 0, 0, 0, 0}, {"a", 0, 0, 0, 0}, {"_x", 0, 0, 0, 0}});
  EXPECT_EQ(sorted(sort_name, false), (names{"B", "_x", "a", "b"}));
  EXPECT_EQ(sorted(sort_name, true), (names{"b", "a", "_x", "B"}));
}

TEST_F(SortTest, ExtensionWithoutExtensionFirst) {
  fill({{"b", 0, 0, 0, 0}, {"a.c", 0, 0, 0, 0}, {"a.b", 0, 0, 0, 0}, {"c", 0, 0, 0, 0},
        {"x.txt", 0, 0, 0, 0}, {"a.txt", 0, 0, 0, 0}, {"archive.tar.gz", 0, 0, 0, 0},
        {".profile", 0, 0, 0, 0}, {"notes.", 0, 0, 0, 0}});
  EXPECT_EQ(sorted(sort_extension, false),
            (names{"b", "c", "notes.", "a.b", "a.c", "archive.tar.gz", ".profile", "a.txt",
                   "x.txt"}));
  EXPECT_EQ(sorted(sort_extension, true),
            (names{"x.txt", "a.txt", ".profile", "archive.tar.gz", "a.c", "a.b", "notes.", "c",
                   "b"}));
}

TEST_F(SortTest, TimeNewestFirstTiesByName) {
  // Stamps at the extremes of their range must order by relation, not by difference.
  const time_t oldest = INT64_MIN + 1, newest = INT64_MAX;
  fill({{"b", 100, 5, 1, 0}, {"a", 100, 6, 2, 0}, {"old", oldest, 7, 3, 0},
        {"new", newest, 4, 0, 0}, {"pre1970", -5, 3, 9, 0}});
  EXPECT_EQ(sorted(sort_time, false), (names{"new", "a", "b", "pre1970", "old"}));
  EXPECT_EQ(sorted(sort_time, true), (names{"old", "pre1970", "b", "a", "new"}));
  EXPECT_EQ(sorted(sort_time, false, time_changed), (names{"old", "a", "b", "new", "pre1970"}));
  EXPECT_EQ(sorted(sort_time, false, time_accessed), (names{"pre1970", "old", "a", "b", "new"}));
}

TEST_F(SortTest, SizeLargestFirstTiesByName) {
  fill({{"empty", 0, 0, 0, 0}, {"y", 0, 0, 0, 10}, {"x", 0, 0, 0, 10}, {"big", 0, 0, 0, 1 << 30}});
  EXPECT_EQ(sorted(sort_size, false), (names{"big", "x", "y", "empty"}));
  EXPECT_EQ(sorted(sort_size, true), (names{"empty", "y", "x", "big"}));
}

TEST_F(SortTest, VersionOrder) {
  fill({{"file10", 0, 0, 0, 0}, {"file2", 0, 0, 0, 0}, {"file1", 0, 0, 0, 0}, {"file", 0, 0, 0, 0}});
  EXPECT_EQ(sorted(sort_version, false), (names{"file", "file1", "file2", "file10"}));
  EXPECT_EQ(sorted(sort_version, true), (names{"file10", "file2", "file1", "file"}));
}

}  // namespace
