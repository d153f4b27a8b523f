// Operands of every awkward kind, each plain and with -d, -l, -R and -F: the
// empty name, "-", ".", "..", "/", a trailing slash, a leading double slash,
// a missing name, a dangling link, a link to a directory, one operand given
// twice and one past the path limit. Each case checks standard output,
// standard error and the exit status of one whole run; the empty operand
// sits among others, so that its diagnostic's place and the sections after
// it are seen too. Listings are sorted by name and directories hold no
// directory's size, so neither the file system's entry order nor its sizes
// show.
#include <limits.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "harness.h"

namespace {

class Operands : public ::testing::Test {
 protected:
  void SetUp() override {
    tree.file("-");
    tree.file("f");
    tree.dir("d");
    tree.file("d/x");
    tree.dir("d/s");
    tree.file("d/s/y");
    tree.symlink("dangling", "nowhere");
    tree.symlink("dl", "d");
  }
  // The line that reports operand name with the system's text for its error.
  static std::string failed(const std::string &name, const std::string &text) {
    return program_path() + ": " + name + ": " + text + "\n";
  }
  static std::string missing(const std::string &name) {
    return failed(name, "No such file or directory");
  }
  // A long line of a file the running user made at the fixture's time,
  // without its name.
  static std::string long_line(const char *mode, const char *size) {
    return std::string(mode) + "    1 " + owner_column() + group_column() + size +
           " Sep  9  2001 ";
  }
  fixture_tree tree;
};

// What one run must give; out is not compared when absent (listings of
// directories outside the fixture).
struct operand_case {
  std::vector<std::string> args;
  std::optional<std::string> out;
  std::string err;
  int status;
};

TEST_F(Operands, EachKindPlainAndWithTheListingOptions) {
  const std::string nope = missing("nope");
  const std::string empty = missing("");
  // Through the root: a name that begins with two slashes is used as given.
  const std::string twice = "/" + tree.root();
  // Every component exists, but the whole is longer than the system takes.
  std::string too_long = "d";
  while (too_long.size() <= PATH_MAX) too_long += "/../d";
  too_long += "/x";
  const std::string too_long_err = failed(too_long, "File name too long");
  const std::string file_line = long_line("-rw-r--r--", "       0");

  const operand_case cases[] = {
      // The empty name is no file, wherever it stands and whatever the options.
      {{"f", "", "d"}, "f\n\nd:\ns\nx\n", empty, 1},
      {{"-d", "f", "", "d"}, "d\nf\n", empty, 1},
      {{"-l", "f", "", "-"}, file_line + "-\n" + file_line + "f\n", empty, 1},
      {{"-R", "f", "", "d"}, "f\n\nd:\ns\nx\n\nd/s:\ny\n", empty, 1},
      {{"-F", "f", "", "d"}, "f\n\nd:\ns/\nx\n", empty, 1},
      {{"-dF", ""}, "", empty, 1},
      {{"-r", "", "d"}, "d:\nx\ns\n", empty, 1},
      {{"nope", "", "gone"}, "", nope + empty + missing("gone"), 1},
      {{"f", ""}, "f\n", empty, 1},
      {{"", ""}, "", empty + empty, 1},
      // Nothing of it before the trailer or the closing color sequence.
      {{"-lD", "f", ""},
       "  " + file_line + "f\n//POSMARK// " + std::to_string(2 + file_line.size()) + " " +
           std::to_string(3 + file_line.size()) +
           "\n//POSMARK-OPTIONS// --quoting-style=literal\n",
       empty, 1},
      {{"-dlD", ""}, "//POSMARK-OPTIONS// --quoting-style=literal\n", empty, 1},
      {{"--color=always", "f", ""}, "\033[0m\033[0mf\033[0m\n\033[m", empty, 1},
      {{"--color=always", "-d", ""}, "\033[0m\033[m", empty, 1},

      // "-" is a name like any other.
      {{"-"}, "-\n", "", 0},
      {{"-d", "-"}, "-\n", "", 0},
      {{"-l", "-"}, file_line + "-\n", "", 0},
      {{"-F", "-", "nope"}, "-\n", nope, 1},
      {{"--", "-"}, "-\n", "", 0},

      // The working directory, alone: no header unless recursing.
      {{"."}, "-\nd\ndangling\ndl\nf\n", "", 0},
      {{"-d", "."}, ".\n", "", 0},
      {{"-dF", "."}, "./\n", "", 0},
      {{"-R", "."}, ".:\n-\nd\ndangling\ndl\nf\n\n./d:\ns\nx\n\n./d/s:\ny\n", "", 0},
      {{"-F", "."}, "-\nd/\ndangling@\ndl@\nf\n", "", 0},

      // Directories outside the fixture: only what does not depend on the host.
      {{".."}, std::nullopt, "", 0},
      {{"-d", ".."}, "..\n", "", 0},
      {{"-dF", ".."}, "../\n", "", 0},
      {{"/"}, std::nullopt, "", 0},
      {{"-d", "/"}, "/\n", "", 0},
      {{"-dF", "/"}, "//\n", "", 0},
      {{"-d", "/", "..", "."}, ".\n..\n/\n", "", 0},

      // A trailing slash: the name is kept as given, and joined without a
      // second slash; after a file it is an error.
      {{"d/"}, "s\nx\n", "", 0},
      {{"-d", "d/"}, "d/\n", "", 0},
      {{"-dF", "d/"}, "d//\n", "", 0},
      {{"-R", "d/"}, "d/:\ns\nx\n\nd/s:\ny\n", "", 0},
      {{"-F", "d/"}, "s/\nx\n", "", 0},
      {{"dl/"}, "s\nx\n", "", 0},
      {{"-dF", "dl/"}, "dl//\n", "", 0},
      {{"f/"}, "", failed("f/", "Not a directory"), 1},
      {{"-d", "f/"}, "", failed("f/", "Not a directory"), 1},

      // A leading double slash.
      {{twice + "/f"}, twice + "/f\n", "", 0},
      {{"-d", twice + "/d"}, twice + "/d\n", "", 0},
      {{"-l", twice + "/f"}, file_line + twice + "/f\n", "", 0},
      {{"-R", twice + "/d"}, twice + "/d:\ns\nx\n\n" + twice + "/d/s:\ny\n", "", 0},
      {{"-F", twice + "/d"}, "s/\nx\n", "", 0},

      // A missing name.
      {{"nope"}, "", nope, 1},
      {{"-d", "nope"}, "", nope, 1},
      {{"-l", "nope"}, "", nope, 1},
      {{"-R", "nope"}, "", nope, 1},
      {{"-F", "nope"}, "", nope, 1},
      {{"nope", "d"}, "d:\ns\nx\n", nope, 1},

      // A dangling link is listed as the link it is; following it fails.
      {{"dangling"}, "dangling\n", "", 0},
      {{"-d", "dangling"}, "dangling\n", "", 0},
      {{"-l", "dangling"}, long_line("lrwxrwxrwx", "       7") + "dangling -> nowhere\n", "", 0},
      {{"-R", "dangling"}, "dangling\n", "", 0},
      {{"-F", "dangling"}, "dangling@\n", "", 0},
      {{"-L", "dangling"}, "", missing("dangling"), 1},

      // A link to a directory stands for it, named by the link in the
      // header; with -d it is shown as a directory, in the long format as
      // the link.
      {{"dl"}, "s\nx\n", "", 0},
      {{"-d", "dl"}, "dl\n", "", 0},
      {{"-dF", "dl"}, "dl/\n", "", 0},
      {{"-l", "dl"}, long_line("lrwxrwxrwx", "       1") + "dl -> d\n", "", 0},
      {{"-R", "dl"}, "dl:\ns\nx\n\nd/s:\ny\n", "", 0},
      {{"-F", "dl"}, "s/\nx\n", "", 0},
      {{"f", "dl"}, "f\n\ndl:\ns\nx\n", "", 0},

      // The same operand twice is listed twice.
      {{"f", "f"}, "f\nf\n", "", 0},
      {{"-d", "d", "d"}, "d\nd\n", "", 0},
      {{"-l", "f", "f"}, file_line + "f\n" + file_line + "f\n", "", 0},
      {{"d", "d"}, "d:\ns\nx\n\nd:\ns\nx\n", "", 0},
      {{"-F", "dl", "dl"}, "dl:\ns/\nx\n\ndl:\ns/\nx\n", "", 0},
      {{"nope", "nope"}, "", nope + nope, 1},

      // Past the path limit, though every component exists.
      {{too_long}, "", too_long_err, 1},
      {{"-d", too_long}, "", too_long_err, 1},
      {{"-l", too_long}, "", too_long_err, 1},
      {{"-R", "f", too_long}, "f\n", too_long_err, 1},
  };
  for (const operand_case &c : cases) {
    const run_result r = run_vesk(c.args, tree.root());
    const std::string shown = testing::PrintToString(c.args);
    if (c.out) {
      EXPECT_EQ(r.out, *c.out) << shown;
    }
    EXPECT_EQ(r.err, c.err) << shown;
    EXPECT_EQ(r.status, c.status) << shown;
  }
}

}  // namespace
