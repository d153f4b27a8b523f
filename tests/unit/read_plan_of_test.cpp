// The read plan made of a command line, its colors and the derived
// settings, as the run makes it once at start-up: which calls the
// gathering makes for each entry, which names it keeps, and the order the
// walk takes the subdirectories in.
#include "src/driver/read_plan_of.h"

#include <getopt.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "lib/diagnose.h"
#include "lib/keyword.h"
#include "lib/quote.h"
#include "src/base/settings.h"
#include "src/driver/options.h"
#include "src/output/colors.h"
#include "tests/unit/saved_globals.h"
#include "tests/unit/settings_loader.h"

namespace {

// The plan in words: the fields that are on, the stamp, the names the
// filter keeps and the walk order.
std::string described(const read_plan &plan) {
  std::string text;
  const auto add = [&text](bool on, const char *word) {
    if (!on) return;
    if (!text.empty()) text += ' ';
    text += word;
  };
  add(plan.follow_links, "follow_links");
  add(plan.stamp == time_changed, "stamp=changed");
  add(plan.stamp == time_accessed, "stamp=accessed");
  add(plan.keep_index, "keep_index");
  add(plan.examine_all, "examine_all");
  add(plan.examine_unknown_kinds, "examine_unknown_kinds");
  add(plan.kinds_from_entries, "kinds_from_entries");
  add(plan.link_text, "link_text");
  add(plan.link_target, "link_target");
  add(plan.operands_stand_for_targets, "stand_for_targets");
  add(plan.dirs_as_files, "dirs_as_files");
  add(plan.recurse, "recurse");
  for (const ignore_pattern *p = plan.filter.ignore_patterns; p; p = p->next)
    add(true, (std::string("ignore=") + p->pattern).c_str());
  add(plan.filter.list_dot_dirs, "dot_dirs");
  add(plan.filter.list_hidden, "hidden");
  add(plan.order == walk_order::bytes, "order=bytes");
  add(plan.order == walk_order::bytes_reversed, "order=bytes_reversed");
  return text;
}

class ReadPlanOf : public ::testing::Test {
 protected:
  void TearDown() override {
    settings_loader::release();
    while (ext_colors && ext_colors != saved_rules_.original()) {
      ext_color *next = ext_colors->next;
      free(ext_colors);
      ext_colors = next;
    }
  }

  // The plan the run makes of args with VESK_COLORS set to colors (or
  // unset): the options loaded as a fresh process loads them, the color
  // variable read when colors are on, the derived settings set.
  read_plan plan_of(const std::vector<std::string> &args, const char *colors) {
    if (colors)
      setenv("VESK_COLORS", colors, 1);
    else
      unsetenv("VESK_COLORS");
    loader_.load(args);
    if (listing_settings.use_color) read_color_variable();
    derive_reading_settings(&listing_settings);
    return read_plan_of(listing_settings);
  }

  saved_environment environment_{"COLUMNS",         "TABSIZE",    "QUOTING_STYLE",
                                  "VESK_BLOCK_SIZE", "BLOCK_SIZE", "POSIXLY_CORRECT",
                                  "VESK_COLORS"};
  saved_value<const char *> command_name_{command_name, "vesk"};
  saved_value<keyword_failure_action> hook_{keyword_failure_hook};
  saved_value<listing_settings_record> settings_{listing_settings};
  saved_value<quoting_settings> quoting_defaults_{quoting_defaults};
  saved_value<color_value[color_slot_count]> saved_table_{color_table};
  saved_value<ext_color *> saved_rules_{ext_colors, nullptr};
  saved_value<bool> saved_as_target_{color_link_as_target, false};
  settings_loader loader_;
};

TEST_F(ReadPlanOf, OptionSetsAndColors) {
  const struct {
    std::vector<std::string> args;
    const char *colors;  // VESK_COLORS, or null: unset
    const char *plan;
  } cases[] = {
      // Names alone: nothing is examined in a directory; an operand link to
      // a directory stands for it.
      {{}, nullptr, "stand_for_targets order=bytes"},
      {{"-l"}, nullptr, "examine_all link_text order=bytes"},
      {{"-o"}, nullptr, "examine_all link_text order=bytes"},
      {{"-lF"}, nullptr, "examine_all link_text link_target order=bytes"},
      {{"-F"}, nullptr, "examine_unknown_kinds link_target stand_for_targets order=bytes"},
      {{"--indicator-style=file-type"}, nullptr,
       "examine_unknown_kinds link_target stand_for_targets order=bytes"},
      {{"-L"}, nullptr, "follow_links examine_all stand_for_targets order=bytes"},
      {{"-i"}, nullptr, "keep_index examine_all stand_for_targets order=bytes"},
      {{"-s"}, nullptr, "keep_index examine_all stand_for_targets order=bytes"},
      {{"-d"}, nullptr, "stand_for_targets dirs_as_files order=bytes"},
      // Recursion alone needs only the kinds, which the directories give.
      {{"-R"}, nullptr,
       "examine_unknown_kinds kinds_from_entries stand_for_targets recurse order=bytes"},
      // Recursion with kinds shown, or a status shown, examines every entry.
      {{"-RF"}, nullptr, "examine_all link_target stand_for_targets recurse order=bytes"},
      {{"-Rl"}, nullptr, "examine_all link_text recurse order=bytes"},
      {{"-R", "--color=always"}, nullptr, "examine_all stand_for_targets recurse order=bytes"},
      // The stamp kept, and the sorts whose order the walk cannot foresee.
      {{"-t"}, nullptr, "examine_all stand_for_targets"},
      {{"-S"}, nullptr, "examine_all stand_for_targets"},
      {{"-lc"}, nullptr, "stamp=changed examine_all link_text order=bytes"},
      {{"-lu"}, nullptr, "stamp=accessed examine_all link_text order=bytes"},
      {{"-c"}, nullptr, "stamp=changed examine_all stand_for_targets"},
      {{"-X"}, nullptr, "stand_for_targets"},
      {{"-U"}, nullptr, "stand_for_targets"},
      {{"-r"}, nullptr, "stand_for_targets order=bytes_reversed"},
      {{"-Rr"}, nullptr,
       "examine_unknown_kinds kinds_from_entries stand_for_targets recurse "
       "order=bytes_reversed"},
      // The names kept.
      {{"-a"}, nullptr, "stand_for_targets dot_dirs hidden order=bytes"},
      {{"-A"}, nullptr, "stand_for_targets hidden order=bytes"},
      {{"-f"}, nullptr, "stand_for_targets dot_dirs hidden"},
      {{"-B", "-I", "x*"}, nullptr, "stand_for_targets ignore=x* ignore=.*~ ignore=*~ order=bytes"},
      // Colors need the kinds; a color for orphaned links, or for missing
      // targets in the long format, needs each link's text and target.
      {{"--color=always"}, nullptr, "examine_unknown_kinds stand_for_targets order=bytes"},
      {{"--color=always"}, "or=31",
       "examine_unknown_kinds link_text link_target stand_for_targets order=bytes"},
      {{"--color=always"}, "mi=31", "examine_unknown_kinds stand_for_targets order=bytes"},
      {{"--color=always", "-l"}, "mi=31", "examine_all link_text link_target order=bytes"},
      {{"--color=never"}, "or=31", "stand_for_targets order=bytes"},
      // An unparsable color variable turns colors off.
      {{"--color=always"}, "or", "stand_for_targets order=bytes"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args) + (c.colors ? std::string(" colors ") + c.colors
                                                             : std::string()));
    testing::internal::CaptureStderr();
    const read_plan plan = plan_of(c.args, c.colors);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(described(plan), c.plan);
  }
}

}  // namespace
