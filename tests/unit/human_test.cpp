// Amounts as text: block units, human-readable powers, both roundings, the floating path.
#include "lib/human.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct amount_case {
  uint64_t amount;
  const char *text;
};

// Formats every amount with the same units and rounding; the buffer is
// filled with junk first so that a missing terminator shows.
void check_amounts(int32_t from, int32_t to, rounding_mode rounding,
                   std::initializer_list<amount_case> cases) {
  for (const auto &c : cases) {
    char buffer[amount_buffer_size];
    std::memset(buffer, '#', sizeof buffer);
    const char *text = format_amount_rounded(c.amount, buffer, from, to, rounding);
    ASSERT_GE(text, buffer);
    ASSERT_LT(text, buffer + sizeof buffer);
    ASSERT_NE(std::memchr(text, '\0', static_cast<size_t>(buffer + sizeof buffer - text)), nullptr);
    EXPECT_STREQ(text, c.text) << c.amount << " from " << from << " to " << to
                               << (rounding == upward ? " upward" : " nearest");
  }
}

}  // namespace

TEST(FormatAmount, HumanBase1024Nearest) {
  check_amounts(1, -1024, nearest_even,
                {
                    {0, "0"},
                    {1, "1"},
                    {1023, "1023"},
                    {1024, "1.0k"},
                    {1536, "1.5k"},
                    {1075, "1.0k"},   // 1.0498: below half of a tenth
                    {1076, "1.1k"},   // 1.0508
                    {10188, "9.9k"},  // 9.949
                    {10189, "10k"},   // 9.950: tenths round up and carry
                    {10240, "10k"},
                    {10752, "10k"},  // 10.5, tie to even
                    {10753, "11k"},  // just above the tie
                    {11776, "12k"},  // 11.5, tie to even
                    {1047552, "1023k"},
                    {1048063, "1023k"},  // 1023.4995k
                    {1048064, "1.0M"},   // 1023.5k rounds to 1024k
                    {1048576, "1.0M"},
                    {1572864, "1.5M"},
                    {UINT64_C(1) << 40, "1.0T"},
                    {UINT64_C(1) << 60, "1.0E"},
                    {UINT64_MAX, "16E"},
                });
}

TEST(FormatAmount, TenthTiesGoToEven) {
  // 1.25k and 1.35k lie exactly halfway between two tenths.
  check_amounts(1, -1024, nearest_even, {{1280, "1.2k"}, {1382, "1.3k"}, {1383, "1.4k"}});
  check_amounts(1, -1000, nearest_even, {{1250, "1.2k"}, {1350, "1.4k"}, {1251, "1.3k"}});
}

TEST(FormatAmount, HumanBase1000Nearest) {
  check_amounts(1, -1000, nearest_even,
                {
                    {999, "999"},
                    {1000, "1.0k"},
                    {1050, "1.0k"},
                    {1150, "1.2k"},
                    {99999, "100k"},
                    {999499, "999k"},
                    {999500, "1.0M"},
                    {999999, "1.0M"},
                    {1000000, "1.0M"},
                    {UINT64_C(1000000000000000000), "1.0E"},
                    {UINT64_MAX, "18E"},
                });
}

TEST(FormatAmount, HumanUpward) {
  check_amounts(1, -1024, upward,
                {
                    {1023, "1023"},
                    {1024, "1.0k"},
                    {1025, "1.1k"},
                    {10240, "10k"},
                    {10241, "11k"},
                    {1047553, "1.0M"},  // 1023.001k rounds up to 1024k
                });
  check_amounts(1, -1000, upward, {{1001, "1.1k"}, {9901, "10k"}, {999001, "1.0M"}});
}

TEST(FormatAmount, BlocksOf512) {
  check_amounts(512, 1024, upward, {{0, "0"}, {1, "1"}, {2, "1"}, {3, "2"}});
  check_amounts(512, 256, upward, {{1, "2"}, {0, "0"}});
  check_amounts(512, 512, upward, {{7, "7"}});
  check_amounts(512, 4096, upward, {{1, "1"}, {8, "1"}, {9, "2"}});
  check_amounts(512, 4096, nearest_even, {{3, "0"}, {4, "0"}, {5, "1"}, {12, "2"}, {20, "2"}});
  check_amounts(512, -1024, upward,
                {
                    {0, "0"},
                    {1, "512"},
                    {2, "1.0k"},
                    {3, "1.5k"},
                    {2047, "1.0M"},
                    {20480, "10M"},
                    {20481, "11M"},
                });
}

TEST(FormatAmount, UnitsThatAreNoMultiples) {
  check_amounts(512, 1000, upward, {{0, "0"}, {1, "1"}, {3, "2"}, {1000, "512"}});
  check_amounts(512, 1000, nearest_even, {{1, "1"}, {3, "2"}, {2, "1"}});
  check_amounts(1000, 512, upward, {{1, "2"}, {512, "1000"}});
}

TEST(FormatAmount, PlainNumbers) {
  check_amounts(1, 1, nearest_even,
                {
                    {0, "0"},
                    {7, "7"},
                    {1234567890, "1234567890"},
                    {UINT64_MAX, "18446744073709551615"},
                });
  char buffer[amount_buffer_size];
  EXPECT_STREQ(format_amount(42, buffer, 1, 1), "42");
  EXPECT_STREQ(format_amount(11776, buffer, 1, -1024), "12k");
}

TEST(FormatAmount, ProductBeyond64Bits) {
  // 2^64 - 1 blocks of 512 bytes does not fit 64 bits: the floating path.
  check_amounts(512, 1, upward, {{UINT64_MAX, "9444732965739290427392"}});
  check_amounts(512, 1, nearest_even, {{UINT64_C(1) << 60, "590295810358705651712"}});
  check_amounts(1024, -1024, nearest_even,
                {{UINT64_C(1) << 60, "1.0Z"}, {UINT64_C(3) << 58, "768E"}});
  check_amounts(2, -1000, upward, {{UINT64_MAX, "37E"}});
  // Y is the largest power: 2^90 bytes stay 1024Y.
  check_amounts(1 << 30, -1024, nearest_even, {{UINT64_C(1) << 60, "1024Y"}});
}

namespace {

using wide = unsigned __int128;

// numerator / denominator rounded to a whole number in the given mode.
wide round_ratio(wide numerator, wide denominator, rounding_mode rounding) {
  const wide quotient = numerator / denominator, rest = numerator % denominator;
  if (rounding == upward) return quotient + (rest != 0);
  if (2 * rest > denominator) return quotient + 1;
  if (2 * rest == denominator) return quotient + (quotient % 2);
  return quotient;
}

// What human-readable output must be, worked out with wide exact fractions:
// the largest power that leaves a whole part of at least 1 (8 at most), one
// decimal below 10, and 1.0 of the next power when rounding reaches the base.
std::string expected_human(uint64_t amount, uint64_t from, uint64_t base, rounding_mode rounding) {
  constexpr const char letters[] = "kMGTPEZY";
  const wide bytes = wide{amount} * from;
  int power = 0;
  wide scale = 1;
  while (bytes / scale >= base && power < 8) {
    scale *= base;
    ++power;
  }
  if (power == 0) return std::to_string(static_cast<uint64_t>(bytes));
  if (bytes / scale < 10) {
    const wide tenths = round_ratio(bytes * 10, scale, rounding);
    if (tenths < 100)
      return std::to_string(static_cast<uint64_t>(tenths / 10)) + "." +
             std::to_string(static_cast<uint64_t>(tenths % 10)) + letters[power - 1];
  }
  const wide whole = round_ratio(bytes, scale, rounding);
  if (whole == base && power < 8) return std::string("1.0") + letters[power];
  return std::to_string(static_cast<uint64_t>(whole)) + letters[power - 1];
}

// Amounts around every power of both bases and near the halves of their
// digits, where the remainder classes decide, plus a spread of others.
std::vector<uint64_t> probe_amounts() {
  std::vector<uint64_t> amounts;
  for (uint64_t base : {1000, 1024})
    for (wide power = base; power <= UINT64_MAX; power *= base)
      for (uint64_t digit : {1, 2, 9, 10, 11, 99, 100, 999, 1000, 1023})
        for (int64_t offset = -3; offset <= 3; ++offset) {
          const wide centre = power * digit + power / 20 * (offset & 1);
          const wide probe = centre + static_cast<wide>(offset);
          if (probe <= UINT64_MAX) amounts.push_back(static_cast<uint64_t>(probe));
        }
  uint64_t state = 88172645463325252u;
  for (int i = 0; i < 5000; ++i) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    amounts.push_back(state >> (i % 64));
  }
  return amounts;
}

}  // namespace

TEST(FormatAmount, HumanMatchesExactFractions) {
  const std::vector<uint64_t> amounts = probe_amounts();
  for (int32_t from : {1, 512})
    for (int32_t to : {-1024, -1000})
      for (rounding_mode rounding : {nearest_even, upward})
        for (uint64_t amount : amounts) {
          if (from == 512 && amount > UINT64_MAX / 512) continue;  // the floating path
          char buffer[amount_buffer_size];
          ASSERT_EQ(format_amount_rounded(amount, buffer, from, to, rounding),
                    expected_human(amount, static_cast<uint64_t>(from), static_cast<uint64_t>(-to),
                                   rounding))
              << amount << " from " << from << " to " << to
              << (rounding == upward ? " upward" : " nearest");
        }
}

TEST(FormatAmount, BlockUnitsMatchExactFractions) {
  const std::vector<uint64_t> amounts = probe_amounts();
  // Units that are multiples of each other only: the others are inexact.
  for (int32_t to : {128, 512, 1024, 4096, 1 << 30})
    for (rounding_mode rounding : {nearest_even, upward})
      for (uint64_t amount : amounts) {
        if (to < 512 && amount > UINT64_MAX / (512 / to)) continue;  // the floating path
        char buffer[amount_buffer_size];
        ASSERT_EQ(format_amount_rounded(amount, buffer, 512, to, rounding),
                  std::to_string(static_cast<uint64_t>(
                      round_ratio(wide{amount} * 512, static_cast<wide>(to), rounding))))
            << amount << " to " << to << (rounding == upward ? " upward" : " nearest");
      }
}
