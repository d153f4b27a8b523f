// Colored listings end to end: the built-in sequence of every file type,
// the sequences at the start and the end of a run, suffix rules, a custom
// end sequence, orphan and missing link targets, links colored as their
// targets, an unparsable configuration, and the type indicators.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.h"

namespace {

const std::string start = "\x1b[0m";  // normal text, written once first
const std::string finish = "\x1b[m";  // written once at the very end

// name framed by the sequence for value and the built-in end sequence.
std::string painted(const std::string &value, const std::string &name) {
  return "\x1b[" + value + "m" + name + "\x1b[0m";
}

class ColoredListing : public ::testing::Test {
 protected:
  void SetUp() override {
    tree.dir("d");
    tree.file("f");
    tree.file("x", 0, 0755);
    tree.symlink("l", "f");
    tree.fifo("p");
    tree.socket("s");
  }
  run_result vesk(const std::vector<std::string> &args, const std::vector<std::string> &env = {}) {
    return run_vesk(args, tree.root(), env);
  }
  fixture_tree tree;
};

TEST_F(ColoredListing, BuiltInColorsPerFileType) {
  const run_result r = vesk({"--color=always"});
  EXPECT_EQ(r.out, start + painted("01;34", "d") + "\n" + painted("0", "f") + "\n" +
                       painted("01;36", "l") + "\n" + painted("33", "p") + "\n" +
                       painted("01;35", "s") + "\n" + painted("01;32", "x") + "\n" + finish);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

TEST_F(ColoredListing, CharacterDeviceAndChangedSlots) {
  const run_result r =
      vesk({"--color=always", "-d", "/dev/null", "d", "f"}, {"VESK_COLORS=cd=7:di=01;31::no=1"});
  EXPECT_EQ(r.out, "\x1b[1m" + std::string("\x1b[7m/dev/null\x1b[1m\n") +
                       "\x1b[01;31md\x1b[1m\n\x1b[0mf\x1b[1m\n" + finish);
}

TEST_F(ColoredListing, SuffixRulesNewestFirstAndOnlyForPlainFiles) {
  tree.dir("sub");
  tree.file("sub/a.tar.gz");
  tree.file("sub/b.gz");
  tree.file("sub/c.gz", 0, 0755);
  tree.dir("sub/d.gz");
  const std::string tail = painted("01;32", "c.gz") + "\n" + painted("01;34", "d.gz") + "\n";
  EXPECT_EQ(vesk({"--color=always", "sub"}, {"VESK_COLORS=*.gz=01;31:*.tar.gz=01;33"}).out,
            start + painted("01;33", "a.tar.gz") + "\n" + painted("01;31", "b.gz") + "\n" +
                tail + finish);
  EXPECT_EQ(vesk({"--color=always", "sub"}, {"VESK_COLORS=*.tar.gz=01;33:*.gz=01;31"}).out,
            start + painted("01;31", "a.tar.gz") + "\n" + painted("01;31", "b.gz") + "\n" +
                tail + finish);
}

TEST_F(ColoredListing, EmptyEndSequence) {
  const run_result r = vesk({"--color=always", "-d", "d", "f"}, {"VESK_COLORS=ec="});
  EXPECT_EQ(r.out, "\x1b[01;34md\n\x1b[0mf\n" + finish);
}

TEST_F(ColoredListing, OrphanAndMissingTargets) {
  tree.symlink("bad", "nowhere");
  const std::string fields = "lrwxrwxrwx    1 " + owner_column(true) + group_column(true) +
                             "       7 Sep  9  2001 ";
  struct {
    std::vector<std::string> args;
    const char *colors;
    std::string out;
  } cases[] = {
      {{"bad"}, "or=31:mi=05", start + painted("31", "bad") + "\n" + finish},
      {{"bad"}, "mi=05", start + painted("01;36", "bad") + "\n" + finish},
      {{"-ln", "bad"}, "or=31:mi=05",
       start + fields + painted("31", "bad") + " -> " + painted("05", "nowhere") + "\n" + finish},
      {{"-ln", "bad"}, "mi=",
       start + fields + painted("01;36", "bad") + " -> \x1b[mnowhere\x1b[0m\n" + finish},
      {{"-ln", "bad"}, "or=31:*ere=4",
       start + fields + painted("31", "bad") + " -> " + painted("4", "nowhere") + "\n" + finish},
  };
  for (auto &c : cases) {
    std::vector<std::string> args = {"--color=always"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const run_result r = vesk(args, {std::string("VESK_COLORS=") + c.colors});
    EXPECT_EQ(r.out, c.out) << c.colors << " " << testing::PrintToString(c.args);
    EXPECT_EQ(r.status, 0);
  }
}

TEST_F(ColoredListing, LinkToAnExistingTargetInTheLongFormat) {
  const run_result r = vesk({"--color=always", "-ln", "l"});
  EXPECT_EQ(r.out, start + "lrwxrwxrwx    1 " + owner_column(true) + group_column(true) +
                       "       1 Sep  9  2001 " +
                       painted("01;36", "l") + " -> " + painted("0", "f") + "\n" + finish);
}

TEST_F(ColoredListing, LinksColoredAsTheirTargets) {
  tree.symlink("gone", "nowhere");
  tree.symlink("lx", "x");
  tree.dir("links");
  tree.symlink("links/gone", "nowhere");
  tree.symlink("links/ld", "../d");
  tree.symlink("links/lx", "../x");
  // Operands have their targets examined; suffix rules would compare the
  // link's own name. The indicator stays the link's own.
  run_result r = vesk({"--color=always", "-F", "gone", "l", "lx"}, {"VESK_COLORS=ln=target"});
  EXPECT_EQ(r.out, start + "\x1b[mgone\x1b[0m@\n" + painted("0", "l") + "@\n" +
                       painted("01;32", "lx") + "@\n" + finish);
  // In a directory the targets are examined only when orphans are colored.
  r = vesk({"--color=always", "-F", "links"}, {"VESK_COLORS=ln=target:or=31"});
  EXPECT_EQ(r.out, start + painted("31", "gone") + "@\n" + painted("01;34", "ld") + "@\n" +
                       painted("01;32", "lx") + "@\n" + finish);
  // Otherwise no target color is known, and the word "target" is not
  // written out as a color: such links are shown in normal text.
  r = vesk({"--color=always", "links"}, {"VESK_COLORS=ln=target"});
  EXPECT_EQ(r.out, start + "\x1b[mgone\x1b[0m\n\x1b[mld\x1b[0m\n\x1b[mlx\x1b[0m\n" + finish);
}

TEST_F(ColoredListing, UnparsableConfigurationTurnsColorsOff) {
  for (const char *colors : {"di=^1", "di=01\\", "xx=1"}) {
    SCOPED_TRACE(colors);
    const run_result r = vesk({"--color=always", "-F"}, {std::string("VESK_COLORS=") + colors});
    EXPECT_EQ(r.out, "d/\nf\nl@\np|\ns=\nx*\n");
    std::string err = program_path() + ": unparsable value for VESK_COLORS environment variable\n";
    if (std::string(colors) == "xx=1") err = program_path() + ": unrecognized prefix: xx\n" + err;
    EXPECT_EQ(r.err, err);
    EXPECT_EQ(r.status, 0);
  }
}

TEST_F(ColoredListing, Indicators) {
  EXPECT_EQ(vesk({"-F"}).out, "d/\nf\nl@\np|\ns=\nx*\n");
  EXPECT_EQ(vesk({"-p"}).out, "d/\nf\nl@\np|\ns=\nx\n");
  EXPECT_EQ(vesk({"--indicator-style=none"}).out, "d\nf\nl\np\ns\nx\n");
  EXPECT_EQ(vesk({"-F", "/dev/null"}).out, "/dev/null\n");
  EXPECT_EQ(vesk({"-F", "-x", "-w", "20", "-T", "0"}).out, "d/  f  l@  p|  s=\nx*\n");
  EXPECT_EQ(vesk({"-F", "-d", "--color=always", "d", "x"}).out,
            start + painted("01;34", "d") + "/\n" + painted("01;32", "x") + "*\n" + finish);
}

}  // namespace
