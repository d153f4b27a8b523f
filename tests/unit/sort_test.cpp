// Every sort order with its tie-breaks, forward and reversed, on a file table
// filled by hand.
#include "src/order/sort.h"
#include "src/order/name_sort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "lib/diagnose.h"
#include "lib/thread_pool.h"
#include "src/base/settings.h"
#include "tests/unit/saved_globals.h"

namespace {

// Checks the sort orders in two ways. The fixture fills the process-wide file_table by hand, sets
// the sort key, direction and time in listing_settings, sorts the table in place and reads the
// names back for comparison with a written list. The ByteSortTest cases call sort_entries_by_bytes
// on vectors of their own, or compare strcoll with strcmp, and take a C library result as the
// reference. The settings and the locale are put back by savers, while the table is emptied before
// and after each fixture test.
struct sample {
  const char *name;
  time_t mtime, ctime, atime;
  off_t size;
};

class SortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The table is global and outlives a test, so it is allocated by the first test that finds it
    // without entries and reused afterwards.
    if (!file_table.entries) init_file_table(initial_table_capacity);
    reset_file_table();
  }
  void TearDown() override {
    reset_file_table();
  }

  void fill(const std::vector<sample> &samples) {
    reset_file_table();
    samples_.clear();
    for (const sample &s : samples) {
      samples_[s.name] = s;
      file_entry &e = file_table.entries[file_table.count++];
      std::memset(&e, 0, sizeof e);
      e.name = heap_strdup(s.name);
      e.name_length = static_cast<uint32_t>(strlen(s.name));
      struct stat status = {};
      status.st_mode = S_IFREG | 0644;
      status.st_mtim.tv_sec = s.mtime;
      status.st_size = s.size;
      e.details = new_file_details(status, nullptr, false, time_modified, false);
      e.kind = kind_normal;
    }
  }

  // Adds an entry named name, growing the table as adding does.
  void add_named(const char *name) {
    if (file_table.count == file_table.capacity) {
      file_table.capacity *= 2;
      file_table.entries = static_cast<file_entry *>(
          heap_realloc(file_table.entries, file_table.capacity * sizeof(file_entry)));
    }
    file_entry &e = file_table.entries[file_table.count++];
    std::memset(&e, 0, sizeof e);
    e.name = heap_strdup(name);
    e.name_length = static_cast<uint32_t>(strlen(name));
    e.kind = kind_normal;
  }

  std::vector<std::string> sorted(sort_key key, bool reverse, time_kind time = time_modified) {
    listing_settings.sort_by = key;
    listing_settings.sort_reverse = reverse;
    listing_settings.time_used = time;
    // The table keeps only the stamp time_used chooses, as adding does.
    for (size_t i = 0; i < file_table.count; ++i) {
      const auto found = samples_.find(file_table.entries[i].name);
      if (found == samples_.end()) continue;  // added by add_named: no status
      const sample &s = found->second;
      auto *details = const_cast<file_details *>(details_at(file_table.entries[i].details.number));
      details->status.stamp = time == time_changed ? s.ctime
                              : time == time_accessed ? s.atime : s.mtime;
    }
    sort_file_table();
    std::vector<std::string> names;
    for (size_t i = 0; i < file_table.count; ++i) names.push_back(file_table.entries[i].name);
    return names;
  }

  std::map<std::string, sample> samples_;  // by name, as fill was given them
  // Copies the settings when the fixture is built, before SetUp, so sorted can overwrite them
  // freely.
  saved_value<listing_settings_record> saved_{listing_settings};
};

using names = std::vector<std::string>;

// Both directions give the filling order: without a key there is nothing to reverse.
TEST_F(SortTest, NoneKeepsInsertionOrder) {
  fill({{"c", 0, 0, 0, 0}, {"a", 0, 0, 0, 0}, {"b", 0, 0, 0, 0}});
  EXPECT_EQ(sorted(sort_none, false), (names{"c", "a", "b"}));
  EXPECT_EQ(sorted(sort_none, true), (names{"c", "a", "b"}));
}

// The expected order is that of the byte values: B is 0x42, _ is 0x5f, a is 0x61 and b is 0x62.
TEST_F(SortTest, NameForwardAndReversed) {
  fill({{"b", 0, 0, 0, 0}, {"B", 0, 0, 0, 0}, {"a", 0, 0, 0, 0}, {"_x", 0, 0, 0, 0}});
  EXPECT_EQ(sorted(sort_name, false), (names{"B", "_x", "a", "b"}));
  EXPECT_EQ(sorted(sort_name, true), (names{"b", "a", "_x", "B"}));
}

TEST_F(SortTest, ExtensionWithoutExtensionFirst) {
  fill({{"b", 0, 0, 0, 0}, {"a.c", 0, 0, 0, 0}, {"a.b", 0, 0, 0, 0}, {"c", 0, 0, 0, 0},
        {"x.txt", 0, 0, 0, 0}, {"a.txt", 0, 0, 0, 0}, {"archive.tar.gz", 0, 0, 0, 0},
        {".profile", 0, 0, 0, 0}, {"notes.", 0, 0, 0, 0}});
  // The extension starts at the last dot: archive.tar.gz counts as gz and so precedes .profile,
  // whereas tar.gz would follow it. A leading dot counts too, which puts .profile between gz and
  // txt. Equal extensions fall back to the name, as a.txt before x.txt.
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
  // Reversing turns the tie-break round as well: a and b share stamp 100 and now come out as b, a.
  EXPECT_EQ(sorted(sort_time, true), (names{"old", "pre1970", "b", "a", "new"}));
  // The ctime values are 7, 6, 5, 4 and 3 in this order, unlike the order by mtime, so a sort that
  // used the wrong stamp would show.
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
  // Digit runs compare as numbers, so 2 comes before 10; plain byte order would give file1,
  // file10, file2.
  EXPECT_EQ(sorted(sort_version, false), (names{"file", "file1", "file2", "file10"}));
  EXPECT_EQ(sorted(sort_version, true), (names{"file10", "file2", "file1", "file"}));
}

// Name sets for the byte-order sort: random bytes, long shared beginnings
// that end around the 8-byte steps of the keys, the extreme bytes, empty
// and repeated names.
std::vector<std::string> name_set(unsigned seed) {
  // The standard fixes this generator's output, and pick takes a plain remainder of it, so a seed
  // reported by a failing test gives the same names again.
  std::mt19937 random(seed);
  auto pick = [&](unsigned n) { return static_cast<unsigned>(random() % n); };
  std::vector<std::string> stems = {"", "a", "report-0", "report-00", "report-0012",
                                    std::string(7, 'x'), std::string(8, 'x'),
                                    std::string(9, 'x'), std::string(16, 'x'),
                                    std::string(23, '\xff'), "\x80\x80", "\x01"};
  const unsigned count = 1 + pick(3000);
  std::vector<std::string> names;
  for (unsigned i = 0; i < count; ++i) {
    std::string name = stems[pick(static_cast<unsigned>(stems.size()))];
    const unsigned tail = pick(12);
    for (unsigned j = 0; j < tail; ++j) {
      switch (pick(4)) {
        // Adding 1 keeps the byte in 1 to 255. A NUL would end the name early for strcmp while
        // name_length still counted the bytes after it.
        case 0: name += static_cast<char>(1 + pick(255)); break;     // any byte but NUL
        case 1: name += static_cast<char>(pick(2) ? 0x01 : 0xff); break;  // the extremes
        default: name += static_cast<char>('0' + pick(3)); break;   // few, so ties abound
      }
    }
    names.push_back(name);
    if (pick(20) == 0) names.push_back(name);  // the same name twice, as operands may be
  }
  return names;
}

// Entries named after names; each entry's name is the text of names at its
// first place, which tells the places apart after sorting.
std::vector<file_entry> entries_named(const std::vector<std::string> &names) {
  std::vector<file_entry> entries(names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    std::memset(&entries[i], 0, sizeof entries[i]);
    entries[i].name = const_cast<char *>(names[i].c_str());
    entries[i].name_length = static_cast<uint32_t>(names[i].size());
  }
  return entries;
}

// The first places of the entries, in their present order.
std::vector<size_t> places_of(const std::vector<file_entry> &entries,
                              const std::vector<std::string> &names) {
  std::vector<size_t> places;
  // Compares pointers, not text, which is how two equal names are told apart. It needs the very
  // vector the entries were made from; a copy has other addresses and would match nothing.
  for (const file_entry &e : entries)
    for (size_t i = 0; i < names.size(); ++i)
      if (e.name == names[i].c_str()) places.push_back(i);
  return places;
}

int strcmp_forward(const void *a, const void *b) {
  return strcmp(static_cast<const file_entry *>(a)->name, static_cast<const file_entry *>(b)->name);
}
// Swaps the arguments instead of negating the result, so equal names still compare as 0.
int strcmp_reversed(const void *a, const void *b) { return strcmp_forward(b, a); }

std::vector<std::string> names_of(const std::vector<file_entry> &entries) {
  std::vector<std::string> result;
  for (const file_entry &e : entries) result.push_back(e.name);
  return result;
}

TEST(ByteSortTest, SameOrderAsQsortWithStrcmp) {
  for (unsigned seed = 1; seed <= 60; ++seed) {
    const std::vector<std::string> names = name_set(seed);
    for (bool reverse : {false, true}) {
      std::vector<file_entry> fast = entries_named(names);
      std::vector<file_entry> reference = fast;
      sort_entries_by_bytes(fast.data(), fast.size(), reverse);
      qsort(reference.data(), reference.size(), sizeof(file_entry),
            reverse ? strcmp_reversed : strcmp_forward);
      // Compares texts and not places, because qsort leaves the order of equal elements
      // unspecified.
      ASSERT_EQ(names_of(fast), names_of(reference)) << "seed " << seed << " reverse " << reverse;
    }
  }
}

TEST(ByteSortTest, EqualNamesKeepOneFixedOrder) {
  const std::vector<std::string> names = {"b", "a", "b", "a", "b"};
  std::vector<file_entry> entries = entries_named(names);
  sort_entries_by_bytes(entries.data(), entries.size(), false);
  // The a entries stand at places 1 and 3 and the b entries at 0, 2 and 4, so each group keeps its
  // rising places.
  EXPECT_EQ(places_of(entries, names), (std::vector<size_t>{1, 3, 0, 2, 4}));
  entries = entries_named(names);
  // Reversed, the names run backwards but equal names stay in table order,
  // as a stable sort with the swapped comparison leaves them.
  sort_entries_by_bytes(entries.data(), entries.size(), true);
  EXPECT_EQ(places_of(entries, names), (std::vector<size_t>{0, 2, 4, 1, 3}));
}

// The name sort in byte order has one result, names in byte order and
// equal names in table order, whichever way it takes and however many
// threads share the work: on one thread, keys built in table order or
// straight into buckets, re-keyed in sorted or in table order; on the pool
// from its usual size or forced onto it from two names on; forward and
// reversed. On one thread with buckets, the buckets are sized by the
// table's tally of first bytes when it matches the names, and counted
// afresh when it does not (a tally with the right total but one name moved
// to another byte, as a table changed after it was kept could leave it).
TEST(ByteSortTest, SameOrderWhateverTheThreads) {
  saved_value<thread_pool_record> saved_pool{thread_pool};
  saved_value<name_sort_sizes_record> saved_sizes{name_sort_sizes};
  saved_value<first_byte_tally_record> saved_tally{first_byte_tally};
  const name_sort_sizes_record usual;
  std::vector<std::vector<std::string>> sets;
  for (unsigned seed = 1; seed <= 12; ++seed) sets.push_back(name_set(seed));
  std::vector<std::string> large;
  for (unsigned seed = 100; large.size() < usual.parallel + 5000; ++seed)
    for (const std::string &name : name_set(seed)) large.push_back(name);
  sets.push_back(large);
  // Longer than a directory entry's name can be, as operands may be: sorted
  // on one thread even where the pool is used.
  std::vector<std::string> long_names;
  for (const std::string &name : name_set(5)) long_names.push_back(std::string(300, 'p') + name);
  sets.push_back(long_names);
  constexpr size_t never = SIZE_MAX;
  enum tally_kind { no_tally, true_tally, moved_tally };
  struct {
    int threads;
    bool forced;
    size_t table_order, buckets;
    tally_kind tally;
  } settings[] = {{1, false, never, never, no_tally},  {1, false, 2, never, no_tally},
                  {1, false, never, 2, no_tally},      {1, false, 2, 2, no_tally},
                  {1, false, never, 2, true_tally},    {1, false, 2, 2, true_tally},
                  {1, false, 2, 2, moved_tally},       {4, false, never, never, no_tally},
                  {4, true, never, never, no_tally},   {16, false, 2, 2, no_tally},
                  {16, true, 2, 2, true_tally}};
  for (const std::vector<std::string> &names : sets) {
    std::map<const char *, size_t> place_of;
    for (size_t i = 0; i < names.size(); ++i) place_of[names[i].c_str()] = i;
    for (bool reverse : {false, true}) {
      std::vector<size_t> expected(names.size());
      for (size_t i = 0; i < names.size(); ++i) expected[i] = i;
      std::stable_sort(expected.begin(), expected.end(), [&](size_t a, size_t b) {
        const int order = strcmp(names[a].c_str(), names[b].c_str());
        return reverse ? order > 0 : order < 0;
      });
      for (const auto &setting : settings) {
        thread_pool.threads = setting.threads;
        thread_pool.forced = setting.forced;
        name_sort_sizes.table_order = setting.table_order;
        name_sort_sizes.buckets = setting.buckets;
        first_byte_tally = {};
        if (setting.tally != no_tally) {
          for (const std::string &name : names)
            ++first_byte_tally.names[static_cast<unsigned char>(name[0])];
          first_byte_tally.total = names.size();
        }
        if (setting.tally == moved_tally) {
          const unsigned char first = static_cast<unsigned char>(names[0][0]);
          --first_byte_tally.names[first];
          ++first_byte_tally.names[first ^ 1];
        }
        std::vector<file_entry> entries = entries_named(names);
        sort_entries_by_bytes(entries.data(), entries.size(), reverse);
        std::vector<size_t> places;
        for (const file_entry &e : entries) places.push_back(place_of.at(e.name));
        ASSERT_EQ(places, expected) << names.size() << " names, reverse " << reverse << ", "
                                    << setting.threads << " threads, forced " << setting.forced
                                    << ", table order from " << setting.table_order
                                    << ", buckets from " << setting.buckets << ", tally "
                                    << setting.tally;
      }
    }
  }
}

// The byte-order sort is used in C.UTF-8 on the strength of this test: there
// the C library's strcoll must order every pair as strcmp does, for single
// bytes, well-formed sequences of every length and malformed ones.
TEST(ByteSortTest, UnicodeCLocaleCollatesAsBytes) {
  saved_locale collation(LC_COLLATE);
  // A skip returns from the test here, and the saver still restores the collation.
  if (!collation.switch_to("C.UTF-8")) GTEST_SKIP() << "the C.UTF-8 locale is not installed";
  EXPECT_TRUE(collation_is_bytes());
  std::vector<std::string> texts;
  for (int byte = 1; byte < 256; ++byte) texts.push_back(std::string(1, static_cast<char>(byte)));
  // Besides valid characters, these hold an overlong form (c0 af), a surrogate (ed a0 80), a stray
  // continuation byte (80 c3) and sequences cut short (c3, e2 82).
  const char *sequences[] = {"\xc2\x80", "\xc3\xa9", "\xdf\xbf", "\xe0\xa0\x80", "\xe2\x82\xac",
                             "\xef\xbf\xbd", "\xef\xbf\xbf", "\xf0\x90\x80\x80", "\xf0\x9f\x98\x80",
                             "\xf4\x8f\xbf\xbf", "\xc0\xaf", "\xed\xa0\x80", "\xf8\x88\x80\x80",
                             "\x80\xc3", "\xc3", "\xe2\x82", "e\xcc\x81", "E", "e", "\xc3\x89"};
  for (const char *s : sequences) {
    texts.push_back(s);
    // Puts the sequence in mid-text, where a cut-off one such as c3 is followed by an ordinary
    // letter instead of the end.
    texts.push_back(std::string("a") + s + "b");
    texts.push_back(std::string(s) + "a");
  }
  int mismatches = 0;
  for (const std::string &a : texts)
    for (const std::string &b : texts) {
      const int bytes = strcmp(a.c_str(), b.c_str());
      const int collated = strcoll(a.c_str(), b.c_str());
      // Only the signs are compared, as the size of either result means nothing. Testing both
      // directions also catches a pair that one function calls equal and the other does not.
      if ((bytes < 0) != (collated < 0) || (bytes > 0) != (collated > 0)) {
        // Reports the first four mismatches and merely counts the rest, since a wrong locale could
        // fail on thousands of pairs.
        if (++mismatches < 5) ADD_FAILURE() << "strcoll and strcmp disagree on a pair";
      }
    }
  EXPECT_EQ(mismatches, 0);
}

TEST_F(SortTest, NameSortInByteLocalesMatchesStrcoll) {
  saved_locale collation(LC_COLLATE);
  for (const char *locale : {"C", "POSIX", "C.UTF-8"}) {
    // A failed switch leaves the previous locale in force, so going on would test that one again
    // under the wrong label.
    if (!collation.switch_to(locale)) continue;
    const std::vector<std::string> names = name_set(7);
    reset_file_table();
    // Uses add_named because the set may run to thousands of names, more than fill makes room for.
    for (const std::string &name : names) add_named(name.c_str());
    std::vector<const char *> texts;
    for (const std::string &name : names) texts.push_back(name.c_str());
    qsort(texts.data(), texts.size(), sizeof(const char *), [](const void *a, const void *b) {
      return strcoll(*static_cast<const char *const *>(a), *static_cast<const char *const *>(b));
    });
    std::vector<std::string> expected(texts.begin(), texts.end());
    EXPECT_EQ(sorted(sort_name, false), expected) << locale;
    // Turning the list round is enough for the reversed order: names that tie here have the same
    // text, so their order among themselves does not show.
    std::reverse(expected.begin(), expected.end());
    EXPECT_EQ(sorted(sort_name, true), expected) << locale;
  }
}

}  // namespace
