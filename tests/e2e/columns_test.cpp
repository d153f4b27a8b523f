// The short formats end to end: columns down and across, the comma list,
// padding with tabs or blanks, names longer than the line, huge widths, the
// terminal defaults, and names with multibyte characters aligned by the
// columns they take on the screen.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "harness.h"

namespace {

run_result vesk_in(const fixture_tree &tree, const std::vector<std::string> &args,
                   run_options options = {}) {
  options.cwd = tree.root();
  return run_program(program_path(), args, options);
}

// Seven names of uneven lengths: at width 22 both column formats take three
// columns.
class SevenNames : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char *name : {"alpha", "b", "charlie", "d", "echo", "f", "golf"}) tree.file(name);
  }
  run_result vesk(const std::vector<std::string> &args, run_options options = {}) {
    return vesk_in(tree, args, options);
  }
  fixture_tree tree;
};

TEST_F(SevenNames, Layouts) {
  struct {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"-C", "-w", "22", "-T", "0"},
       "alpha    d     golf\n"
       "b        echo\n"
       "charlie  f\n"},
      {{"-x", "-w", "22", "-T", "0"},
       "alpha  b     charlie\n"
       "d      echo  f\n"
       "golf\n"},
      // Tabs replace runs of blanks only up to the last tab stop before
      // the next column; a gap that one blank closes stays a blank.
      {{"-C", "-w", "22", "-T", "8"},
       "alpha\t d     golf\n"
       "b\t echo\n"
       "charlie  f\n"},
      {{"-C", "-w", "22"},
       "alpha\t d     golf\n"
       "b\t echo\n"
       "charlie  f\n"},
      {{"-C", "-w", "2000000000", "-T", "0"}, "alpha  b  charlie  d  echo  f  golf\n"},
      {{"-x", "-w", "2000000000", "-T", "0"}, "alpha  b  charlie  d  echo  f  golf\n"},
      {{"-m", "-w", "2000000000"}, "alpha, b, charlie, d, echo, f, golf\n"},
      {{"-C", "-w", "1"}, "alpha\nb\ncharlie\nd\necho\nf\ngolf\n"},
      {{"-1"}, "alpha\nb\ncharlie\nd\necho\nf\ngolf\n"},
      {{"-x", "-w", "22", "-T", "0", "golf"}, "golf\n"},
      {{"-m", "golf"}, "golf\n"},
  };
  for (auto &c : cases) {
    const run_result r = vesk(c.args);
    EXPECT_EQ(r.out, c.out) << testing::PrintToString(c.args);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
  }
}

TEST_F(SevenNames, ColorsPadWithBlanksOnly) {
  const auto c = [](const std::string &name) { return "\x1b[0m" + name + "\x1b[0m"; };
  const run_result r = vesk({"--color=always", "-C", "-w", "22"});
  EXPECT_EQ(r.out, "\x1b[0m" + c("alpha") + "    " + c("d") + "     " + c("golf") + "\n" +
                       c("b") + "        " + c("echo") + "\n" + c("charlie") + "  " + c("f") +
                       "\n\x1b[m");
}

// A width far beyond any listing must not make the layout reserve room for
// every column the width could hold.
TEST_F(SevenNames, HugeWidthNeedsLittleMemory) {
  run_options limited;
  if (!sanitized_build()) limited.shell_prefix = "ulimit -v 200000;";
  run_result r = vesk({"-C", "-T", "0", "-w", "2000000000"}, limited);
  EXPECT_EQ(r.out, "alpha  b  charlie  d  echo  f  golf\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);

  limited.env = {"COLUMNS=2000000000"};
  r = vesk({"-x", "-T", "0"}, limited);
  EXPECT_EQ(r.out, "alpha  b  charlie  d  echo  f  golf\n");
  EXPECT_EQ(r.status, 0);
}

// Nor in the square of a large directory's number of entries.
TEST(ColumnLayout, HugeWidthWithManyEntries) {
  fixture_tree tree;
  std::string expected;
  for (int i = 0; i < 20000; ++i) {
    char name[16];
    snprintf(name, sizeof name, "f%05d", i);
    tree.file(name);
    expected += name;
    expected += i + 1 < 20000 ? "  " : "\n";
  }
  run_options limited;
  if (!sanitized_build()) limited.shell_prefix = "ulimit -v 200000;";
  for (const char *format : {"-C", "-x"}) {
    const run_result r = vesk_in(tree, {format, "-T", "0", "-w", "2000000000"}, limited);
    EXPECT_EQ(r.out, expected) << format;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
  }
}

TEST(CommaList, WrapsBeforeTheWidth) {
  fixture_tree tree;
  tree.dir("seven");
  tree.dir("eight");
  for (const char *name : {"aaaaaaa", "bbbbbbb", "ccccccc"}) tree.file(std::string("seven/") + name);
  for (const char *name : {"aaaaaaaa", "bbbbbbbb", "cccccccc"})
    tree.file(std::string("eight/") + name);
  EXPECT_EQ(vesk_in(tree, {"-m", "-w", "20", "seven"}).out, "aaaaaaa, bbbbbbb, \nccccccc\n");
  EXPECT_EQ(vesk_in(tree, {"-m", "-w", "20", "eight"}).out, "aaaaaaaa, \nbbbbbbbb, cccccccc\n");
}

TEST(ColumnLayout, NameLongerThanTheLine) {
  fixture_tree tree;
  for (const char *name : {"a", "averylongname", "b"}) tree.file(name);
  EXPECT_EQ(vesk_in(tree, {"-C", "-w", "10"}).out, "a\naverylongname\nb\n");
  EXPECT_EQ(vesk_in(tree, {"-x", "-w", "10"}).out, "a\naverylongname\nb\n");
  EXPECT_EQ(vesk_in(tree, {"-m", "-w", "10"}).out, "a, \naverylongname, \nb\n");
}

TEST(ColumnLayout, BlockCountsWidenEveryEntry) {
  fixture_tree tree;
  for (const char *name : {"a", "b", "c"}) tree.file(name);
  const run_result r = vesk_in(tree, {"-s", "-x", "-w", "20", "-T", "0", "a", "b", "c"});
  EXPECT_EQ(r.out, "   0 a     0 b\n   0 c\n");
}

TEST(ColumnLayout, QuotedNamesLongerThanTheBufferAreWrittenWhole) {
  fixture_tree tree;
  std::string path;
  for (int depth = 0; depth < 9; ++depth) {
    path += std::string(200, static_cast<char>('a' + depth));
    tree.dir(path);
    path += "/";
  }
  path += "file";
  tree.file(path);
  ASSERT_GT(path.size(), 1024u);
  EXPECT_EQ(vesk_in(tree, {"-1", path}).out, path + "\n");
  EXPECT_EQ(vesk_in(tree, {"-Q", "-m", path, path}).out,
            "\"" + path + "\", \n\"" + path + "\"\n");
}

// On a terminal vesk lays names out in columns of the terminal's width and
// shows control bytes as '?'; on a pipe it writes one name per line as is.
TEST(TerminalDefaults, ColumnsAndHiddenControlBytes) {
  fixture_tree tree;
  for (const char *name : {"alpha", "b", "c\x01" "d", "echo"}) tree.file(name);
  run_options terminal;
  terminal.output = stdout_kind::terminal;
  terminal.terminal_width = 12;
  EXPECT_EQ(vesk_in(tree, {}, terminal).out, "alpha  c?d\nb      echo\n");
  terminal.terminal_width = 80;
  EXPECT_EQ(vesk_in(tree, {}, terminal).out, "alpha  b  c?d  echo\n");
  EXPECT_EQ(vesk_in(tree, {}).out, "alpha\nb\nc\x01" "d\necho\n");
  EXPECT_EQ(vesk_in(tree, {"-q"}).out, "alpha\nb\nc?d\necho\n");
}

TEST(HiddenControlBytes, ReplacedAfterQuoting) {
  fixture_tree tree;
  tree.file("a\nb");
  tree.file("c\td");
  EXPECT_EQ(vesk_in(tree, {"-q"}).out, "a?b\nc?d\n");
  EXPECT_EQ(vesk_in(tree, {"-q", "-Q"}).out, "\"a\\nb\"\n\"c\\td\"\n");
  EXPECT_EQ(vesk_in(tree, {"-q", "--quoting-style=shell-always"}).out, "'a?b'\n'c?d'\n");
  EXPECT_EQ(vesk_in(tree, {"-q", "-m"}).out, "a?b, c?d\n");
}

// Names taking fewer columns than bytes: an accented word written with
// precomposed letters (4 columns, 6 bytes), two CJK characters and a letter
// (5 columns, 7 bytes), and a letter with a combining accent before four
// letters (5 columns, 7 bytes).
class WideNames : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const std::string &name : {accented, cjk, combining, std::string("w"),
                                    std::string("y"), std::string("z")})
      tree.file(name);
  }
  run_result vesk(const std::vector<std::string> &args, const char *locale,
                  stdout_kind output = stdout_kind::pipe) {
    run_options options;
    options.env = {std::string("LC_ALL=") + locale};
    options.output = output;
    options.terminal_width = 20;
    return vesk_in(tree, args, options);
  }
  const std::string accented = "\xc3\xa9t\xc3\xa9s";
  const std::string cjk = "\xe6\x97\xa5\xe6\x9c\xac" "x";
  const std::string combining = "e\xcc\x81" "abcd";
  fixture_tree tree;
};

TEST_F(WideNames, TerminalAlignsByDisplayColumns) {
  EXPECT_EQ(vesk({}, "C.UTF-8", stdout_kind::terminal).out,
            combining + "  y  " + accented + "\n" + "w      z  " + cjk + "\n");
  // Single-byte locale: every byte is a column, and the bytes of the
  // multibyte characters are not printable there.
  EXPECT_EQ(vesk({}, "C", stdout_kind::terminal).out,
            "e??abcd  y  ??t??s\n"
            "w\t z  ??????x\n");
}

TEST_F(WideNames, AcrossAndCommas) {
  EXPECT_EQ(vesk({"-x", "-w", "20", "-T", "0"}, "C.UTF-8").out,
            combining + "  w     y\n" + "z      " + accented + "  " + cjk + "\n");
  EXPECT_EQ(vesk({"-x", "-w", "20", "-T", "0"}, "C").out,
            combining + "  w\n" + "y        z\n" + accented + "   " + cjk + "\n");
  EXPECT_EQ(vesk({"-m", "-w", "12"}, "C.UTF-8").out,
            combining + ", w, \ny, z, \n" + accented + ", " + cjk + "\n");
  EXPECT_EQ(vesk({"-m", "-w", "12"}, "C").out,
            combining + ", \nw, y, z, \n" + accented + ", \n" + cjk + "\n");
}

}  // namespace
