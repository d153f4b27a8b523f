// The color a name takes: by file type, execute bits, link state and the
// suffix rules, under the built-in table and under a configuration that gives
// or and mi values and adds suffix rules.
#include "src/output/colors.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "lib/diagnose.h"
#include "src/base/settings.h"
#include "tests/unit/saved_globals.h"

namespace {

struct choice_case {
  const char *variable;  // VESK_COLORS, or null for the built-in table
  const char *text;
  mode_t mode;
  link_state state;
  const char *expected;
};

const choice_case choice_cases[] = {
    {nullptr, "d", S_IFDIR | 0755, link_none, "01;34"},
    {nullptr, "f.gz", S_IFREG | 0644, link_none, "0"},
    {nullptr, "run", S_IFREG | 0700, link_none, "01;32"},
    {nullptr, "run", S_IFREG | 0001, link_none, "01;32"},
    {nullptr, "l", S_IFLNK | 0777, link_none, "01;36"},
    {nullptr, "l", S_IFLNK | 0777, link_to_existing, "01;36"},
    {nullptr, "p", S_IFIFO | 0644, link_none, "33"},
    {nullptr, "s", S_IFSOCK | 0644, link_none, "01;35"},
    {nullptr, "b", S_IFBLK | 0644, link_none, "01;33"},
    {nullptr, "c", S_IFCHR | 0644, link_none, "01;33"},
    {nullptr, "gone", 0, link_target_missing, "0"},  // no mi: a mode of 0 takes fi
    {nullptr, "unknown", 0, link_none, "0"},
    // or and mi given, and suffix rules: .tar.gz read after .gz is found first.
    {"or=31:mi=05:*.gz=01;31:*.tar.gz=01;33", "l", S_IFLNK | 0777, link_none, "31"},
    {"or=31:mi=05:*.gz=01;31:*.tar.gz=01;33", "l", S_IFLNK | 0777, link_to_existing, "01;36"},
    {"or=31:mi=05:*.gz=01;31:*.tar.gz=01;33", "x.gz", 0, link_target_missing, "05"},
    {"or=31:mi=05:*.gz=01;31:*.tar.gz=01;33", "a.tar.gz", S_IFREG | 0644, link_none, "01;33"},
    {"or=31:mi=05:*.gz=01;31:*.tar.gz=01;33", "b.gz", S_IFREG | 0644, link_none, "01;31"},
    {"or=31:mi=05:*.gz=01;31:*.tar.gz=01;33", "b.gz", 0, link_none, "01;31"},
    {"or=31:mi=05:*.gz=01;31:*.tar.gz=01;33", "gz", S_IFREG | 0644, link_none, "0"},
    // Executables and other file types never take a suffix rule.
    {"or=31:mi=05:*.gz=01;31:*.tar.gz=01;33", "b.gz", S_IFREG | 0755, link_none, "01;32"},
    {"or=31:mi=05:*.gz=01;31:*.tar.gz=01;33", "d.gz", S_IFDIR | 0755, link_none, "01;34"},
    {"*.gz=01;31:*.tar.gz=01;33", "a.tar.gz", S_IFREG | 0644, link_none, "01;33"},
    {"*.tar.gz=01;33:*.gz=01;31", "a.tar.gz", S_IFREG | 0644, link_none, "01;31"},
    {"*=7", "anything", S_IFREG | 0644, link_none, "7"},
    // Links colored as their targets: a link left with the ln slot is written
    // in normal text, not in the word "target".
    {"ln=target", "l", S_IFLNK | 0777, link_none, ""},
    {"ln=target", "d", S_IFDIR | 0755, link_to_existing, "01;34"},
};

class ColorChoice : public ::testing::Test {
 protected:
  void TearDown() override {
    unsetenv("VESK_COLORS");
    while (ext_colors && ext_colors != saved_rules_.original()) {
      ext_color *next = ext_colors->next;
      free(ext_colors);
      ext_colors = next;
    }
  }

  saved_value<color_value[color_slot_count]> saved_table_{color_table};
  saved_value<ext_color *> saved_rules_{ext_colors, nullptr};
  saved_value<bool> saved_as_target_{color_link_as_target, false};
  saved_value<bool> saved_use_color_{listing_settings.use_color, true};
};

TEST_F(ColorChoice, Table) {
  for (const choice_case &c : choice_cases) {
    SCOPED_TRACE(testing::Message() << (c.variable ? c.variable : "built-in") << " " << c.text
                                    << " mode " << std::oct << c.mode << " state " << c.state);
    if (c.variable) {
      setenv("VESK_COLORS", c.variable, 1);
      read_color_variable();
      ASSERT_TRUE(listing_settings.use_color);
    }
    const color_value &value = chosen_color(c.text, c.mode, c.state);
    ASSERT_NE(value.bytes, nullptr);
    EXPECT_EQ(std::string(value.bytes, static_cast<size_t>(value.length)), c.expected);
    // The next case starts from the built-in table without rules.
    TearDown();
    saved_table_.restore();
    saved_as_target_.restore();
  }
}

}  // namespace
