// The block-size setting: keywords, numbers with suffixes, the environment
// fallbacks and the fatal messages for bad option values.
#include "lib/block_size.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>

#include "lib/diagnose.h"
#include "tests/unit/saved_globals.h"

namespace {

// Starts every test with none of the variables set and puts them back afterwards.
class BlockSize : public ::testing::Test {
 protected:
  // The unit as the options decide it first: from VESK_BLOCK_SIZE, silently.
  static int32_t unit_from_environment() {
    // Zero stands for no unit decided yet. Given a missing or bad value, the quiet call then fills
    // in 1024, or 512 under POSIXLY_CORRECT; any other starting number would be kept instead.
    int32_t unit = 0;
    choose_block_size(getenv("VESK_BLOCK_SIZE"), false, &unit);
    return unit;
  }

 private:
  saved_environment environment_{"POSIXLY_CORRECT", "BLOCK_SIZE", "VESK_BLOCK_SIZE"};
  // The fatal messages start with command_name, so it is fixed here for the exact texts the death
  // tests expect.
  saved_value<const char *> command_name_{command_name, "vesk"};
};

using BlockSizeDeathTest = BlockSize;

// No case yields this number, so a parse that fails but still stores something shows up as a
// changed unit.
constexpr int32_t untouched = 777;

}  // namespace

TEST_F(BlockSize, FallbackFollowsPosixlyCorrect) {
  EXPECT_EQ(fallback_block_size(), 1024);
  EXPECT_EQ(unit_from_environment(), 1024);
  // An empty value is enough: what counts is that the variable is set, not its text.
  setenv("POSIXLY_CORRECT", "", 1);
  EXPECT_EQ(fallback_block_size(), 512);
  EXPECT_EQ(unit_from_environment(), 512);
}

// Negative results are the human-readable modes, with the base as magnitude: -1024 or -1000.
// Prefixes choose the radix, so 010 is 8 and 0x10 is 16. A trailing D makes the suffix decimal:
// 1GD is 1000 cubed, 1G is 1024 cubed. 2G is 2147483648, one above INT32_MAX, hence an overflow.
// Plain 0 parses as number_ok here; choose_block_size is what turns it down.
TEST_F(BlockSize, ParsedValuesAndStatuses) {
  struct {
    const char *text;
    number_status status;
    int32_t value;  // untouched when nothing may be stored
  } cases[] = {
      {"human-readable", number_ok, -1024},
      {"human", number_ok, -1024},
      {"h", number_ok, -1024},
      {"si", number_ok, -1000},
      {"s", number_ok, -1000},
      {"SI", number_invalid, untouched},
      {"1K", number_ok, 1024},
      {"1k", number_ok, 1024},
      {"1kB", number_ok, 1024},
      {"1kD", number_ok, 1000},
      {"4k", number_ok, 4096},
      {"010", number_ok, 8},
      {"0x10", number_ok, 16},
      {"1G", number_ok, 1073741824},
      {"1GD", number_ok, 1000000000},
      {"2147483647", number_ok, INT32_MAX},
      {"0", number_ok, 0},
      {"12x", number_bad_suffix, untouched},
      {"1kBx", number_bad_suffix, untouched},
      {"1k ", number_bad_suffix, untouched},
      {"512b", number_bad_suffix, untouched},
      {"2G", number_overflow, untouched},
      {"2147483648", number_overflow, untouched},
      {"4G", number_overflow, untouched},
      {"1T", number_overflow, untouched},
      {"-1", number_invalid, untouched},
      {"", number_invalid, untouched},
      {"junk", number_invalid, untouched},
  };
  for (const auto &c : cases) {
    int32_t unit = untouched;
    EXPECT_EQ(parse_block_size(c.text, &unit), c.status) << '"' << c.text << '"';
    EXPECT_EQ(unit, c.value) << '"' << c.text << '"';
  }
}

// A null first argument sends choose_block_size to BLOCK_SIZE, so null with 4k gives 4096. An
// empty VESK_BLOCK_SIZE still counts as set and hides 8k, giving 1024.
TEST_F(BlockSize, EnvironmentVariables) {
  struct {
    const char *vesk_block_size, *block_size;  // null for unset
    bool posixly_correct;
    int32_t unit;
  } cases[] = {
      {nullptr, "4k", false, 4096},
      {nullptr, "si", false, -1000},
      {nullptr, "junk", false, 1024},
      {nullptr, "0", true, 512},
      {"2k", "8k", false, 2048},
      {"junk", "8k", false, 1024},  // BLOCK_SIZE only counts when VESK_BLOCK_SIZE is unset
      {"0", "8k", false, 1024},
      {"", "8k", false, 1024},
      {"12x", nullptr, true, 512},
      {"4G", nullptr, false, 1024},
      {"human", nullptr, true, -1024},
  };
  for (const auto &c : cases) {
    for (const auto &[name, value] :
         {std::pair{"VESK_BLOCK_SIZE", c.vesk_block_size}, std::pair{"BLOCK_SIZE", c.block_size},
          std::pair{"POSIXLY_CORRECT", c.posixly_correct ? "" : nullptr}}) {
      // Settings outlive an iteration, so variables a case leaves null must be removed, or the
      // previous case's values would leak into it.
      if (value)
        setenv(name, value, 1);
      else
        unsetenv(name);
    }
    // Bad values from the environment must stay silent, unlike bad option values, so stderr is
    // captured around each call.
    testing::internal::CaptureStderr();
    EXPECT_EQ(unit_from_environment(), c.unit)
        << (c.vesk_block_size ? c.vesk_block_size : "(unset)") << " / "
        << (c.block_size ? c.block_size : "(unset)");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  }
}

TEST_F(BlockSize, OptionValueReplacesEarlierUnit) {
  int32_t unit = 512;
  // The unit is already nonzero here, yet a valid value overrides it; only a bad one leaves it
  // alone.
  choose_block_size("1kD", true, &unit);
  EXPECT_EQ(unit, 1000);
  choose_block_size("human", true, &unit);
  EXPECT_EQ(unit, -1024);
  // Off, a bad value keeps a unit decided before.
  choose_block_size("junk", false, &unit);
  EXPECT_EQ(unit, -1024);
}

TEST_F(BlockSizeDeathTest, BadOptionValuesEndWithStatus2) {
  struct {
    const char *text, *message;
  } cases[] = {
      {"0", "vesk: invalid block size `0'\n"},
      {"-1", "vesk: invalid block size `-1'\n"},
      {"", "vesk: invalid block size `'\n"},
      {"12x", "vesk: invalid character following block size `12x'\n"},
      {"1kBx", "vesk: invalid character following block size `1kBx'\n"},
      {"2G", "vesk: block size `2G' too large\n"},
      {"4G", "vesk: block size `4G' too large\n"},
  };
  for (const auto &c : cases) {
    int32_t unit = 1024;
    // The exit happens in a child process, so the loop goes on. The pattern may match anywhere in
    // stderr, so the anchors make the message its entire output.
    EXPECT_EXIT(choose_block_size(c.text, true, &unit), testing::ExitedWithCode(2),
                std::string("^") + c.message + "$")
        << c.text;
  }
}

TEST_F(BlockSizeDeathTest, ZeroIsInvalidEvenFromAnEmptyUnit) {
  // The unit still at its initial 0 when the option is bad: reported all the same.
  int32_t unit = 0;
  EXPECT_EXIT(choose_block_size("x", true, &unit), testing::ExitedWithCode(2),
              "^vesk: invalid block size `x'\n$");
}
