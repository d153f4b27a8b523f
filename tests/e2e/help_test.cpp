// The help text, the usage hint after a bad command line and the version
// text of the three variants, as whole runs.
#include <unistd.h>

#include <gtest/gtest.h>

#include "harness.h"

namespace {

// Everything --help prints after the usage line.
constexpr const char help_body[] = R"help(List information about the FILEs (the current directory by default).
Sort entries alphabetically if none of -cftuSUX nor --sort.

  -a, --all                  do not hide entries starting with .
  -A, --almost-all           do not list implied . and ..
  -b, --escape               print octal escapes for nongraphic characters
      --block-size=SIZE      use SIZE-byte blocks
  -B, --ignore-backups       do not list implied entries ending with ~
  -c                         with -lt: sort by, and show, ctime (time of last
                               modification of file status information)
                               with -l: show ctime and sort by name
                               otherwise: sort by ctime
  -C                         list entries by columns
      --color[=WHEN]         control whether color is used to distinguish file
                               types.  WHEN may be `never', `always', or `auto'
  -d, --directory            list directory entries instead of contents
  -D, --posmark              generate output designed for Ombrel' posmark mode
  -f                         do not sort, enable -aU, disable -lst
  -F, --classify             append indicator (one of */=@|) to entries
      --format=WORD          across -x, commas -m, horizontal -x, long -l,
                               single-column -1, verbose -l, vertical -C
      --full-time            list both full date and full time
  -g                         (ignored)
  -G, --no-group             inhibit display of group information
  -h, --human-readable  print sizes in human readable format (e.g., 1K 234M 2G)
      --si                   likewise, but use powers of 1000 not 1024
  -H                         same as `--si' for now; soon to change
                               to conform to POSIX
      --indicator-style=WORD append indicator with style WORD to entry names:
                               none (default), classify (-F), file-type (-p)
  -i, --inode                print index number of each file
  -I, --ignore=PATTERN       do not list implied entries matching shell PATTERN
  -k, --kilobytes            like --block-size=1024
  -l                         use a long listing format
  -L, --dereference          list entries pointed to by symbolic links
  -m                         fill width with a comma separated list of entries
  -n, --numeric-uid-gid      list numeric UIDs and GIDs instead of names
  -N, --literal              print raw entry names (don't treat e.g. control
                               characters specially)
  -o                         use long listing format without group info
  -p, --file-type            append indicator (one of /=@|) to entries
  -q, --hide-control-chars   print ? instead of non graphic characters
      --show-control-chars   show non graphic characters as-is (default
                             unless program is `vesk' and output is a terminal)
  -Q, --quote-name           enclose entry names in double quotes
      --quoting-style=WORD   use quoting style WORD for entry names:
                               literal, locale, shell, shell-always, c, escape
  -r, --reverse              reverse order while sorting
  -R, --recursive            list subdirectories recursively
  -s, --size                 print size of each file, in blocks
  -S                         sort by file size
      --sort=WORD            extension -X, none -U, size -S, time -t,
                               version -v
                             status -c, time -t, atime -u, access -u, use -u
      --time=WORD            show time as WORD instead of modification time:
                               atime, access, use, ctime or status; use
                               specified time as sort key if --sort=time
  -t                         sort by modification time
  -T, --tabsize=COLS         assume tab stops at each COLS instead of 8
  -u                         with -lt: sort by, and show, access time
                               with -l: show access time and sort by name
                               otherwise: sort by access time
  -U                         do not sort; list entries in directory order
  -v                         sort by version
  -w, --width=COLS           assume screen width instead of current value
  -x                         list entries by lines instead of by columns
  -X                         sort alphabetically by entry extension
  -1                         list one file per line
      --help                 display this help and exit
      --version              output version information and exit

By default, color is not used to distinguish types of files.  That is
equivalent to using --color=none.  Using the --color option without the
optional WHEN argument is equivalent to using --color=always.  With
--color=auto, color codes are output only if standard output is connected
to a terminal (tty).

Report bugs to <vesk-bugs@tarnwick.invalid>.
)help";

// The name goes into the text exactly as given, with no directory stripped, so a test must pass
// the same string it hands to run_program: "./lister" gives "Usage: ./lister [OPTION]...
// [FILE]...". The raw string starts right after its delimiter and ends with a newline, so the
// result is the complete expected output and can be compared without trimming.
std::string full_help(const std::string &invoked) {
  return "Usage: " + invoked + " [OPTION]... [FILE]...\n" + help_body;
}

// Closes standard error, newline included, for most of the bad command lines tested here, but not
// for all: the "-w 0" case expects its message alone. That is why the cases append the hint
// themselves instead of a helper adding it to each message.
std::string hint(const std::string &invoked) {
  return "Try `" + invoked + " --help' for more information.\n";
}

// The full path from program_path() is both the command and the name expected in the usage line,
// so a program that printed only its base name would fail here.
TEST(Help, FullTextExactlyWithExitZero) {
  run_result r = run_program(program_path(), {"--help"});
  EXPECT_EQ(r.out, full_help(program_path()));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);

  // Abbreviated, mixed with other options and operands, on a terminal: the
  // same text, nothing listed.
  run_options terminal;
  terminal.output = stdout_kind::terminal;
  // "--he" works because no other long option in the help text begins with it; a new one starting
  // with "he" would make the abbreviation ambiguous and break this case. In the second run the
  // exact text and status 0 show that neither -l nor the missing operand leaves a trace.
  for (const std::vector<std::string> &args :
       {std::vector<std::string>{"--he"}, {"-l", "--help", "nonexistent"}}) {
    r = run_program(program_path(), args, terminal);
    EXPECT_EQ(r.out, full_help(program_path())) << testing::PrintToString(args);
    EXPECT_EQ(r.status, 0);
  }
}

TEST(Help, UsageLineNamesTheProgramAsInvoked) {
  fixture_tree tree;
  // The link's name differs from the file it points to, so the expected text can come only from
  // the name used to start the program. Both runs below start through the link, hence the ASSERT:
  // without it they would fail for an unrelated reason.
  ASSERT_EQ(::symlink(program_path().c_str(), tree.path("lister").c_str()), 0);
  run_options in_tree;
  // "./lister" is relative, so the run has to start in the tree's root, where the link is.
  in_tree.cwd = tree.root();
  run_result r = run_program("./lister", {"--help"}, in_tree);
  EXPECT_EQ(r.out, full_help("./lister"));
  EXPECT_EQ(r.status, 0);

  // The same link by its absolute path, still run from the tree's root. The full path must come
  // back twice, before the error and inside the hint, not shortened to "lister".
  r = run_program(tree.path("lister"), {"--bogus"}, in_tree);
  EXPECT_EQ(r.err, tree.path("lister") + ": unrecognized option '--bogus'\n" +
                       hint(tree.path("lister")));
  EXPECT_EQ(r.status, 1);
}

TEST(Help, HintAfterBadCommandLine) {
  const std::string me = program_path();
  // Each case holds the whole of standard error, so quoting counts: option parsing errors put
  // names in '...', while a bad value for --color is quoted `...'. A missing argument is worded
  // differently for -w and for --width, so both spellings have a case.
  struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"--bogus"}, me + ": unrecognized option '--bogus'\n" + hint(me)},
      {{"-Z"}, me + ": invalid option -- 'Z'\n" + hint(me)},
      {{"-w"}, me + ": option requires an argument -- 'w'\n" + hint(me)},
      {{"--width"}, me + ": option '--width' requires an argument\n" + hint(me)},
      {{"--help=x"}, me + ": option '--help' doesn't allow an argument\n" + hint(me)},
      // The first error ends the run: --help after it is never reached.
      {{"-w", "0", "--help"}, me + ": invalid line width: 0\n"},
      {{"--color=x", "--help"},
       me + ": invalid argument `x' for `--color'\nValid arguments are:\n"
            "  - `always', `yes', `force'\n  - `never', `no', `none'\n"
            "  - `auto', `tty', `if-tty'\n" + hint(me)},
  };
  // Nothing may reach standard output, not even in the two cases that also carry --help. EXPECT
  // lets the loop go on after a mismatch, and the printed arguments tell which case it was.
  for (const auto &c : cases) {
    run_result r = run_program(me, c.args);
    EXPECT_EQ(r.out, "") << testing::PrintToString(c.args);
    EXPECT_EQ(r.err, c.err) << testing::PrintToString(c.args);
    EXPECT_EQ(r.status, 1) << testing::PrintToString(c.args);
  }
}

// Opening /dev/full succeeds but writing to it fails with ENOSPC, which is where "No space left on
// device" comes from. The program must therefore notice that its buffered text did not go out and
// turn that into status 1; a plain exit after printing would report success for lost output.
TEST(Help, HelpToFullDeviceIsWriteError) {
  run_options full;
  full.output = stdout_kind::dev_full;
  run_result r = run_program(program_path(), {"--help"}, full);
  // No hint follows the message, because the command line itself was right.
  EXPECT_EQ(r.err, program_path() + ": write error: No space left on device\n");
  EXPECT_EQ(r.status, 1);
}

TEST(Version, EveryVariantNamesItself) {
  // What follows the program name, the same for all three variants; the leading space separates
  // the two. It has to be a std::string, since variant is a plain character pointer and variant +
  // rest would not compile with two of them.
  const std::string rest =
      " (tarnwick) 4.1\n"
      "Written by the vesk developers.\n"
      "\n"
      "Copyright (C) 2026 the vesk developers\n"
      "You may copy and share this program under the terms of the MIT licence.\n"
      "It comes with no warranty of any kind, as far as the law allows.\n";
  // Unlike the usage line, the version line carries the bare name although the program is started
  // by its full path, so the expected text uses variant and not program_path(variant).
  for (const char *variant : {"vesk", "tembo", "quillo"}) {
    run_result r = run_program(program_path(variant), {"--version"});
    EXPECT_EQ(r.out, variant + rest) << variant;
    EXPECT_EQ(r.err, "") << variant;
    EXPECT_EQ(r.status, 0) << variant;
  }
  // Options before it take effect first, those after it are never read.
  run_result r = run_program(program_path(), {"-l", "--vers", "--bogus"});
  // Had "--bogus" been parsed, the run would end with status 1 as in HintAfterBadCommandLine;
  // status 0 shows that parsing stopped at "--vers", the abbreviated --version.
  EXPECT_EQ(r.out, "vesk" + rest);
  EXPECT_EQ(r.status, 0);
}

}  // namespace
