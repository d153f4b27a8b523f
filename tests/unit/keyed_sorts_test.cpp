// The radix sorts of the orders by name, size, time and extension give
// the very order qsort gives with the comparisons, entry for entry, on
// generated tables: numbers all equal, all but one equal, few, many, at
// their extremes and of every byte; names repeated, with and without extensions, "." and
// ".."; forward and reversed; on one thread (with and without re-keying in
// table order), on the pool forced from two entries, and on the pool from
// its usual size; all keys at once and in groups of buckets. And the C library's qsort,
// the reference, keeps entries that compare equal in table order.
#include "src/order/keyed_sorts.h"
#include "src/order/name_sort.h"
#include "src/order/sort.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "lib/diagnose.h"
#include "lib/thread_pool.h"
#include "src/base/settings.h"
#include "tests/unit/saved_globals.h"

namespace {

// How the sizes or the time stamps of a table are drawn.
enum number_mix { all_equal, all_but_one, few_values, many_values, extreme_values, byte_values };

// How the names of a table are drawn.
enum name_mix { mixed_names, extension_names, spread_names };

struct table_case {
  const char *what;
  size_t count;
  number_mix sizes, stamps;
  name_mix names;
};

int64_t number_drawn(number_mix mix, size_t i, size_t count, std::mt19937_64 &random,
                     bool stamp) {
  static constexpr int64_t few[] = {0, 1, 4096, int64_t{1} << 40};
  static constexpr int64_t extreme_sizes[] = {0, -1, INT64_MAX, (int64_t{1} << 35) - 2,
                                              (int64_t{1} << 35) - 1, int64_t{1} << 35, 1};
  static constexpr int64_t extreme_stamps[] = {INT64_MIN, -1, 0, INT64_MAX, int64_t{1} << 32,
                                               -(int64_t{1} << 32), 1};
  switch (mix) {
    case all_equal: return 7;
    case all_but_one: return i == count / 2 ? 8 : 7;
    case few_values: return few[random() % 4];
    case many_values: return static_cast<int64_t>(random() % (count + 1));
    case extreme_values: return (stamp ? extreme_stamps : extreme_sizes)[random() % 7];
    case byte_values: {
      // Every byte 0x00, 0xff or any: the bytes by which a reversed text
      // key ends its text, in every place of the number.
      uint64_t value = 0;
      for (int b = 0; b < 8; ++b) {
        const uint64_t choice = random() % 3;
        value = value << 8 | (choice == 0 ? 0x00 : choice == 1 ? 0xff : random() & 0xff);
      }
      return static_cast<int64_t>(value);
    }
  }
  return 0;
}

// A name of the mix: random stems and tails of bytes that ties abound in,
// dots among them, after a byte of any value or not; or stems with
// extensions of every length, some longer than a key, many shared. "." and ".." and some names twice, as operands
// may be given.
std::string name_drawn(name_mix mix, std::mt19937_64 &random) {
  auto pick = [&](unsigned n) { return static_cast<unsigned>(random() % n); };
  // Mixed names after a first byte of any value, so that the names spread
  // over many buckets of first bytes.
  if (mix == spread_names)
    return std::string(1, static_cast<char>(1 + pick(255))) + name_drawn(mixed_names, random);
  static const char *const specials[] = {".", "..", "notes.", ".profile", "a.b.c", "..x", "x."};
  if (pick(40) == 0) return specials[pick(7)];
  if (mix == mixed_names) {
    static const std::string stems[] = {"",         "a",       "report-0", "file.",
                                        "archive",  "lib.so.", std::string(9, 'x'),
                                        std::string(16, 'x'), "\xff\xfe", "\x01"};
    std::string name = stems[pick(10)];
    for (unsigned j = pick(10); j > 0; --j) {
      switch (pick(5)) {
        case 0: name += static_cast<char>(1 + pick(255)); break;
        case 1: name += '.'; break;
        default: name += static_cast<char>('0' + pick(3)); break;
      }
    }
    return name.empty() ? "e" : name;
  }
  static const std::string extensions[] = {"",      ".c",         ".h",     ".tar.gz",
                                           ".txt",  ".longer-than-a-key", ".longer-than-a-kez",
                                           ".",     ".JPG",       ".d" + std::string(20, 'e')};
  std::string name = "n" + std::to_string(pick(50));
  return name + extensions[pick(10)];
}

class KeyedSortsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!file_table.entries) init_file_table(initial_table_capacity);
    reset_file_table();
  }
  void TearDown() override { reset_file_table(); }

  // Fills the file table with the entries of c, drawn from seed.
  void fill(const table_case &c, unsigned seed) {
    reset_file_table();
    std::mt19937_64 random(seed);
    std::string previous = "p";
    for (size_t i = 0; i < c.count; ++i) {
      const std::string name = random() % 20 == 0 ? previous : name_drawn(c.names, random);
      previous = name;
      file_entry *e = next_entry_slot();
      std::memset(e, 0, sizeof *e);
      set_name(e, heap_strdup(name.c_str()), name.size(), false);
      struct stat status = {};
      status.st_mode = S_IFREG | 0644;
      status.st_size = number_drawn(c.sizes, i, c.count, random, false);
      status.st_mtim.tv_sec = number_drawn(c.stamps, i, c.count, random, true);
      e->details = new_file_details(status, nullptr, false, time_modified, false);
      e->kind = kind_normal;
      ++file_table.count;
    }
  }

  // The table after sort (sort_file_table or qsort_file_table), which is
  // then put back as it was.
  std::vector<file_entry> sorted_by(void (*sort)()) {
    const std::vector<file_entry> before(file_table.entries, file_table.entries + file_table.count);
    sort();
    std::vector<file_entry> after(file_table.entries, file_table.entries + file_table.count);
    std::memcpy(file_table.entries, before.data(), before.size() * sizeof(file_entry));
    return after;
  }

  saved_value<listing_settings_record> saved_settings_{listing_settings};
  saved_value<thread_pool_record> saved_pool_{thread_pool};
  saved_value<name_sort_sizes_record> saved_sizes_{name_sort_sizes};
};

// Where the two orders first part, as a message; empty when they agree
// entry for entry.
std::string first_difference(const std::vector<file_entry> &fast,
                             const std::vector<file_entry> &reference) {
  for (size_t i = 0; i < fast.size(); ++i) {
    if (fast[i].name == reference[i].name && fast[i].details.number == reference[i].details.number)
      continue;
    return "at " + std::to_string(i) + ": \"" + fast[i].name + "\" where qsort has \"" +
           reference[i].name + "\"";
  }
  return "";
}

TEST_F(KeyedSortsTest, SameOrderAsQsortWithTheComparisons) {
  const name_sort_sizes_record usual;
  const table_case cases[] = {
      {"two entries", 2, many_values, many_values, mixed_names},
      {"sizes and times equal", 300, all_equal, all_equal, mixed_names},
      {"all but one equal", 300, all_but_one, all_but_one, mixed_names},
      {"few values", 3000, few_values, few_values, mixed_names},
      {"many values", 3000, many_values, many_values, mixed_names},
      {"extremes", 3000, extreme_values, extreme_values, mixed_names},
      {"bytes", 3000, byte_values, byte_values, mixed_names},
      {"extensions", 3000, few_values, many_values, extension_names},
      {"spread names", 3000, all_equal, few_values, spread_names},
      {"large, equal", usual.parallel + 5000, all_equal, all_equal, extension_names},
      {"large, all but one equal", usual.parallel + 5000, all_but_one, few_values, mixed_names},
      {"large, many values", usual.parallel + 5000, many_values, byte_values, mixed_names},
      {"large, spread names", usual.parallel + 5000, all_but_one, many_values, spread_names},
  };
  // On one thread also with the re-keying in table order of large tables
  // from two entries on; and sorted in groups of buckets from two entries
  // on, on one thread and on the pool.
  const size_t never = SIZE_MAX;
  struct {
    int threads;
    bool forced;
    size_t parallel, table_order, grouped;
  } ways[] = {{1, false, usual.parallel, usual.table_order, never},
              {1, false, usual.parallel, 2, never},
              {4, true, usual.parallel, usual.table_order, never},
              {16, false, usual.parallel, 2, never},
              {3, false, 1000, usual.table_order, never},
              {1, false, usual.parallel, usual.table_order, 2},
              {4, true, usual.parallel, usual.table_order, 2},
              {16, false, usual.parallel, usual.table_order, 2}};
  const sort_key keys[] = {sort_name, sort_size, sort_time, sort_extension};
  unsigned seed = 1;
  for (const table_case &c : cases) {
    fill(c, seed++);
    for (sort_key key : keys) {
      for (bool reverse : {false, true}) {
        listing_settings.sort_by = key;
        listing_settings.sort_reverse = reverse;
        listing_settings.time_used = time_modified;
        const std::vector<file_entry> reference = sorted_by(qsort_file_table);
        for (const auto &way : ways) {
          thread_pool.threads = way.threads;
          thread_pool.forced = way.forced;
          name_sort_sizes.parallel = way.parallel;
          name_sort_sizes.table_order = way.table_order;
          name_sort_sizes.grouped = way.grouped;
          const std::string difference = first_difference(sorted_by(sort_file_table), reference);
          ASSERT_EQ(difference, "") << c.what << ", key " << key << ", reverse " << reverse
                                    << ", " << way.threads << " threads, forced " << way.forced
                                    << ", parallel from " << way.parallel << ", table order from "
                                    << way.table_order << ", grouped from " << way.grouped;
        }
      }
    }
  }
}

// The claim the radix sorts' tie rule rests on: entries the comparison
// finds equal leave qsort in the order they had, for tables small enough
// for its buffer on the stack and larger ones, of the entries' size.
TEST(QsortTest, KeepsEqualEntriesInTableOrder) {
  struct item {
    uint64_t key, place;
  };
  static_assert(sizeof(item) == sizeof(file_entry));
  for (size_t count : {size_t{10}, size_t{60}, size_t{5000}, size_t{300000}}) {
    std::vector<item> items(count);
    std::mt19937_64 random(count);
    for (size_t i = 0; i < count; ++i) items[i] = {random() % 5, i};
    qsort(items.data(), count, sizeof(item), [](const void *a, const void *b) {
      const uint64_t x = static_cast<const item *>(a)->key, y = static_cast<const item *>(b)->key;
      return x < y ? -1 : x > y ? 1 : 0;
    });
    for (size_t i = 1; i < count; ++i) {
      ASSERT_LE(items[i - 1].key, items[i].key) << count;
      if (items[i - 1].key == items[i].key) {
        ASSERT_LT(items[i - 1].place, items[i].place) << count;
      }
    }
  }
}

// The version order stays with qsort, whatever the threads: its result is
// the comparison's alone.
TEST_F(KeyedSortsTest, VersionOrderStaysWithQsort) {
  fill({"versions", 3000, few_values, few_values, mixed_names}, 99);
  listing_settings.sort_by = sort_version;
  for (bool reverse : {false, true}) {
    listing_settings.sort_reverse = reverse;
    const std::vector<file_entry> reference = sorted_by(qsort_file_table);
    thread_pool.threads = 4;
    thread_pool.forced = true;
    EXPECT_EQ(first_difference(sorted_by(sort_file_table), reference), "") << reverse;
  }
}

}  // namespace
