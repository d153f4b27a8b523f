// Options and environment as whole runs: how options combine, the defaults
// of the three variants, COLUMNS, TABSIZE, QUOTING_STYLE and
// POSIXLY_CORRECT, keyword abbreviations, and the exit statuses of bad
// command lines.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <ctime>

#include "harness.h"

namespace {

const std::string old_stamp = "Sep  9  2001";  // fixture_tree::fixed_time in UTC

// The long line of an empty 0644 file the running user made, as -l prints it.
std::string long_line(const std::string &name, const std::string &stamp = old_stamp,
                      bool group = true) {
  // Nothing is put between the columns, so owner_column() and group_column() bring their own
  // separators, and leaving the group out removes its separator too, as -o and -lG are expected to
  // do.
  return "-rw-r--r--    1 " + owner_column() + (group ? group_column() : std::string()) +
         "       0 " + stamp + " " + name + "\n";
}

// The normal-color sequence written first, a name colored as a plain file,
// and the sequence that ends a colored run.
const std::string color_start = "\033[0m";
std::string plain_colored(const std::string &name) { return "\033[0m" + name + "\033[0m"; }
const std::string color_finish = "\033[m";

std::string label(const std::vector<std::string> &args, const std::vector<std::string> &env = {}) {
  return testing::PrintToString(env) + " " + testing::PrintToString(args);
}

// One row for check(). Members are filled by position, so a row that needs a terminal has to write
// {} for the environment first; a row that stops after out gets an empty environment and a pipe.
struct run_case {
  std::vector<std::string> args;
  std::string out;
  std::vector<std::string> env = {};
  stdout_kind output = stdout_kind::pipe;
};

// googletest makes a new fixture object for each test, so each one starts with a tree of its own.
class OptionRuns : public ::testing::Test {
 protected:
  run_result vesk(const std::vector<std::string> &args, const std::vector<std::string> &env = {},
                  stdout_kind output = stdout_kind::pipe, const std::string &variant = "vesk") {
    run_options options;
    options.cwd = tree.root();
    options.env = env;
    options.output = output;
    return run_program(program_path(variant), args, options);
  }
  // For runs that must succeed: text on standard error fails a row, so a setting that is ignored
  // must also be ignored silently. Rows with diagnostics need a loop of their own. EXPECT lets
  // later rows run after a failure.
  void check(const std::vector<run_case> &cases, const std::string &variant = "vesk") {
    for (const run_case &c : cases) {
      run_result r = vesk(c.args, c.env, c.output, variant);
      EXPECT_EQ(r.out, c.out) << variant << " " << label(c.args, c.env);
      EXPECT_EQ(r.err, "") << variant << " " << label(c.args, c.env);
      EXPECT_EQ(r.status, 0) << variant << " " << label(c.args, c.env);
    }
  }
  std::string me() const { return program_path(); }
  fixture_tree tree;
};

// Three empty files whose access times are in another order than their names.
class FormatAndTimeOptions : public OptionRuns {
 protected:
  void SetUp() override {
    tree.file("a");
    tree.file("b");
    tree.file("c");
    // The modification times are equal, so sorting by them cannot separate the files. Newest
    // access first gives b, c, a, which is neither name order nor its reverse.
    tree.times("a", 1100000000, fixture_tree::fixed_time);  // Nov  9  2004
    tree.times("b", 1300000000, fixture_tree::fixed_time);  // Mar 13  2011
    tree.times("c", 1200000000, fixture_tree::fixed_time);  // Jan 10  2008
  }
};

TEST_F(FormatAndTimeOptions, LongAndSingleColumnInterplay) {
  const std::string all_long = "total 0\n" + long_line("a") + long_line("b") + long_line("c");
  const std::string no_group = "total 0\n" + long_line("a", old_stamp, false) +
                               long_line("b", old_stamp, false) + long_line("c", old_stamp, false);
  // A -1 after a long format leaves it long, but in `-l -x -1` the -x has already replaced that
  // format, so -1 takes effect. -o selects the long format itself, while -G and -g alone do not.
  // The total line appears for the directory, not for operands.
  check({
      {{}, "a\nb\nc\n"},
      {{"-l1"}, all_long},
      {{"-1l"}, all_long},
      {{"-l", "-1"}, all_long},
      {{"--format=verb"}, all_long},
      {{"--format=long", "-1"}, all_long},
      {{"-l", "-x", "-1"}, "a\nb\nc\n"},
      // -f turns the long format into the terminal-dependent one; -l after it wins.
      {{"-lf", "-d", "c", "a"}, "c\na\n"},
      {{"-lf", "-d", "c", "a"}, "c  a\n", {}, stdout_kind::terminal},
      {{"-fl", "-d", "c", "a"}, long_line("c") + long_line("a")},
      {{"-o"}, no_group},
      {{"-lG"}, no_group},
      {{"-G"}, "a\nb\nc\n"},
      {{"-g"}, "a\nb\nc\n"},
      {{"-r"}, "c\nb\na\n"},
      {{"--full-time", "a"}, long_line("a", "Sun Sep 09 01:46:40 2001")},
      {{"--full-time", "-1", "a"}, long_line("a", "Sun Sep 09 01:46:40 2001")},
  });
}

TEST_F(FormatAndTimeOptions, AccessTimeShownAndSorted) {
  const std::string a = long_line("a", "Nov  9  2004"), b = long_line("b", "Mar 13  2011"),
                    c = long_line("c", "Jan 10  2008");
  // The orders follow from the access dates b 2011, c 2008, a 2004. With -U or --sort=none the
  // operands stay as given, and -X falls back to name order because none of the names has an
  // extension.
  check({
      // Outside the long format -u alone sorts by access time, newest first.
      {{"-u"}, "b\nc\na\n"},
      {{"-ur"}, "a\nc\nb\n"},
      {{"--time=access"}, "b\nc\na\n"},
      {{"--time=a"}, "b\nc\na\n"},
      {{"--time", "use"}, "b\nc\na\n"},
      // In the long format it shows the access time and keeps name order...
      {{"-lu"}, "total 0\n" + a + b + c},
      {{"-l", "--time=atime"}, "total 0\n" + a + b + c},
      // ...unless a time sort is asked for.
      {{"-ltu"}, "total 0\n" + b + c + a},
      {{"-l", "--time=atime", "--sort=t"}, "total 0\n" + b + c + a},
      // An explicit sort key wins over the implied one.
      {{"-u", "-U", "-d", "c", "a", "b"}, "c\na\nb\n"},
      {{"-u", "--sort=none", "-d", "b", "a"}, "b\na\n"},
      {{"-u", "-X"}, "a\nb\nc\n"},
  });
}

TEST_F(OptionRuns, StatusChangeTimeShownAndSorted) {
  // A status change time cannot be set to a chosen value as times() does for the others, so this
  // test depends on the real clock and on c being changed after a.
  tree.file("a");
  tree.file("c");
  // c's status must change in a later whole second than a's. The file
  // system's clock is coarse and may lag the sleep, so change it again
  // until its stamp shows the later second.
  auto ctime_of = [&](const std::string &name) {
    struct stat status;
    EXPECT_EQ(stat(tree.path(name).c_str(), &status), 0);
    return status.st_ctime;
  };
  sleep(1);
  // Setting the mode it already has still updates the status change time, and keeps the -rw-r--r--
  // that long_line() expects.
  tree.mode("c", 0644);
  while (ctime_of("c") <= ctime_of("a")) {
    usleep(100 * 1000);
    tree.mode("c", 0644);
  }
  // The harness runs with TZ=UTC; a stamp of this run is recent.
  auto line_with_ctime = [&](const std::string &name) {
    struct stat status;
    EXPECT_EQ(stat(tree.path(name).c_str(), &status), 0);
    char text[64];
    strftime(text, sizeof text, "%b %e %H:%M", gmtime(&status.st_ctime));
    return long_line(name, text);
  };
  const std::string a = line_with_ctime("a"), c = line_with_ctime("c");
  // -lcr reverses the names and gives c, a, whereas -lctr reverses newest first and gives a, c.
  // The last row has no -c, so it shows the modification time, which the mode changes left alone.
  check({
      {{}, "a\nc\n"},
      {{"-c"}, "c\na\n"},
      {{"-c", "-r"}, "a\nc\n"},
      {{"--time=ctime"}, "c\na\n"},
      {{"--time=status", "-r"}, "a\nc\n"},
      // In the long format the change time is shown, in name order unless
      // a time sort is asked for.
      {{"-lc"}, "total 0\n" + a + c},
      {{"-lcr"}, "total 0\n" + c + a},
      {{"-l", "--time=ctime"}, "total 0\n" + a + c},
      {{"-lct"}, "total 0\n" + c + a},
      {{"-lctr"}, "total 0\n" + a + c},
      {{"-cU", "-d", "a", "c"}, "a\nc\n"},
      {{"-lr"}, "total 0\n" + long_line("c") + long_line("a")},
  });
}

TEST_F(OptionRuns, ColorsOnAndOff) {
  tree.file("a");
  const std::string colored = color_start + plain_colored("a") + "\n" + color_finish;
  // The short form n is accepted although never, no and none all begin with it, because they mean
  // the same. A terminal alone does not turn colors on: the last row has no --color and stays
  // plain.
  check({
      {{"--color", "a"}, colored},
      {{"--color=always", "a"}, colored},
      {{"--color=yes", "a"}, colored},
      {{"--color=never", "a"}, "a\n"},
      {{"--color=n", "a"}, "a\n"},
      {{"--color=no", "a"}, "a\n"},
      {{"--color=always", "--color=none", "a"}, "a\n"},
      // -f turns colors off, and a later --color turns them on again.
      {{"--color=always", "-f", "a"}, "a\n"},
      {{"-f", "--color=always", "a"}, colored},
      // The terminal test decides for auto and its synonyms.
      {{"--color=auto", "a"}, "a\n"},
      {{"--color=t", "a"}, "a\n"},
      {{"--color=if-tty", "a"}, "a\n"},
      {{"--color=auto", "a"}, colored, {}, stdout_kind::terminal},
      {{"--color=t", "a"}, colored, {}, stdout_kind::terminal},
      {{"a"}, "a\n", {}, stdout_kind::terminal},
  });
}

// Four names that make two columns of a 20-column line; the gap after the
// short name in the first row crosses a tab stop.
class ColumnOptions : public OptionRuns {
 protected:
  // One row needs 4+2+12+2+1+2+1 = 24 columns, too many for a width of 20. Two rows need 12+2+1 =
  // 15, so they fit, filled downwards: abcd and abcdefghijkl, then x and y.
  void SetUp() override {
    for (const char *name : {"abcd", "abcdefghijkl", "x", "y"}) tree.file(name);
  }
  // The second column starts 14 columns in, two past the longest name, so the gap after abcd
  // covers 10 columns. The other gap is two blanks with each tab size used here and needs no
  // parameter.
  static std::string two_rows(const std::string &gap) {
    return "abcd" + gap + "x\nabcdefghijkl  y\n";
  }
};

TEST_F(ColumnOptions, WidthFromOptionEnvironmentOrTerminal) {
  const std::string narrow = two_rows("\t      ");
  const std::string one_row = "abcd  abcdefghijkl  x  y\n";
  // Widths may be decimal, hexadecimal or octal: 0x14 and 024 are both 20. Text after the number
  // is ignored, so 20x is 20 as well. A pipe's default width has room for the 24 columns of
  // one_row.
  check({
      {{"-C"}, one_row},
      {{"-C", "-w", "20"}, narrow},
      {{"-C", "--width=0x14"}, narrow},
      {{"-C", "-w20x"}, narrow},
      {{"-C"}, narrow, {"COLUMNS=20"}},
      {{"-C"}, narrow, {"COLUMNS=20x"}},
      {{"-C"}, narrow, {"COLUMNS=024"}},
      {{"-C", "-w", "100"}, one_row, {"COLUMNS=20"}},
      {{"-C"}, one_row, {"COLUMNS="}},
  });

  // The terminal's width wins over COLUMNS, and -w over the terminal.
  for (const auto &[args, out] : std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{}, narrow}, {{"-C"}, narrow}, {{"-w", "100"}, one_row}}) {
    run_options options;
    options.cwd = tree.root();
    // Obeying COLUMNS=100 would give one_row, so narrow shows that the terminal's 20 was used
    // instead.
    options.env = {"COLUMNS=100"};
    options.output = stdout_kind::terminal;
    options.terminal_width = 20;
    run_result r = run_program(program_path(), args, options);
    EXPECT_EQ(r.out, out) << label(args);
    EXPECT_EQ(r.status, 0);
  }
}

TEST_F(ColumnOptions, TabStopsFromEnvironmentOptionsAndColors) {
  const std::vector<std::string> args = {"-C", "-w", "20"};
  auto with = [&](std::initializer_list<std::string> more) {
    std::vector<std::string> all = args;
    all.insert(all.end(), more);
    return all;
  };
  const std::string colored_blanks = color_start + plain_colored("abcd") + "          " +
                                     plain_colored("x") + "\n" + plain_colored("abcdefghijkl") +
                                     "  " + plain_colored("y") + "\n" + color_finish;
  const std::string colored_tabs = color_start + plain_colored("abcd") + "\t      " +
                                   plain_colored("x") + "\n" + plain_colored("abcdefghijkl") +
                                   "  " + plain_colored("y") + "\n" + color_finish;
  // With stops every 4 columns the gap from 4 to 14 is a tab to 8, a tab to 12 and two blanks;
  // with size 0 it is ten blanks. --color switches tabs off even against TABSIZE, but a later -T
  // brings them back. Under POSIXLY_CORRECT the variable is not used, so junk in it gives no
  // warning.
  check({
      {args, two_rows("\t      ")},
      {args, two_rows("\t\t  "), {"TABSIZE=4"}},
      {args, two_rows("          "), {"TABSIZE=0"}},
      {args, two_rows("\t\t  "), {"TABSIZE=0x4"}},
      {args, two_rows("\t      "), {"TABSIZE=4", "POSIXLY_CORRECT=1"}},
      {args, two_rows("\t      "), {"TABSIZE=junk", "POSIXLY_CORRECT="}},
      {with({"-T4"}), two_rows("\t\t  ")},
      {with({"--tabsize=0"}), two_rows("          ")},
      {with({"-T", "8"}), two_rows("\t      "), {"TABSIZE=4"}},
      {with({"--color=always"}), colored_blanks},
      {with({"--color=always"}), colored_blanks, {"TABSIZE=4"}},
      {with({"--color=always", "-T8"}), colored_tabs},
      {with({"-T8", "--color=always"}), colored_blanks},
  });
}

TEST_F(OptionRuns, EnvironmentWarnings) {
  tree.file("a");
  const std::string width = me() + ": ignoring invalid width in environment variable COLUMNS: ";
  const std::string tabs = me() + ": ignoring invalid tab size in environment variable TABSIZE: ";
  // 4294967376 is 2^32 + 80: cut to 32 bits it would pass as a width of 80, so that row needs the
  // range checked on the full number. Warnings leave the exit status at 0.
  struct {
    std::vector<std::string> env;
    std::string err;
    std::string out = "a\n";
  } cases[] = {
      {{"COLUMNS=0"}, width + "0\n"},
      {{"COLUMNS=-1"}, width + "-1\n"},
      {{"COLUMNS=wide"}, width + "wide\n"},
      {{"COLUMNS=4294967376"}, width + "4294967376\n"},
      {{"COLUMNS="}, ""},
      {{"COLUMNS=100x"}, ""},
      {{"TABSIZE="}, tabs + "\n"},
      {{"TABSIZE=-8"}, tabs + "-8\n"},
      {{"TABSIZE=eight"}, tabs + "eight\n"},
      {{"TABSIZE=0"}, ""},
      {{"TABSIZE=", "POSIXLY_CORRECT=1"}, ""},
      {{"COLUMNS=x", "TABSIZE=y"}, width + "x\n" + tabs + "y\n"},
      // The values are quoted in the style QUOTING_STYLE chose.
      {{"COLUMNS=x", "QUOTING_STYLE=c"}, width + "\"x\"\n", "\"a\"\n"},
  };
  for (const auto &c : cases) {
    run_result r = vesk({"a"}, c.env);
    EXPECT_EQ(r.out, c.out) << label({}, c.env);
    EXPECT_EQ(r.err, c.err) << label({}, c.env);
    EXPECT_EQ(r.status, 0) << label({}, c.env);
  }
}

TEST_F(OptionRuns, QuotingStyleFromEnvironmentAndOptions) {
  tree.file("a b");
  tree.file("a=b");
  // The variable's value matches in any case and may be shortened, so eSc is escape. sh fits both
  // shell and shell-always and is ignored, while Shell matches a keyword in full and is taken. An
  // option wins over the variable, as -N does over c.
  check({
      {{"-d", "a b"}, "a b\n"},
      {{"-d", "a b"}, "a\\ b\n", {"QUOTING_STYLE=ESCAPE"}},
      {{"-d", "a b"}, "a\\ b\n", {"QUOTING_STYLE=eSc"}},
      {{"-d", "a b"}, "'a b'\n", {"QUOTING_STYLE=Shell"}},
      // Ambiguous or unknown values are ignored without a word.
      {{"-d", "a b"}, "a b\n", {"QUOTING_STYLE=sh"}},
      {{"-d", "a b"}, "a b\n", {"QUOTING_STYLE=bogus"}},
      {{"-N", "a b"}, "a b\n", {"QUOTING_STYLE=c"}},
      {{"-b", "a b"}, "a\\ b\n"},
      {{"-Q", "a b"}, "\"a b\"\n"},
      {{"--quote-name", "-N", "a b"}, "a b\n"},
      {{"--quoting-style=c", "a b"}, "\"a b\"\n"},
      {{"--quoting-style=shell-a", "a b"}, "'a b'\n"},
      // Indicator characters in names get a backslash in the escape styles
      // only when indicators are shown.
      {{"-b", "a=b"}, "a=b\n"},
      {{"-bF", "a=b"}, "a\\=b\n"},
      {{"-b", "-p", "a=b"}, "a\\=b\n"},
      {{"-Q", "--indicator-style=classify", "a=b"}, "\"a\\=b\"\n"},
      {{"-F", "a=b"}, "a=b\n"},
  });
}

TEST_F(OptionRuns, VariantDefaults) {
  tree.file("a b");
  tree.file("c");
  check({
      {{}, "a b\nc\n"},
      {{}, "a b  c\n", {}, stdout_kind::terminal},
      {{"-1"}, "a b\nc\n", {}, stdout_kind::terminal},
  });
  // tembo prints columns and escapes names even into a pipe. -1 and -N each change one of these
  // defaults and keep the other.
  check({{{}, "a\\ b  c\n"}, {{"-1"}, "a\\ b\nc\n"}, {{"-N"}, "a b  c\n"}}, "tembo");
  // quillo starts in the long format. -1 leaves it long, just as it does after -l, but -C replaces
  // it.
  check({{{}, "total 0\n" + long_line("a\\ b") + long_line("c")},
         {{"-1"}, "total 0\n" + long_line("a\\ b") + long_line("c")},
         {{"-C"}, "a\\ b  c\n"}},
        "quillo");
}

TEST_F(OptionRuns, ControlCharactersByTerminalTest) {
  tree.file("x\ty");
  // A tab in a name goes through to a pipe but becomes ? on a terminal. An option overrides that
  // default, and the later of two options wins.
  check({
      {{"x\ty"}, "x\ty\n"},
      {{"-q", "x\ty"}, "x?y\n"},
      {{"--hide-control-chars", "--show-control-chars", "x\ty"}, "x\ty\n"},
      {{"-1", "x\ty"}, "x?y\n", {}, stdout_kind::terminal},
      {{"-1", "--show-control-chars", "x\ty"}, "x\ty\n", {}, stdout_kind::terminal},
  });
}

TEST_F(OptionRuns, KeywordAbbreviationsAccepted) {
  // The orders differ by key: size gives a.z, c, bb, and extension gives bb, c, a.z, since names
  // without one come first. The execute permission earns a.z the * of classify, which file-type
  // does not add.
  tree.file("a.z", 30, 0755);
  tree.file("bb", 10);
  tree.file("c", 20);
  // A keyword written in full is taken even if it begins another, so c does not clash with
  // clocale. -r reverses ties too: bb and c both lack an extension, and --sort=ext -r puts c
  // first.
  check({
      {{"--format=commas"}, "a.z, bb, c\n"},
      {{"--format=co"}, "a.z, bb, c\n"},
      {{"--format=h"}, "a.z  bb  c\n"},
      {{"--format", "single", "-C"}, "a.z  bb  c\n"},
      {{"--format=si"}, "a.z\nbb\nc\n"},
      {{"--sort=s"}, "a.z\nc\nbb\n"},
      {{"--sort=e"}, "bb\nc\na.z\n"},
      {{"--sort=ext", "-r"}, "a.z\nc\nbb\n"},
      {{"--sort=v", "-r"}, "c\nbb\na.z\n"},
      {{"--sort=n", "-d", "c", "a.z"}, "c\na.z\n"},
      {{"--indicator-style=f", "a.z"}, "a.z\n"},
      {{"--indicator-style=cl", "a.z"}, "a.z*\n"},
      {{"--indicator-style=n", "-F", "a.z"}, "a.z*\n"},
      {{"-F", "--indicator-style=n", "a.z"}, "a.z\n"},
      {{"--quoting-style=c", "bb"}, "\"bb\"\n"},
      {{"--quoting-style=cl", "bb"}, "\"bb\"\n"},
      {{"--quoting-style=lo", "bb"}, "`bb'\n"},
  });
}

TEST_F(OptionRuns, KeywordFailuresListValidArguments) {
  const std::string hint = "Try `" + me() + " --help' for more information.\n";
  // Each line of such a list holds the synonyms of one value. An abbreviation is ambiguous when it
  // fits keywords on different lines: v and ver fit both verbose and vertical, while verb is
  // enough.
  const std::string formats =
      "Valid arguments are:\n  - `verbose', `long'\n  - `commas'\n"
      "  - `horizontal', `across'\n  - `vertical'\n  - `single-column'\n";
  // Here l fits literal and locale. Case counts on the command line, so ESCAPE is invalid although
  // QUOTING_STYLE accepts it.
  const std::string quoting =
      "Valid arguments are:\n  - `literal'\n  - `shell'\n  - `shell-always'\n  - `c'\n"
      "  - `escape'\n  - `locale'\n  - `clocale'\n";
  // The argument must be the start of a keyword, not the other way round, so longer does not match
  // long.
  struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"--color=a"},
       me() + ": ambiguous argument `a' for `--color'\nValid arguments are:\n"
              "  - `always', `yes', `force'\n  - `never', `no', `none'\n"
              "  - `auto', `tty', `if-tty'\n" + hint},
      {{"--format=v"}, me() + ": ambiguous argument `v' for `--format'\n" + formats + hint},
      {{"--format=ver"}, me() + ": ambiguous argument `ver' for `--format'\n" + formats + hint},
      {{"--format", "x"}, me() + ": invalid argument `x' for `--format'\n" + formats + hint},
      {{"--format=longer"}, me() + ": invalid argument `longer' for `--format'\n" + formats + hint},
      {{"--quoting-style=l"},
       me() + ": ambiguous argument `l' for `--quoting-style'\n" + quoting + hint},
      {{"--quoting-style=sh"},
       me() + ": ambiguous argument `sh' for `--quoting-style'\n" + quoting + hint},
      {{"--quoting-style=ESCAPE"},
       me() + ": invalid argument `ESCAPE' for `--quoting-style'\n" + quoting + hint},
      {{"--sort="},
       me() + ": ambiguous argument `' for `--sort'\nValid arguments are:\n  - `none'\n"
              "  - `time'\n  - `size'\n  - `extension'\n  - `version'\n" + hint},
      {{"--time=mtime"},
       me() + ": invalid argument `mtime' for `--time'\nValid arguments are:\n"
              "  - `atime', `access', `use'\n  - `ctime', `status'\n" + hint},
      {{"--indicator-style=Classify"},
       me() + ": invalid argument `Classify' for `--indicator-style'\nValid arguments are:\n"
              "  - `none'\n  - `classify'\n  - `file-type'\n" + hint},
  };
  for (const auto &c : cases) {
    run_result r = vesk(c.args);
    EXPECT_EQ(r.out, "") << label(c.args);
    EXPECT_EQ(r.err, c.err) << label(c.args);
    EXPECT_EQ(r.status, 1) << label(c.args);
  }
}

TEST_F(OptionRuns, ExitStatusesOfBadValues) {
  tree.file("a");
  // Bad widths and tab sizes exit with 1, bad block sizes with 2. The first bad option ends the
  // run, so -w 0 before --block-size=0 gives one message and status 1. 4294967296 is 2^32, which
  // would wrap to 0 in 32 bits, and 0 is an accepted tab size. -Q is read before -w fails, so x
  // appears in double quotes.
  struct {
    std::vector<std::string> args;
    std::string err;
    int status;
  } cases[] = {
      {{"a"}, "", 0},
      {{"-w", "0", "a"}, me() + ": invalid line width: 0\n", 1},
      {{"--width=abc", "a"}, me() + ": invalid line width: abc\n", 1},
      {{"-w", "", "a"}, me() + ": invalid line width: \n", 1},
      {{"-T", "-1", "a"}, me() + ": invalid tab size: -1\n", 1},
      {{"--tabsize=4294967296", "a"}, me() + ": invalid tab size: 4294967296\n", 1},
      {{"-Q", "-w", "x", "a"}, me() + ": invalid line width: \"x\"\n", 1},
      {{"--nope", "a"},
       me() + ": unrecognized option '--nope'\nTry `" + me() + " --help' for more information.\n",
       1},
      {{"--block-size=0", "a"}, me() + ": invalid block size `0'\n", 2},
      {{"--block-size=12x", "a"}, me() + ": invalid character following block size `12x'\n", 2},
      {{"-w", "0", "--block-size=0", "a"}, me() + ": invalid line width: 0\n", 1},
  };
  for (const auto &c : cases) {
    run_result r = vesk(c.args);
    EXPECT_EQ(r.err, c.err) << label(c.args);
    EXPECT_EQ(r.status, c.status) << label(c.args);
    if (c.status != 0) {
      EXPECT_EQ(r.out, "") << label(c.args);
    }
  }
}

TEST_F(OptionRuns, CapitalHWarnsEachTime) {
  tree.file("a");
  const std::string warning =
      me() + ": Warning: the meaning of `-H' will change in the future to conform to POSIX.\n"
             "Use `--si' for the old meaning.\n";
  run_result r = vesk({"-H", "a"});
  EXPECT_EQ(r.out, "a\n");
  EXPECT_EQ(r.err, warning);
  EXPECT_EQ(r.status, 0);
  // The warning goes by letter, not by argument, so two letters in one argument give two.
  EXPECT_EQ(vesk({"-HH", "a"}).err, warning + warning);
}

TEST_F(OptionRuns, OperandsAfterOptionsUnlessPosixlyCorrect) {
  tree.file("a");
  tree.file("-l");
  // An option after an operand still counts, so -d applies to `.` here. In the last row the file
  // comes before the directory even with -r; within the directory - sorts before a, so the
  // reversed order starts with a.
  check({
      {{"a", "-d", "."}, ".\na\n"},
      {{"--", "-l"}, "-l\n"},
      {{"a", "-r", "."}, "a\n\n.:\na\n-l\n"},
  });
  // Option reading stops at a, so -l names the file. Taken as an option it would print one long
  // line for a.
  run_result r = vesk({"a", "-l"}, {"POSIXLY_CORRECT=1"});
  EXPECT_EQ(r.out, "-l\na\n");
  EXPECT_EQ(r.status, 0);
}

}  // namespace
