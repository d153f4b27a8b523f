// load_settings on fake command lines and environments: the defaults, every
// group of options and how they interact, the environment variables, and
// the errors that end the process.
#include "src/driver/options.h"

#include <getopt.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <tuple>
#include <vector>

#include "lib/diagnose.h"
#include "lib/keyword.h"
#include "lib/quote.h"
#include "lib/thread_pool.h"
#include "src/base/settings.h"
#include "src/driver/environment.h"
#include "tests/unit/saved_globals.h"
#include "tests/unit/settings_loader.h"

namespace {

// The marks are a bit set with 32 characters to a word: ':' is 58, so its mark is bit 26 of word
// 1. The unsigned parameter keeps bytes above 127 from giving a negative index.
bool marked(const quoting_settings *q, unsigned char c) {
  return (q->quoted_chars[c / 32] >> (c % 32)) & 1;
}

// Copies the texts in list order, so that a test can compare the whole chain with one EXPECT_EQ
// and the result does not depend on the nodes staying alive.
std::vector<std::string> pattern_list() {
  std::vector<std::string> patterns;
  for (const ignore_pattern *p = listing_settings.ignore_patterns; p; p = p->next)
    patterns.push_back(p->pattern);
  return patterns;
}

class OptionsTest : public ::testing::Test {
 protected:
  void TearDown() override { settings_loader::release(); }

  int load(const std::vector<std::string> &args) { return loader_.load(args); }
  // load() with standard error captured; returns what was written there.
  std::string load_capturing_stderr(const std::vector<std::string> &args) {
    testing::internal::CaptureStderr();
    load(args);
    return testing::internal::GetCapturedStderr();
  }
  std::string arg(size_t i) const { return loader_.arg(i); }

  static listing_format terminal_default_format() { return stdout_is_terminal() ? fmt_vertical : fmt_single; }

  saved_environment environment_{"COLUMNS",         "TABSIZE",    "QUOTING_STYLE",
                                  "VESK_BLOCK_SIZE", "BLOCK_SIZE", "POSIXLY_CORRECT"};
  saved_value<const char *> command_name_{command_name, "vesk"};
  saved_value<keyword_failure_action> hook_{keyword_failure_hook};
  saved_value<listing_settings_record> settings_{listing_settings};
  saved_value<quoting_settings> quoting_defaults_{quoting_defaults};
  settings_loader loader_;
};

TEST_F(OptionsTest, DefaultsOfThisBuild) {
  // With no arguments the first operand would stand right after the program name, hence 1.
  EXPECT_EQ(load({}), 1);
  const listing_settings_record &s = listing_settings;
  EXPECT_EQ(s.output_format, terminal_default_format());
  EXPECT_EQ(s.hide_control, stdout_is_terminal());
  EXPECT_EQ(s.sort_by, sort_name);
  EXPECT_EQ(s.time_used, time_modified);
  EXPECT_EQ(s.indicator_style, indicator_none);
  EXPECT_EQ(s.block_unit, 1024);
  EXPECT_EQ(s.tab_size, 8);
  EXPECT_FALSE(s.use_color || s.list_hidden || s.list_dot_dirs || s.sort_reverse ||
               s.show_blocks || s.omit_group || s.full_time);
  EXPECT_EQ(s.ignore_patterns, nullptr);
  EXPECT_EQ(s.time_formats[0], nullptr);
  EXPECT_EQ(quoting_get_style(s.name_quoting), quote_literal);
  EXPECT_EQ(quoting_get_style(s.header_quoting), quote_literal);
  EXPECT_TRUE(marked(s.header_quoting, ':'));
  EXPECT_FALSE(marked(s.name_quoting, ':'));
  EXPECT_FALSE(marked(s.name_quoting, ' '));
  // On a terminal the width comes from the terminal, so the fixed default of 80 can be checked
  // just for other outputs.
  if (!isatty(STDOUT_FILENO)) {
    EXPECT_EQ(s.line_width, 80);
  }
}

TEST_F(OptionsTest, OutputFormatOptionsInterplay) {
  // The last format option wins, with one exception: -1 does not replace the long format. So -l1
  // and -1l both stay long, while -x1 becomes single. -G drops the group without choosing a
  // format, whereas -o does both.
  struct {
    std::vector<std::string> args;
    listing_format format;
    bool omit_group;
  } cases[] = {
      {{"-l1"}, fmt_long, false},
      {{"-1l"}, fmt_long, false},
      {{"-fl"}, fmt_long, false},
      {{"-C"}, fmt_vertical, false},
      {{"-x"}, fmt_across, false},
      {{"-m"}, fmt_commas, false},
      {{"-x1"}, fmt_single, false},
      {{"-lC"}, fmt_vertical, false},
      {{"-o"}, fmt_long, true},
      {{"-G"}, terminal_default_format(), true},
      {{"--full-time"}, fmt_long, false},
      {{"--format=long", "-1"}, fmt_long, false},
      {{"--format=verb"}, fmt_long, false},
      {{"--format", "commas"}, fmt_commas, false},
      {{"--format=horizontal"}, fmt_across, false},
      {{"--format=single-column"}, fmt_single, false},
      {{"--format=vertical"}, fmt_vertical, false},
      {{"-l", "--format=across"}, fmt_across, false},
  };
  for (const auto &c : cases) {
    load(c.args);
    EXPECT_EQ(listing_settings.output_format, c.format) << testing::PrintToString(c.args);
    EXPECT_EQ(listing_settings.omit_group, c.omit_group) << testing::PrintToString(c.args);
  }
  // -f leaves the long format for the format of the terminal test.
  load({"-lf"});
  // Order matters here: -lf ends in the terminal's default format, while -fl in the table above
  // ends in the long one.
  EXPECT_EQ(listing_settings.output_format, terminal_default_format());
  EXPECT_TRUE(listing_settings.list_hidden && listing_settings.list_dot_dirs);
  EXPECT_EQ(listing_settings.sort_by, sort_none);
}

TEST_F(OptionsTest, SortKeysAndImpliedTimeSort) {
  // -c and -u choose a stamp, and they imply the time sort when no sort option is given and the
  // format is not long. So -c sorts by time, -lc by name, and -cU not at all. The case
  // "--time=status", "-l" shows that this is settled after the whole command line is read, since
  // -l comes last and still counts.
  struct {
    std::vector<std::string> args;
    sort_key sort;
    time_kind time;
  } cases[] = {
      {{"-t"}, sort_time, time_modified},
      {{"-S"}, sort_size, time_modified},
      {{"-X"}, sort_extension, time_modified},
      {{"-v"}, sort_version, time_modified},
      {{"-U"}, sort_none, time_modified},
      {{"-f"}, sort_none, time_modified},
      {{"-tU"}, sort_none, time_modified},
      {{"-c"}, sort_time, time_changed},
      {{"-u"}, sort_time, time_accessed},
      {{"-lc"}, sort_name, time_changed},
      {{"-lu"}, sort_name, time_accessed},
      {{"-lct"}, sort_time, time_changed},
      {{"-cU"}, sort_none, time_changed},
      {{"-cS"}, sort_size, time_changed},
      {{"-uc"}, sort_time, time_changed},
      {{"--time=ctime"}, sort_time, time_changed},
      {{"--time=status", "-l"}, sort_name, time_changed},
      {{"--time=a"}, sort_time, time_accessed},
      {{"--time", "use"}, sort_time, time_accessed},
      {{"--sort=t"}, sort_time, time_modified},
      {{"--sort=s"}, sort_size, time_modified},
      {{"--sort=ext"}, sort_extension, time_modified},
      {{"--sort=version"}, sort_version, time_modified},
      {{"-c", "--sort=none"}, sort_none, time_changed},
      {{"-t", "--sort=size"}, sort_size, time_modified},
  };
  for (const auto &c : cases) {
    load(c.args);
    EXPECT_EQ(listing_settings.sort_by, c.sort) << testing::PrintToString(c.args);
    EXPECT_EQ(listing_settings.time_used, c.time) << testing::PrintToString(c.args);
  }
}

TEST_F(OptionsTest, ListingFlags) {
  // The two options set the same pair of members, so the later one decides: -A after -a takes the
  // dot directories out again, and -a after -A brings them in.
  load({"-aA"});
  EXPECT_TRUE(listing_settings.list_hidden);
  EXPECT_FALSE(listing_settings.list_dot_dirs);
  load({"-Aa"});
  EXPECT_TRUE(listing_settings.list_hidden && listing_settings.list_dot_dirs);

  // The -g at the end is accepted and changes nothing; the table of constant options checks that
  // separately.
  load({"-diLnrRsDg"});
  const listing_settings_record &s = listing_settings;
  EXPECT_TRUE(s.dirs_as_files && s.show_inode && s.follow_links && s.numeric_ids &&
              s.sort_reverse && s.recurse && s.show_blocks && s.posmark_mode);
  // -f also switches off a block column asked for earlier on the line.
  load({"-s", "-f"});
  EXPECT_FALSE(listing_settings.show_blocks);

  load({"-q"});
  EXPECT_TRUE(listing_settings.hide_control);
  load({"-q", "--show-control-chars"});
  EXPECT_FALSE(listing_settings.hide_control);

  load({"-F"});
  EXPECT_EQ(listing_settings.indicator_style, indicator_classify);
  load({"-F", "-p"});
  EXPECT_EQ(listing_settings.indicator_style, indicator_file_type);
  // Abbreviations work for these words too: "cl" is enough for the classify style, which then
  // replaces the one set by -p.
  load({"-p", "--indicator-style=cl"});
  EXPECT_EQ(listing_settings.indicator_style, indicator_classify);
  load({"-F", "--indicator-style=none"});
  EXPECT_EQ(listing_settings.indicator_style, indicator_none);
}

// The members that options set to constants, as one comparable value (the
// quoting settings and patterns are heap copies, compared elsewhere).
auto constant_members(const listing_settings_record &s) {
  // A member missing from this tuple is not compared, so a new constant setting has to be added
  // here for the test below to notice a stray change to it.
  return std::tuple(s.output_format, s.hide_control, s.time_used, s.full_time, s.sort_by,
                    s.sort_reverse, s.numeric_ids, s.show_blocks, s.show_inode, s.follow_links,
                    s.recurse, s.dirs_as_files, s.list_hidden, s.list_dot_dirs,
                    s.indicator_style, s.block_unit, s.line_width, s.tab_size, s.omit_group,
                    s.posmark_mode, s.use_color);
}

// Every option of the constant tables, in its short and long spelling, alone
// on the command line: it changes its own members and nothing else.
TEST_F(OptionsTest, EachConstantOptionChangesOnlyItsOwnMembers) {
  // The baseline comes from a real load instead of fixed values, because the default format and
  // hide_control depend on whether standard output is a terminal.
  load({});
  // This has to be a copy, as each load overwrites listing_settings. Its pointer members are freed
  // by the next load, so only the plain members may be read from it.
  const listing_settings_record defaults = listing_settings;
  using record = listing_settings_record;
  using change = void (*)(record &);
  // Each case states its effect as a small function applied to the defaults. The lambdas capture
  // nothing, which is what lets them convert to the plain function pointer type.
  struct {
    std::vector<std::string> spellings;
    change expected;
  } cases[] = {
      {{"-a", "--all"}, [](record &s) { s.list_hidden = s.list_dot_dirs = true; }},
      {{"-A", "--almost-all"}, [](record &s) { s.list_hidden = true; }},
      {{"-d", "--directory"}, [](record &s) { s.dirs_as_files = true; }},
      {{"-D", "--posmark"}, [](record &s) { s.posmark_mode = true; }},
      {{"-G", "--no-group"}, [](record &s) { s.omit_group = true; }},
      {{"-o"}, [](record &s) { s.output_format = fmt_long, s.omit_group = true; }},
      {{"-i", "--inode"}, [](record &s) { s.show_inode = true; }},
      {{"-L", "--dereference"}, [](record &s) { s.follow_links = true; }},
      {{"-n", "--numeric-uid-gid"}, [](record &s) { s.numeric_ids = true; }},
      {{"-q", "--hide-control-chars"}, [](record &s) { s.hide_control = true; }},
      {{"--show-control-chars"}, [](record &s) { s.hide_control = false; }},
      {{"-r", "--reverse"}, [](record &s) { s.sort_reverse = true; }},
      {{"-R", "--recursive"}, [](record &s) { s.recurse = true; }},
      {{"-s", "--size"}, [](record &s) { s.show_blocks = true; }},
      {{"--full-time"}, [](record &s) { s.output_format = fmt_long, s.full_time = true; }},
      {{"-C"}, [](record &s) { s.output_format = fmt_vertical; }},
      {{"-l"}, [](record &s) { s.output_format = fmt_long; }},
      {{"-m"}, [](record &s) { s.output_format = fmt_commas; }},
      {{"-x"}, [](record &s) { s.output_format = fmt_across; }},
      // Outside the long format -c and -u also imply the time sort.
      {{"-c"}, [](record &s) { s.time_used = time_changed, s.sort_by = sort_time; }},
      {{"-u"}, [](record &s) { s.time_used = time_accessed, s.sort_by = sort_time; }},
      {{"-F", "--classify"}, [](record &s) { s.indicator_style = indicator_classify; }},
      {{"-p", "--file-type"},
       [](record &s) { s.indicator_style = indicator_file_type; }},
      {{"-h", "--human-readable"}, [](record &s) { s.block_unit = -1024; }},
      {{"--si"}, [](record &s) { s.block_unit = -1000; }},
      {{"-k", "--kilobytes"}, [](record &s) { s.block_unit = 1024; }},
      {{"-S"}, [](record &s) { s.sort_by = sort_size; }},
      {{"-t"}, [](record &s) { s.sort_by = sort_time; }},
      {{"-U"}, [](record &s) { s.sort_by = sort_none; }},
      {{"-v"}, [](record &s) { s.sort_by = sort_version; }},
      {{"-X"}, [](record &s) { s.sort_by = sort_extension; }},
      {{"-g"}, [](record &) {}},
  };
  for (const auto &c : cases) {
    // A new copy for each case keeps the change of one option out of what is expected of the next.
    listing_settings_record expected = defaults;
    c.expected(expected);
    for (const std::string &spelling : c.spellings) {
      load({spelling});
      EXPECT_EQ(constant_members(listing_settings), constant_members(expected)) << spelling;
      // The quoting style lies behind a pointer and is not in the tuple, so an option that
      // disturbed it would go unnoticed without this check.
      EXPECT_EQ(quoting_get_style(listing_settings.name_quoting), quote_literal) << spelling;
    }
  }
}

TEST_F(OptionsTest, IgnorePatternsNewestFirst) {
  load({"-B", "-I", "*.o", "--ignore=core"});
  // Patterns are put in front of the list, so it reads backwards: -B adds *~ and then .*~, -I adds
  // *.o, and --ignore adds core, which ends up first.
  EXPECT_EQ(pattern_list(), (std::vector<std::string>{"core", "*.o", ".*~", "*~"}));
  load({});
  EXPECT_TRUE(pattern_list().empty());
}

TEST_F(OptionsTest, ColorsAndTabs) {
  // Turning color on sets the tab size to 0 at that point of the line. A later -T 8 brings it
  // back, but a later -f or --color=never drops the color alone and leaves 0. Numbers may carry a
  // base prefix: 0x10 is 16.
  struct {
    std::vector<std::string> args;
    bool color;
    int tab_size;
  } cases[] = {
      {{"--color"}, true, 0},
      {{"--color=always"}, true, 0},
      {{"--color=yes"}, true, 0},
      {{"--color=never"}, false, 8},
      {{"--color=n"}, false, 8},
      {{"--color=no"}, false, 8},
      {{"--color=always", "-f"}, false, 0},
      {{"-f", "--color=always"}, true, 0},
      {{"--color", "-T", "8"}, true, 8},
      {{"--color=always", "--color=never"}, false, 0},
      {{"-T0"}, false, 0},
      {{"--tabsize=3"}, false, 3},
      {{"-T", "0x10"}, false, 16},
      {{"--color=auto"}, stdout_is_terminal(), stdout_is_terminal() ? 0 : 8},
      {{"--color=t"}, stdout_is_terminal(), stdout_is_terminal() ? 0 : 8},
  };
  for (const auto &c : cases) {
    load(c.args);
    EXPECT_EQ(listing_settings.use_color, c.color) << testing::PrintToString(c.args);
    EXPECT_EQ(listing_settings.tab_size, c.tab_size) << testing::PrintToString(c.args);
  }
}

TEST_F(OptionsTest, QuotingStylesAndMarkedCharacters) {
  // The variable is matched without regard to case, and a bad value is passed over in silence:
  // "sh" fits both shell and shell-always, so the style stays literal. An option on the command
  // line wins over the variable, even -N, which asks for the default style.
  struct {
    std::vector<std::string> args;
    const char *environment;  // QUOTING_STYLE, or null for unset
    quoting_style style;
  } cases[] = {
      {{"-b"}, nullptr, quote_escape},
      {{"--escape"}, nullptr, quote_escape},
      {{"-Q"}, nullptr, quote_c},
      {{"-b", "-N"}, nullptr, quote_literal},
      {{"--quoting-style=c"}, nullptr, quote_c},
      {{"--quoting-style=shell"}, nullptr, quote_shell},
      {{"--quoting-style=shell-a"}, nullptr, quote_shell_always},
      {{"--quoting-style=clocale"}, nullptr, quote_clocale},
      {{"--quoting-style=lo"}, nullptr, quote_locale},
      {{}, "ESCAPE", quote_escape},
      {{}, "eSc", quote_escape},
      {{}, "Shell-Always", quote_shell_always},
      {{}, "sh", quote_literal},
      {{}, "bogus", quote_literal},
      {{}, "", quote_literal},
      {{"-Q"}, "escape", quote_c},
      {{"-N"}, "c", quote_literal},
  };
  for (const auto &c : cases) {
    // Both branches are needed, because a value set for one case would otherwise stay in the
    // environment for the next.
    if (c.environment)
      setenv("QUOTING_STYLE", c.environment, 1);
    else
      unsetenv("QUOTING_STYLE");
    load(c.args);
    const std::string label =
        testing::PrintToString(c.args) + " QUOTING_STYLE=" + (c.environment ? c.environment : "-");
    // A null pointer asks for the style of the process-wide defaults. The chosen style must reach
    // them as well as the two copies checked below.
    EXPECT_EQ(quoting_get_style(nullptr), c.style) << label;
    EXPECT_EQ(quoting_get_style(listing_settings.name_quoting), c.style) << label;
    EXPECT_EQ(quoting_get_style(listing_settings.header_quoting), c.style) << label;
    // Blanks in names are marked for the escape style and for no other style in the table.
    EXPECT_EQ(marked(listing_settings.name_quoting, ' '), c.style == quote_escape) << label;
  }

  // The indicator characters are marked in the name quoting only, and the
  // defaults themselves stay unmarked.
  unsetenv("QUOTING_STYLE");
  // The two options add up: -b marks the blank, and -F marks the characters it can append to a
  // name.
  load({"-bF"});
  for (char c : std::string("*=@| ")) EXPECT_TRUE(marked(listing_settings.name_quoting, c)) << c;
  EXPECT_FALSE(marked(listing_settings.name_quoting, ':'));
  EXPECT_FALSE(marked(listing_settings.header_quoting, '='));
  EXPECT_FALSE(marked(&quoting_defaults, '='));
  EXPECT_FALSE(marked(&quoting_defaults, ':'));
  // -p marks the same indicator characters except '*'. Without -b the blank stays unmarked too,
  // which also shows that no mark is left over from the load before.
  load({"-p"});
  for (char c : std::string("=@|")) EXPECT_TRUE(marked(listing_settings.name_quoting, c)) << c;
  EXPECT_FALSE(marked(listing_settings.name_quoting, '*'));
  EXPECT_FALSE(marked(listing_settings.name_quoting, ' '));
}

TEST_F(OptionsTest, BlockUnits) {
  // A negative unit means human-readable sizes, and its magnitude is the step between units: -1024
  // for -h, -1000 for --si. A bad value in the variable, "junk" or "0", falls back to 1024 without
  // ending the run. "2k" is 2 * 1024 = 2048.
  struct {
    std::vector<std::string> args;
    const char *environment;  // VESK_BLOCK_SIZE, or null for unset
    int32_t unit;
  } cases[] = {
      {{"-h"}, nullptr, -1024},
      {{"--si"}, nullptr, -1000},
      {{"-k"}, nullptr, 1024},
      {{"-h", "-k"}, nullptr, 1024},
      {{"--block-size=1K"}, nullptr, 1024},
      {{"--block-size", "human"}, nullptr, -1024},
      {{"-h", "--block-size=512"}, nullptr, 512},
      {{}, "2k", 2048},
      {{}, "junk", 1024},
      {{}, "0", 1024},
      {{"-k"}, "si", 1024},
      {{}, "si", -1000},
  };
  for (const auto &c : cases) {
    if (c.environment)
      setenv("VESK_BLOCK_SIZE", c.environment, 1);
    else
      unsetenv("VESK_BLOCK_SIZE");
    load(c.args);
    EXPECT_EQ(listing_settings.block_unit, c.unit) << testing::PrintToString(c.args);
  }
}

TEST_F(OptionsTest, BadBlockSizeExitsWithStatusTwo) {
  // The same "0" that is ignored in the environment is fatal as an option. The status is 2 here,
  // while the other option errors tested below exit with 1.
  EXPECT_EXIT(load({"--block-size=0"}), testing::ExitedWithCode(2), "vesk: invalid block size `0'");
  EXPECT_EXIT(load({"--block-size=12x"}), testing::ExitedWithCode(2),
              "invalid character following block size `12x'");
}

TEST_F(OptionsTest, CapitalHWarnsEachTimeThenActsAsSi) {
  const std::string warning =
      "vesk: Warning: the meaning of `-H' will change in the future to conform to POSIX.\n"
      "Use `--si' for the old meaning.\n";
  EXPECT_EQ(load_capturing_stderr({"-H"}), warning);
  EXPECT_EQ(listing_settings.block_unit, -1000);
  // Each -H warns on its own, hence the text twice. The -k between them sets 1024, and the second
  // -H replaces it with -1000 again.
  EXPECT_EQ(load_capturing_stderr({"-H", "-k", "-H"}), warning + warning);
  EXPECT_EQ(listing_settings.block_unit, -1000);
}

TEST_F(OptionsTest, WidthAndTabSizeFromEnvironment) {
  if (isatty(STDOUT_FILENO)) GTEST_SKIP() << "the terminal width would win over COLUMNS";
  const std::string bad_width = "vesk: ignoring invalid width in environment variable COLUMNS: ";
  const std::string bad_tabs = "vesk: ignoring invalid tab size in environment variable TABSIZE: ";
  // Both variables take C number prefixes, but their limits differ. A width must lie between 1 and
  // 2147483647 and may have trailing text, so "100x" is 100. A tab size may be 0. An empty COLUMNS
  // is skipped silently, while an empty TABSIZE is reported. "010" is octal 8, equal to the
  // default, and the empty error text shows that it was accepted.
  struct {
    const char *columns;  // null: unset
    const char *tabsize;  // null: unset
    int width;
    int tabs;
    std::string err;
  } cases[] = {
      {"100", nullptr, 100, 8, ""},
      {"100x", nullptr, 100, 8, ""},
      {"0x40", nullptr, 64, 8, ""},
      {"", nullptr, 80, 8, ""},
      {"0", nullptr, 80, 8, bad_width + "0\n"},
      {"-3", nullptr, 80, 8, bad_width + "-3\n"},
      {"wide", nullptr, 80, 8, bad_width + "wide\n"},
      {"2147483648", nullptr, 80, 8, bad_width + "2147483648\n"},
      {"2147483647", nullptr, 2147483647, 8, ""},
      {nullptr, "4", 80, 4, ""},
      {nullptr, "0", 80, 0, ""},
      {nullptr, "010", 80, 8, ""},
      {nullptr, "", 80, 8, bad_tabs + "\n"},
      {nullptr, "-1", 80, 8, bad_tabs + "-1\n"},
      {"x", "y", 80, 8, bad_width + "x\n" + bad_tabs + "y\n"},
  };
  for (const auto &c : cases) {
    c.columns ? setenv("COLUMNS", c.columns, 1) : unsetenv("COLUMNS");
    c.tabsize ? setenv("TABSIZE", c.tabsize, 1) : unsetenv("TABSIZE");
    const std::string label = std::string("COLUMNS=") + (c.columns ? c.columns : "-") +
                              " TABSIZE=" + (c.tabsize ? c.tabsize : "-");
    // The load happens inside this call, so it has to precede the two checks of the settings. With
    // both variables bad, the width is reported before the tab size.
    EXPECT_EQ(load_capturing_stderr({}), c.err) << label;
    EXPECT_EQ(listing_settings.line_width, c.width) << label;
    EXPECT_EQ(listing_settings.tab_size, c.tabs) << label;
  }

  // The options win over the environment.
  setenv("COLUMNS", "100", 1);
  setenv("TABSIZE", "4", 1);
  // The values 50 and 2 differ from both the defaults and the environment's 100 and 4, so a pass
  // cannot come from either of those.
  load({"-w", "50", "-T2"});
  EXPECT_EQ(listing_settings.line_width, 50);
  EXPECT_EQ(listing_settings.tab_size, 2);

  // With POSIXLY_CORRECT the variable is not even looked at.
  for (const char *value : {"", "3", "junk"}) {
    setenv("TABSIZE", value, 1);
    // An empty value is enough: it is the presence of the variable that counts, not its text.
    setenv("POSIXLY_CORRECT", "", 1);
    // If TABSIZE were read, "3" would change the tab size and the other two values would print a
    // warning. Silence together with 8 rules out both.
    EXPECT_EQ(load_capturing_stderr({}), "") << value;
    EXPECT_EQ(listing_settings.tab_size, 8) << value;
  }
}

// VESK_THREADS: a whole positive number, at most 256, else the default
// count; VESK_THREADS_FORCE only when exactly "1".
TEST(ThreadEnvironment, ThreadsAndForcing) {
  saved_environment saved{"VESK_THREADS", "VESK_THREADS_FORCE"};
  const int fallback = default_thread_count();
  struct {
    const char *threads;
    const char *force;
    int expected_threads;
    bool expected_forced;
  } cases[] = {
      {nullptr, nullptr, fallback, false}, {"1", nullptr, 1, false},
      {"4", "1", 4, true},                 {"256", nullptr, 256, false},
      {"257", nullptr, 256, false},        {"99999999999999999999", nullptr, 256, false},
      {"0", nullptr, fallback, false},     {"-2", nullptr, fallback, false},
      {"4x", nullptr, fallback, false},    {"", nullptr, fallback, false},
      {"2", "", 2, false},                 {"2", "yes", 2, false},
      {"2", "10", 2, false},
  };
  for (const auto &c : cases) {
    c.threads ? setenv("VESK_THREADS", c.threads, 1) : unsetenv("VESK_THREADS");
    c.force ? setenv("VESK_THREADS_FORCE", c.force, 1) : unsetenv("VESK_THREADS_FORCE");
    const thread_choice choice = thread_environment();
    const std::string label = std::string("VESK_THREADS=") + (c.threads ? c.threads : "-") +
                              " VESK_THREADS_FORCE=" + (c.force ? c.force : "-");
    EXPECT_EQ(choice.threads, c.expected_threads) << label;
    EXPECT_EQ(choice.forced, c.expected_forced) << label;
  }
  EXPECT_GE(fallback, 1);
  EXPECT_LE(fallback, default_thread_limit);
}

TEST_F(OptionsTest, BadWidthOrTabSizeOptionIsFatal) {
  // Stricter than the environment, where the same mistakes are reported or skipped and the run
  // goes on. An option that needs an argument takes the next word even when it starts with a dash,
  // so "-T", "-1" is a tab size of -1 and not a second option. 99999999999 is beyond the largest
  // int.
  struct {
    std::vector<std::string> args;
    const char *message;
  } cases[] = {
      {{"-w", "0"}, "vesk: invalid line width: 0\n"},
      {{"-wabc"}, "vesk: invalid line width: abc\n"},
      {{"--width="}, "vesk: invalid line width: \n"},
      {{"--width=-5"}, "vesk: invalid line width: -5\n"},
      {{"-w", "99999999999"}, "vesk: invalid line width: 99999999999\n"},
      {{"-T", "-1"}, "vesk: invalid tab size: -1\n"},
      {{"--tabsize=x"}, "vesk: invalid tab size: x\n"},
  };
  for (const auto &c : cases) {
    // The child process does the load, so the settings of the test itself stay untouched. With ^
    // and $ the message must be all that was written, which also excludes the usage hint.
    EXPECT_EXIT(load(c.args), testing::ExitedWithCode(1), std::string("^") + c.message + "$")
        << testing::PrintToString(c.args);
  }
  // The first bad value ends the run: a later --help is never reached.
  EXPECT_EXIT(load({"-w0", "--help"}), testing::ExitedWithCode(1), "invalid line width");
  // Trailing text after a valid number is accepted for the option as well; the load has to return
  // here instead of exiting.
  load({"-w", "80x"});
  EXPECT_EQ(listing_settings.line_width, 80);
}

TEST_F(OptionsTest, UnknownOptionOrMissingArgumentShowsHint) {
  // Shared end of the four getopt errors and the ambiguous one. The closing $ makes the hint the
  // last thing written, and the patterns before it leave the exact wording to getopt.
  const std::string hint = "Try `vesk --help' for more information.\n$";
  EXPECT_EXIT(load({"--bogus"}), testing::ExitedWithCode(1), "unrecognized option.*\n" + hint);
  EXPECT_EXIT(load({"-Z"}), testing::ExitedWithCode(1), "invalid option.*\n" + hint);
  // -w is the last word, so there is nothing left to serve as its argument.
  EXPECT_EXIT(load({"-w"}), testing::ExitedWithCode(1), "requires an argument.*\n" + hint);
  EXPECT_EXIT(load({"--all=x"}), testing::ExitedWithCode(1), "doesn't allow an argument.*\n" + hint);
  // --s abbreviates --si, --size, --show-control-chars and --sort.
  EXPECT_EXIT(load({"--s"}), testing::ExitedWithCode(1), "ambiguous.*\n(.*\n)*" + hint);
}

TEST_F(OptionsTest, KeywordFailuresListValidArguments) {
  // The full text fixes the order: the problem first, then the grouped words, and the hint at the
  // end, after which the process exits.
  EXPECT_EXIT(load({"--format=x"}), testing::ExitedWithCode(1),
              "^vesk: invalid argument `x' for `--format'\n"
              "Valid arguments are:\n"
              "  - `verbose', `long'\n"
              "  - `commas'\n"
              "  - `horizontal', `across'\n"
              "  - `vertical'\n"
              "  - `single-column'\n"
              "Try `vesk --help' for more information.\n$");
  EXPECT_EXIT(load({"--color=a"}), testing::ExitedWithCode(1),
              "^vesk: ambiguous argument `a' for `--color'\n"
              "Valid arguments are:\n"
              "  - `always', `yes', `force'\n"
              "  - `never', `no', `none'\n"
              "  - `auto', `tty', `if-tty'\n"
              "Try `vesk --help' for more information.\n$");
  // These fail in three ways. "v" and "ver" fit verbose and vertical, "l" fits two quoting styles,
  // and the empty sort word fits them all. "ESCAPE" fails because options, unlike QUOTING_STYLE,
  // respect case. "mtime" and "x" are not in their tables. The pattern is the one word that both
  // kinds of message contain.
  for (const char *word : {"--format=v", "--format=ver", "--quoting-style=l", "--sort=",
                           "--quoting-style=ESCAPE", "--time=mtime", "--indicator-style=x"})
    EXPECT_EXIT(load({word}), testing::ExitedWithCode(1), "argument") << word;
}

TEST_F(OptionsTest, HelpAndVersionExitZero) {
  // The empty pattern matches whatever is on standard error, so these lines check the exit status
  // and nothing about the text shown.
  EXPECT_EXIT(load({"--help"}), testing::ExitedWithCode(0), "");
  EXPECT_EXIT(load({"--version"}), testing::ExitedWithCode(0), "");
  EXPECT_EXIT(load({"--vers"}), testing::ExitedWithCode(0), "");
}

TEST_F(OptionsTest, OperandsMovedBehindOptions) {
  // getopt reorders the words to vesk, -l, -a, a, b. The first operand is then at 3, and the -a
  // that came after an operand still takes effect.
  EXPECT_EQ(load({"-l", "a", "-a", "b"}), 3);
  EXPECT_EQ(arg(3), "a");
  EXPECT_EQ(arg(4), "b");
  EXPECT_TRUE(listing_settings.list_hidden);

  // "--" ends the options, so the -a behind it is an operand at position 2 and hidden files stay
  // off.
  EXPECT_EQ(load({"--", "-a"}), 2);
  EXPECT_EQ(arg(2), "-a");
  EXPECT_FALSE(listing_settings.list_hidden);

  setenv("POSIXLY_CORRECT", "1", 1);
  // With POSIXLY_CORRECT set, getopt stops at the first operand and moves nothing. "a" stays at 2,
  // and the -a after it is left as an operand.
  EXPECT_EQ(load({"-l", "a", "-a"}), 2);
  EXPECT_EQ(arg(2), "a");
  EXPECT_FALSE(listing_settings.list_hidden);
}

TEST_F(OptionsTest, TimeFormatsOnlyForLongFormat) {
  // Element 0 is the format for old stamps and shows the year; element 1 is for recent ones and
  // shows the time of day instead.
  load({"-l"});
  EXPECT_STREQ(listing_settings.time_formats[0], "%b %e  %Y");
  EXPECT_STREQ(listing_settings.time_formats[1], "%b %e %H:%M");
  load({"--full-time"});
  EXPECT_TRUE(listing_settings.full_time);
  // The full format serves old and recent stamps alike, so both elements must be set to it.
  EXPECT_STREQ(listing_settings.time_formats[0], "%a %b %d %H:%M:%S %Y");
  EXPECT_STREQ(listing_settings.time_formats[1], "%a %b %d %H:%M:%S %Y");
  // -C takes back the long format but not full_time. The formats follow the final output format,
  // so both stay null, and code outside the long format must not use them.
  load({"--full-time", "-C"});
  EXPECT_EQ(listing_settings.time_formats[0], nullptr);
  EXPECT_EQ(listing_settings.time_formats[1], nullptr);
}

}  // namespace
