// Reading 32-bit numbers: ranges, reasons for refusal, suffix scaling and end positions.
#include "lib/xstrtol.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <string>

namespace {

constexpr const char block_letters[] = "eEgGkKmMpPtTyYzZ0";

// A value the routines must leave alone when they store nothing.
constexpr int32_t signed_marker = -77;
constexpr uint32_t unsigned_marker = 77;

}  // namespace

TEST(Xstrtol, SignedRangeAndRefusals) {
  struct {
    const char *text;
    number_status status;
    int32_t value;  // signed_marker when nothing may be stored
  } cases[] = {
      {"-5", number_ok, -5},
      {"  42", number_ok, 42},
      {"+7", number_ok, 7},
      {"2147483647", number_ok, INT32_MAX},
      {"-2147483648", number_ok, INT32_MIN},
      {"2147483648", number_overflow, signed_marker},
      {"-2147483649", number_overflow, signed_marker},
      {"99999999999999999999", number_overflow, signed_marker},
      {"", number_invalid, signed_marker},
      {"abc", number_invalid, signed_marker},
      {"-", number_invalid, signed_marker},
      {"010", number_ok, 8},
      {"0x10", number_ok, 16},
      {"80abc", number_ok, 80},  // no suffix letters: what follows is not looked at
  };
  for (const auto &c : cases) {
    int32_t value = signed_marker;
    EXPECT_EQ(xstrtol(c.text, nullptr, 0, &value, nullptr), c.status) << '"' << c.text << '"';
    EXPECT_EQ(value, c.value) << '"' << c.text << '"';
  }
}

TEST(Xstrtoul, UnsignedRangeAndMinusSign) {
  struct {
    const char *text;
    number_status status;
    uint32_t value;  // unsigned_marker when nothing may be stored
  } cases[] = {
      {"4294967295", number_ok, UINT32_MAX},
      {"4294967296", number_overflow, unsigned_marker},
      {"18446744073709551616", number_overflow, unsigned_marker},
      {"  -5", number_invalid, unsigned_marker},
      {"-0", number_invalid, unsigned_marker},
      {"\t\n12", number_ok, 12},
      {"", number_invalid, unsigned_marker},
      {"x", number_invalid, unsigned_marker},
      {"010", number_ok, 8},
      {"0x10", number_ok, 16},
  };
  for (const auto &c : cases) {
    uint32_t value = unsigned_marker;
    EXPECT_EQ(xstrtoul(c.text, nullptr, 0, &value, nullptr), c.status) << '"' << c.text << '"';
    EXPECT_EQ(value, c.value) << '"' << c.text << '"';
  }
}

TEST(Xstrtoul, SuffixScalingAndEndPosition) {
  struct {
    const char *text;
    number_status status;
    uint32_t value;     // unsigned_marker when nothing may be stored
    size_t end_offset;  // where the end position must point
  } cases[] = {
      {"4k", number_ok, 4096, 2},
      {"4K", number_ok, 4096, 2},
      {"4kB", number_ok, 4096, 3},
      {"4kD", number_ok, 4000, 3},
      {"4kX", number_ok, 4096, 2},  // the letter after the suffix is the caller's business
      {"1M", number_ok, 1048576, 2},
      {"1MD", number_ok, 1000000, 3},
      {"1G", number_ok, 1073741824, 2},
      {"3G", number_ok, 3221225472u, 2},
      {"1GD", number_ok, 1000000000, 3},
      {"4G", number_overflow, unsigned_marker, 1},
      {"4GD", number_ok, 4000000000u, 3},
      {"5GD", number_overflow, unsigned_marker, 1},
      {"1T", number_overflow, unsigned_marker, 1},
      {"1TD", number_overflow, unsigned_marker, 1},
      {"0E", number_ok, 0, 2},
      {"0Y", number_ok, 0, 2},
      {"0x10k", number_ok, 16384, 5},
      {"4x", number_bad_suffix, 4, 1},
      {"4b", number_bad_suffix, 4, 1},  // b is no accepted letter here
      {"4 k", number_bad_suffix, 4, 1},
      {"4", number_ok, 4, 1},
      {"abc", number_invalid, unsigned_marker, 0},
  };
  for (const auto &c : cases) {
    uint32_t value = unsigned_marker;
    char *end = nullptr;
    EXPECT_EQ(xstrtoul(c.text, &end, 0, &value, block_letters), c.status) << c.text;
    EXPECT_EQ(value, c.value) << c.text;
    EXPECT_EQ(end, c.text + c.end_offset) << c.text;
  }
}

// Letters outside the block-size set: the fixed multipliers, and B and D
// only counting as a second letter when '0' is accepted.
TEST(Xstrtol, FixedMultipliersAndSecondLetter) {
  struct {
    const char *text;
    const char *letters;
    number_status status;
    int32_t value;
    size_t end_offset;
  } cases[] = {
      {"3b", "bcwB", number_ok, 1536, 2},
      {"3B", "bcwB", number_ok, 3072, 2},
      {"3c", "bcwB", number_ok, 3, 2},
      {"3w", "bcwB", number_ok, 6, 2},
      {"-2k", "k", number_ok, -2048, 3},
      {"-2097152k", "k", number_ok, INT32_MIN, 9},
      {"2097152k", "k", number_overflow, signed_marker, 7},
      {"-2097153k", "k", number_overflow, signed_marker, 8},
      {"4194303b", "b", number_ok, 2147483136, 8},
      {"4194304b", "b", number_overflow, signed_marker, 7},
      {"4kD", "k", number_ok, 4096, 2},  // without '0' the D is not looked at
      {"4kD", "k0", number_ok, 4000, 3},
      {"2cD", "c0", number_ok, 2, 3},        // 'c' does no step, whatever the base
      {"2BD", "B0", number_ok, 2048, 3},     // 'B' is 1024 also with the base 1000
      {"2a", "a", number_bad_suffix, 2, 1},  // accepted but no multiplier
  };
  for (const auto &c : cases) {
    int32_t value = signed_marker;
    char *end = nullptr;
    EXPECT_EQ(xstrtol(c.text, &end, 0, &value, c.letters), c.status)
        << c.text << " with " << c.letters;
    EXPECT_EQ(value, c.value) << c.text << " with " << c.letters;
    EXPECT_EQ(end, c.text + c.end_offset) << c.text << " with " << c.letters;
  }
}

// Every scaling step is checked, not only the final product: a value whose
// full product wraps back into range must still overflow.
TEST(Xstrtoul, OverflowCheckedAtEveryStep) {
  uint32_t value = unsigned_marker;
  // 1 * 1024^4 wraps to 0 in 32 bits; 256 * 1024^3 wraps to 0 as well.
  EXPECT_EQ(xstrtoul("1T", nullptr, 0, &value, "T"), number_overflow);
  EXPECT_EQ(xstrtoul("256G", nullptr, 0, &value, "G"), number_overflow);
  EXPECT_EQ(xstrtoul("4194304k", nullptr, 0, &value, "k"), number_overflow);
  EXPECT_EQ(value, unsigned_marker);
  EXPECT_EQ(xstrtoul("4194303k", nullptr, 0, &value, "k"), number_ok);
  EXPECT_EQ(value, 4294966272u);
}

TEST(Xstrtol, OtherBases) {
  int32_t value = 0;
  EXPECT_EQ(xstrtol("ff", nullptr, 16, &value, nullptr), number_ok);
  EXPECT_EQ(value, 255);
  EXPECT_EQ(xstrtol("z", nullptr, 36, &value, nullptr), number_ok);
  EXPECT_EQ(value, 35);
  EXPECT_EQ(xstrtol("010", nullptr, 10, &value, nullptr), number_ok);
  EXPECT_EQ(value, 10);
  uint32_t unsigned_value = 0;
  EXPECT_EQ(xstrtoul("777", nullptr, 8, &unsigned_value, nullptr), number_ok);
  EXPECT_EQ(unsigned_value, 511u);

  // Base 1 has no digits: nothing is read, and the end stays at the start.
  const char *text = "5k";
  char *end = nullptr;
  value = 7;
  EXPECT_EQ(xstrtol(text, &end, 1, &value, "k"), number_invalid);
  EXPECT_EQ(end, text);
  EXPECT_EQ(value, 7);
  EXPECT_EQ(xstrtoul(text, nullptr, 1, &unsigned_value, nullptr), number_invalid);
}

TEST(XstrtolDeathTest, BaseOutOfRangeFailsAssertion) {
  int32_t value = 0;
  uint32_t unsigned_value = 0;
  const std::string condition = "0 <= strtol_base && strtol_base <= 36";
  EXPECT_DEATH(xstrtol("1", nullptr, 37, &value, nullptr),
               "number_status xstrtol\\(.*" + condition);
  EXPECT_DEATH(xstrtol("1", nullptr, -1, &value, nullptr),
               "number_status xstrtol\\(.*" + condition);
  EXPECT_DEATH(xstrtoul("1", nullptr, 37, &unsigned_value, nullptr),
               "number_status xstrtoul\\(.*" + condition);
}

// The whole report of a bad base, in the form of a failed assertion of the C
// library (program, file, line, function, condition), and the abort that
// follows. The check is the same in release builds, which define NDEBUG.
// GCC writes "const char*" in function names, clang "const char *".
TEST(XstrtolDeathTest, BaseOutOfRangeReportsAndAborts) {
  int32_t value = 0;
  uint32_t unsigned_value = 0;
  const std::string tail =
      ": Assertion `0 <= strtol_base && strtol_base <= 36' failed\\.\n$";
  EXPECT_EXIT(xstrtol("1", nullptr, 37, &value, nullptr), testing::KilledBySignal(SIGABRT),
              "[^\n:]+: [^\n]*lib/xstrtol\\.cpp:[0-9]+: number_status xstrtol\\("
              "const char ?\\*, char ?\\*\\*, int, int32_t ?\\*, const char ?\\*\\)" + tail);
  EXPECT_EXIT(xstrtoul("1", nullptr, 99, &unsigned_value, nullptr),
              testing::KilledBySignal(SIGABRT),
              "[^\n:]+: [^\n]*lib/xstrtol\\.cpp:[0-9]+: number_status xstrtoul\\("
              "const char ?\\*, char ?\\*\\*, int, uint32_t ?\\*, const char ?\\*\\)" + tail);
}
