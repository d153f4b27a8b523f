// Printable characters and display widths in single-byte and UTF-8 locales.
#include "lib/printable.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "tests/unit/saved_globals.h"

namespace {

// Runs a test in the C.UTF-8 locale and puts the earlier locale back afterwards.
class PrintableUtf8 : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!locale_.switch_to("C.UTF-8")) GTEST_SKIP() << "no C.UTF-8 locale";
  }

 private:
  saved_locale locale_{LC_ALL};
};

std::string hidden(std::string text) {
  hide_unprintable(text.data(), text.size());
  return text;
}

}  // namespace

TEST(PrintableC, BytesOneByOne) {
  ASSERT_STREQ(setlocale(LC_ALL, nullptr), "C");
  EXPECT_FALSE(multibyte_locale());
  EXPECT_EQ(printable_char_length("\xc3\xa9", 2), 0u);
  EXPECT_EQ(printable_char_length("a", 1), 0u);
  EXPECT_EQ(hidden("a\tb\xc3\xa9\x7f~ "), "a?b???~ ");
  EXPECT_EQ(hidden(std::string("x\0y", 3)), "x?y");
  EXPECT_EQ(display_columns("\xe4\xb8\xad\t", 4), 4u);
  EXPECT_EQ(display_columns("", 0), 0u);
}

TEST_F(PrintableUtf8, CharacterLength) {
  EXPECT_TRUE(multibyte_locale());
  struct {
    std::string text;
    size_t remaining, expected;
  } cases[] = {
      {"a", 1, 1},
      {"\xc3\xa9", 2, 2},            // e acute
      {"\xc3\xa9", 1, 0},            // cut short by the remaining count
      {"\xe4\xb8\xad", 3, 3},        // a CJK ideograph
      {"\xcc\x81", 2, 2},            // a combining acute accent
      {"\xc2\x85", 2, 0},            // a C1 control: valid but not printable
      {"\xff", 1, 0},                // never valid in UTF-8
      {"\xc3" "a", 2, 0},            // a lead byte without its continuation
      {"\t", 1, 0},
      {std::string("\0", 1), 1, 0},
      {"", 0, 0},
  };
  for (const auto &c : cases)
    EXPECT_EQ(printable_char_length(c.text.data(), c.remaining), c.expected) << c.text;
}

TEST_F(PrintableUtf8, HideKeepsPrintableCharacters) {
  struct {
    std::string text, expected;
  } cases[] = {
      {"caf\xc3\xa9", "caf\xc3\xa9"},
      {"\xc3\xa9\xff\tb\xe4\xb8\xad", "\xc3\xa9??b\xe4\xb8\xad"},
      {"end\xe4\xb8", "end??"},              // incomplete at the end
      {"\xc2\x85x", "??x"},                  // non-printable character, byte by byte
      {"e\xcc\x81\x1b[0m", "e\xcc\x81?[0m"},
  };
  for (const auto &c : cases) EXPECT_EQ(hidden(c.text), c.expected) << c.text;
}

TEST_F(PrintableUtf8, ColumnsByCharacterWidth) {
  struct {
    std::string text;
    size_t expected;
  } cases[] = {
      {"abc", 3},
      {"caf\xc3\xa9", 4},
      {"\xe4\xb8\xad\xe6\x96\x87", 4},  // two wide ideographs
      {"e\xcc\x81", 1},                 // combining mark takes no column
      {"\xff" "a", 2},                  // invalid byte counts one
      {"\xe4\xb8", 2},                  // incomplete sequence, one per byte
      {"\xc2\x85", 2},                  // non-printable character, one per byte
      {"a\tb", 3},
  };
  for (const auto &c : cases)
    EXPECT_EQ(display_columns(c.text.data(), c.text.size()), c.expected) << c.text;
}
