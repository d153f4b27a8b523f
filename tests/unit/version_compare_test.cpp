// Version-aware name comparison: digit runs by value, leading zeros as fractions.
#include "lib/version_compare.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Only the direction of a result matters to most checks here, and its size varies: a byte
// difference can be 254, which becomes 1.
int sign(int value) { return (value > 0) - (value < 0); }

// qsort passes pointers to the array elements, which are themselves string pointers, so each
// argument is dereferenced once to reach the text.
int compare_names(const void *a, const void *b) {
  return compare_versions(*static_cast<const char *const *>(a),
                          *static_cast<const char *const *>(b));
}

// In the order the comparison must put them.
const std::vector<const char *> sorted_names = {"file",  "file.9", "file.10", "file001",
                                                "file00", "file01", "file0",   "file1",
                                                "file2", "file9",  "file10",  "fileA"};

}  // namespace

// Runs starting with zero compare like decimals: "010" sorts before "09" as .010 is below .09, and
// "09" sorts before a bare "0".
TEST(CompareVersions, SignOfPairs) {
  struct {
    const char *first, *second;
    int expected;
  } cases[] = {
      {"a9", "a10", -1},   {"file2", "file10", -1}, {"1.2", "1.10", -1},  {"9", "10", -1},
      {"2a", "10b", -1},   {"abc", "abd", -1},      {"a", "A", +1},       {"", "a", -1},
      {"a", "a", 0},       {"000", "00", -1},       {"01", "001", +1},    {"010", "09", -1},
      {"09", "0", -1},     {"x01", "x1", -1},       {"0123", "0129", -1}, {"01234", "0129", +1},
      {"", "", 0},         {"a10b", "a10b", 0},     {"a\xff", "a1", +1},  {"10", "9", +1},
      {"a1b2", "a1b10", -1},
  };
  for (const auto &c : cases) {
    // Separate copies, so that the same-object shortcut is not what answers.
    const std::string first = c.first, second = c.second;
    EXPECT_EQ(sign(compare_versions(first.c_str(), second.c_str())), c.expected)
        << '"' << c.first << "\" vs \"" << c.second << '"';
  }
}

TEST(CompareVersions, ByteDifferenceIsUnsigned) {
  // Bytes count as 0 to 255: 255 - 1 = 254, where signed chars would give -1 - 1 = -2.
  EXPECT_EQ(compare_versions("a\xff", "a\x01"), 254);
  EXPECT_EQ(compare_versions("b", "a"), 1);
  const char *name = "same";
  EXPECT_EQ(compare_versions(name, name), 0);
}

TEST(CompareVersions, QsortGivesVersionOrder) {
  // Several starting orders, so that the result cannot come from the input.
  std::vector<const char *> reversed(sorted_names.rbegin(), sorted_names.rend());
  std::vector<const char *> shuffled;
  // Stepping by 5 visits each of the 12 names once (3, 8, 1, 6, ...) because 5 and 12 share no
  // factor; a list length divisible by 5 would repeat some names and drop others.
  for (size_t i = 0; i < sorted_names.size(); ++i)
    shuffled.push_back(sorted_names[(i * 5 + 3) % sorted_names.size()]);
  // Taken by value because the list's elements are const and qsort reorders in place.
  for (auto names : {reversed, shuffled}) {
    qsort(names.data(), names.size(), sizeof names[0], compare_names);
    for (size_t i = 0; i < names.size(); ++i) EXPECT_STREQ(names[i], sorted_names[i]) << i;
  }
}

TEST(CompareVersions, AntisymmetricAndConsistentWithOrder) {
  for (size_t i = 0; i < sorted_names.size(); ++i)
    for (size_t j = 0; j < sorted_names.size(); ++j) {
      const std::string a = sorted_names[i], b = sorted_names[j];
      const int forward = sign(compare_versions(a.c_str(), b.c_str()));
      const int backward = sign(compare_versions(b.c_str(), a.c_str()));
      EXPECT_EQ(forward, -backward) << a << " vs " << b;
      // The indices give the expected sign: i = 2, j = 5 yields 0 - 1 = -1, and equal indices
      // yield 0.
      EXPECT_EQ(forward, (i > j) - (i < j)) << a << " vs " << b;
    }
}
