// The color configuration: decoding one value of the escape language, and
// reading VESK_COLORS into the table and suffix rules, with the diagnostics
// and the fall-back to no colors when the variable cannot be parsed.
#include "src/output/colors.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "lib/diagnose.h"
#include "src/base/settings.h"
#include "tests/unit/saved_globals.h"

namespace {

std::string bytes_of(const color_value &value) {
  return value.bytes ? std::string(value.bytes, static_cast<size_t>(value.length)) : "<none>";
}

struct decode_case {
  const char *input;
  // When true, an unescaped = ends the value just as a colon does: "a=b" gives "a" and leaves
  // "=b". When false, = is an ordinary byte.
  bool stop_at_equals;
  int result;             // bytes written, or -1
  std::string expected;   // decoded bytes (when result >= 0)
  const char *rest;       // where the input cursor is left (when result >= 0)
};

// Numeric escapes keep the low eight bits: \777 is 511, stored as 255, and \x141 is 321, stored as
// 65, the letter A. Digits stop at the first character outside the base, so \08 gives a zero byte
// and then 8. In these rows a caret keeps the low five bits of the next character, so ^~ turns
// 0x7e into 0x1e, except for ^?, which gives 0x7f.
const decode_case decode_cases[] = {
    {"", false, 0, "", ""},
    {"01;34", false, 5, "01;34", ""},
    {"01:34", false, 2, "01", ":34"},
    {"\\e[1m", false, 4, "\x1b[1m", ""},
    {"\\033[1m", false, 4, "\x1b[1m", ""},
    {"\\x1b[1m", false, 4, "\x1b[1m", ""},
    {"\\X1B[1m", false, 4, "\x1b[1m", ""},
    {"^[[1m", false, 4, "\x1b[1m", ""},
    {"\\a\\b\\f\\n\\r\\t\\v\\?\\_", false, 9, "\a\b\f\n\r\t\v\x7f ", ""},
    {"\\q\\\\", false, 2, "q\\", ""},
    {"\\08", false, 2, std::string("\0" "8", 2), ""},
    {"\\777", false, 1, "\xff", ""},
    {"\\x141", false, 1, "A", ""},
    {"\\xg", false, 2, std::string("\0g", 2), ""},
    {"^?", false, 1, "\x7f", ""},
    {"^a^@^~", false, 3, std::string("\x01\x00\x1e", 3), ""},
    {"a\\:b:c", false, 3, "a:b", ":c"},
    {"a=b", false, 3, "a=b", ""},
    {"a=b", true, 1, "a", "=b"},
    {"a\\=b=c", true, 3, "a=b", "=c"},
    {"^1", false, -1, "", ""},
    {"^", false, -1, "", ""},
    {"ab\\", false, -1, "", ""},
};

TEST(DecodeColorText, Table) {
  for (const decode_case &c : decode_cases) {
    SCOPED_TRACE(c.input);
    char storage[64];
    char *output = storage;
    const char *input = c.input;
    const int result = decode_color_text(&output, &input, c.stop_at_equals);
    ASSERT_EQ(result, c.result);
    // After a failure neither the output nor the cursor is checked, so the rows with -1 hold empty
    // strings there.
    if (result < 0) continue;
    EXPECT_EQ(std::string(storage, static_cast<size_t>(result)), c.expected);
    EXPECT_EQ(output, storage + result);
    EXPECT_STREQ(input, c.rest);
  }
}

// Both cursors start at the same byte. Each escape here takes two to four characters and writes
// one, so after ten characters read only three are written, and the unread ":rest" is still whole.
TEST(DecodeColorText, InPlaceDecodingNeverOvertakesInput) {
  char text[] = "\\x41\\102^c:rest";
  char *output = text;
  const char *input = text;
  ASSERT_EQ(decode_color_text(&output, &input, false), 3);
  EXPECT_EQ(std::string(text, 3), "AB\x03");
  EXPECT_STREQ(input, ":rest");
}

// Each test starts from the table as it was and puts it back afterwards.
class ReadColorVariable : public ::testing::Test {
 protected:
  // Runs before the fixture's members are destroyed, while ext_colors still leads to the rules the
  // test added.
  void TearDown() override {
    unsetenv("VESK_COLORS");
    // The rules a test read are its own; the process keeps them until exit.
    while (ext_colors && ext_colors != saved_rules_.original()) {
      // Taken before the free, since the rule that holds it is gone afterwards.
      ext_color *next = ext_colors->next;
      free(ext_colors);
      ext_colors = next;
    }
  }

  // Reads the variable set to value; returns what went to standard error.
  std::string read(const char *value) {
    // The 1 lets a later value in the same test replace the earlier one.
    setenv("VESK_COLORS", value, 1);
    testing::internal::CaptureStderr();
    read_color_variable();
    return testing::internal::GetCapturedStderr();
  }

  // Every slot except the given one still holds its earlier value.
  void expect_others_unchanged(int changed) {
    // A changed of -1 matches no slot, so the whole table is compared. The comparison is by
    // content, not by pointer.
    for (int slot = 0; slot < color_slot_count; ++slot) {
      if (slot == changed) continue;
      SCOPED_TRACE(color_slot_keys[slot]);
      EXPECT_EQ(bytes_of(color_table[slot]), bytes_of(saved_table_.original()[slot]));
    }
  }

  // A failed parse must leave no trace of the entries before the bad one: after "di=1:LC=1" the di
  // slot holds its built-in value, and after "*.c=1:xx=1" no rule is left.
  void expect_built_in_without_colors() {
    EXPECT_FALSE(listing_settings.use_color);
    EXPECT_EQ(ext_colors, nullptr);
    EXPECT_FALSE(color_link_as_target);
    expect_others_unchanged(-1);
  }

  saved_value<color_value[color_slot_count]> saved_table_{color_table};
  saved_value<ext_color *> saved_rules_{ext_colors, nullptr};
  saved_value<bool> saved_as_target_{color_link_as_target, false};
  saved_value<bool> saved_use_color_{listing_settings.use_color, true};
  // The diagnostics begin with this name, so the expected texts can be fixed strings.
  saved_value<const char *> saved_command_{command_name, "vesk"};
};

// The expected values stand in the order of the color_slot values. Three slots have no value at
// all in the built-in table, slot_or among them.
TEST_F(ReadColorVariable, BuiltInTable) {
  const char *expected[color_slot_count] = {"\x1b[", "m",     "<none>", "0",     "0",
                                            "01;34", "01;36", "33",     "01;35", "01;33",
                                            "01;33", "<none>", "<none>", "01;32", "01;35"};
  for (int slot = 0; slot < color_slot_count; ++slot)
    EXPECT_EQ(bytes_of(color_table[slot]), expected[slot]) << color_slot_keys[slot];
}

TEST_F(ReadColorVariable, UnsetOrEmptyChangesNothing) {
  unsetenv("VESK_COLORS");
  testing::internal::CaptureStderr();
  read_color_variable();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // Set but empty must act like unset: no diagnostic, and colors stay on.
  EXPECT_EQ(read(""), "");
  EXPECT_TRUE(listing_settings.use_color);
  expect_others_unchanged(-1);
}

TEST_F(ReadColorVariable, OneKeyAndEmptyEntries) {
  for (const char *value : {"di=01;31", "::di=01;31", ":di=01;31:", "di=01;31::"}) {
    SCOPED_TRACE(value);
    // Puts di back to its built-in 01;34. Otherwise a value that failed to set it would still pass
    // on the 01;31 left by the pass before.
    saved_table_.restore();
    EXPECT_EQ(read(value), "");
    EXPECT_EQ(bytes_of(color_table[slot_di]), "01;31");
    expect_others_unchanged(slot_di);
    EXPECT_TRUE(listing_settings.use_color);
  }
}

// A key with nothing after its = gives length 0 with bytes that are not null. That differs from a
// key never mentioned, such as or here, whose bytes stay null.
TEST_F(ReadColorVariable, EmptyValuesAreValues) {
  EXPECT_EQ(read("ec=:mi=:di="), "");
  for (color_slot slot : {slot_ec, slot_mi, slot_di}) {
    ASSERT_NE(color_table[slot].bytes, nullptr) << color_slot_keys[slot];
    EXPECT_EQ(color_table[slot].length, 0) << color_slot_keys[slot];
  }
  EXPECT_EQ(color_table[slot_or].bytes, nullptr);
}

TEST_F(ReadColorVariable, RepeatedKeyKeepsTheLastValue) {
  EXPECT_EQ(read("di=1:fi=\\e:di=2;3"), "");
  EXPECT_EQ(bytes_of(color_table[slot_di]), "2;3");
  EXPECT_EQ(bytes_of(color_table[slot_fi]), "\x1b");
}

// Each rule read goes to the head of the list, so the expected pairs are the entries of the
// variable in reverse. The escaped = stays in the suffix a=b, and a lone * gives an empty suffix.
TEST_F(ReadColorVariable, SuffixRulesNewestFirst) {
  EXPECT_EQ(read("*.gz=01;31:*.tar.gz=01;33:*=7:*a\\=b=5"), "");
  const char *expected[][2] = {{"a=b", "5"}, {"", "7"}, {".tar.gz", "01;33"}, {".gz", "01;31"}};
  const ext_color *rule = ext_colors;
  for (const auto &pair : expected) {
    ASSERT_NE(rule, nullptr);
    EXPECT_EQ(bytes_of(rule->suffix), pair[0]);
    EXPECT_EQ(bytes_of(rule->sequence), pair[1]);
    rule = rule->next;
  }
  EXPECT_EQ(rule, nullptr);
}

TEST_F(ReadColorVariable, LinkAsTargetOnlyForTheExactWord) {
  EXPECT_EQ(read("ln=target"), "");
  EXPECT_TRUE(color_link_as_target);
  for (const char *value : {"ln=targets", "ln=Target", "ln=targe"}) {
    // Cleared by hand because the first read left it true; each check then shows only what its own
    // value does.
    color_link_as_target = false;
    EXPECT_EQ(read(value), "");
    EXPECT_FALSE(color_link_as_target) << value;
  }
}

TEST_F(ReadColorVariable, UnknownKeysGiveTwoDiagnostics) {
  for (const char *value : {"xx=1", "di=1:LC=1", "*.c=1:xx=1"}) {
    SCOPED_TRACE(value);
    // The pass before ended with colors off, so they are turned on again to show that this value
    // turns them off.
    listing_settings.use_color = true;
    // The unknown key is the two characters before the last =, such as LC in "di=1:LC=1".
    const std::string key = std::string(std::strrchr(value, '=') - 2, 2);
    EXPECT_EQ(read(value), "vesk: unrecognized prefix: " + key +
                               "\nvesk: unparsable value for VESK_COLORS environment variable\n");
    expect_built_in_without_colors();
  }
}

// These entries fail without naming an unknown key: a bad caret or backslash escape, a key cut
// short, or a key or suffix with no = after it. Only the general message is due.
TEST_F(ReadColorVariable, MalformedEntriesGiveOneDiagnostic) {
  for (const char *value : {"di=^1", "di=01\\", "d", "di", "di:fi=0", "*.c", "*.c:di=1",
                            "*.c=^", "*\\", "ln=target:di=^0"}) {
    SCOPED_TRACE(value);
    listing_settings.use_color = true;
    EXPECT_EQ(read(value), "vesk: unparsable value for VESK_COLORS environment variable\n");
    expect_built_in_without_colors();
  }
}

}  // namespace
