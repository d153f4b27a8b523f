// Hidden names, ignore patterns, total lines and the sort orders of whole
// directory listings.
#include <gtest/gtest.h>

#include <algorithm>

#include "harness.h"

namespace {

// Checks whole listings against exact expected text: each test builds a fixture_tree, runs the
// program inside its root through vesk_in and compares the output. Tables of arguments and outputs
// cover the option combinations, and SortOrders shares one set of five files whose sizes and times
// are chosen to give ties and differing orders.
run_result vesk_in(const fixture_tree &tree, const std::vector<std::string> &args) {
  return run_vesk(args, tree.root());
}

TEST(Directory, HiddenNamesAndIgnorePatterns) {
  fixture_tree tree;
  for (const char *name : {"plain", ".hidden", "backup~", ".hidden~", "notes.txt"})
    tree.file(name);
  // -B drops names ending in "~" even when -a is given, so -aB keeps .hidden but loses .hidden~.
  // The pattern ".*" also removes the "." and ".." that -a would add.
  struct {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{}, "backup~\nnotes.txt\nplain\n"},
      {{"-a"}, ".\n..\n.hidden\n.hidden~\nbackup~\nnotes.txt\nplain\n"},
      {{"-A"}, ".hidden\n.hidden~\nbackup~\nnotes.txt\nplain\n"},
      {{"-B"}, "notes.txt\nplain\n"},
      {{"-aB"}, ".\n..\n.hidden\nnotes.txt\nplain\n"},
      {{"-a", "-I", ".*"}, "backup~\nnotes.txt\nplain\n"},
      {{"-I", "*.txt", "--ignore=pl*"}, "backup~\n"},
      // Patterns never hide a command-line operand.
      {{"-B", "backup~"}, "backup~\n"},
  };
  for (auto &c : cases) {
    run_result r = vesk_in(tree, c.args);
    EXPECT_EQ(r.out, c.out) << testing::PrintToString(c.args);
    EXPECT_EQ(r.status, 0);
  }
}

TEST(Directory, TotalLineOnlyInLongFormatOrWithBlocks) {
  fixture_tree tree;
  tree.dir("empty");
  run_result r = vesk_in(tree, {"-s", "empty"});
  EXPECT_EQ(r.out, "total 0\n");
  r = vesk_in(tree, {"-l", "empty"});
  EXPECT_EQ(r.out, "total 0\n");
  EXPECT_EQ(vesk_in(tree, {"empty"}).out, "");
  // 8192 bytes are expected as 8 units of 1024, both in the total and before the name.
  tree.file("empty/data", 8192);
  r = vesk_in(tree, {"-s", "empty"});
  EXPECT_EQ(r.out, "total 8\n   8 data\n");
}

class SortOrders : public ::testing::Test {
 protected:
  void SetUp() override {
    // name, size, mtime, atime
    tree.file("b.txt", 300, 0644, 5000);
    tree.file("a.c", 100, 0644, 7000);
    tree.file("c", 300, 0644, 5000);
    tree.file("file10", 0, 0644, 1000);
    tree.file("file9", 50, 0644, 9000);
    // The second argument decides the -u order and the third the -t order. b.txt and c tie at 5000
    // under -t but differ under -u, where 2 puts c ahead of 1.
    tree.times("b.txt", 1, 5000);
    tree.times("a.c", 3, 7000);
    tree.times("c", 2, 5000);
    tree.times("file10", 5, 1000);
    tree.times("file9", 4, 9000);
  }
  fixture_tree tree;
};

// Ties fall back to the name, and -r reverses them too: b.txt and c, both 300 bytes, come as
// b.txt, c with -S and as c, b.txt with -Sr.
TEST_F(SortOrders, EveryKeyForwardAndReversed) {
  struct {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{}, "a.c\nb.txt\nc\nfile10\nfile9\n"},
      {{"-r"}, "file9\nfile10\nc\nb.txt\na.c\n"},
      {{"-t"}, "file9\na.c\nb.txt\nc\nfile10\n"},
      {{"-tr"}, "file10\nc\nb.txt\na.c\nfile9\n"},
      {{"-S"}, "b.txt\nc\na.c\nfile9\nfile10\n"},
      {{"-Sr"}, "file10\nfile9\na.c\nc\nb.txt\n"},
      {{"--sort=size"}, "b.txt\nc\na.c\nfile9\nfile10\n"},
      {{"-X"}, "c\nfile10\nfile9\na.c\nb.txt\n"},
      {{"-Xr"}, "b.txt\na.c\nfile9\nfile10\nc\n"},
      {{"-v"}, "a.c\nb.txt\nc\nfile9\nfile10\n"},
      {{"-vr"}, "file10\nfile9\nc\nb.txt\na.c\n"},
      {{"-tu"}, "file10\nfile9\na.c\nc\nb.txt\n"},
      // Access time shown without -t outside the long format sorts by it.
      {{"-u"}, "file10\nfile9\na.c\nc\nb.txt\n"},
      {{"--time=atime", "-t"}, "file10\nfile9\na.c\nc\nb.txt\n"},
  };
  for (auto &c : cases) {
    run_result r = vesk_in(tree, c.args);
    EXPECT_EQ(r.out, c.out) << testing::PrintToString(c.args);
  }
}

TEST_F(SortOrders, UnsortedKeepsDirectoryOrder) {
  run_result plain = vesk_in(tree, {"-U"});
  run_result with_f = vesk_in(tree, {"-f"});
  // Only the number of names is compared, because directory order depends on the file system.
  EXPECT_EQ(split_lines(plain.out).size(), 5u);
  // -f also shows . and .., in the same directory order.
  EXPECT_EQ(split_lines(with_f.out).size(), 7u);
  // Operands under -U stay in the order given.
  EXPECT_EQ(vesk_in(tree, {"-U", "c", "a.c", "file9"}).out, "c\na.c\nfile9\n");
}

TEST(Directory, NamesInDirectoryOrderQuotedAsInSortedListings) {
  // One name per directory, so that directory order is known: each name
  // comes out of a listing printed while it is read as it does from the
  // sorted table.
  struct {
    std::string name;
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {"a\nb", {}, "a\nb\n"},
      {"a\nb", {"-q"}, "a?b\n"},
      {"a\nb", {"-b"}, "a\\nb\n"},
      {"a\nb", {"-Q"}, "\"a\\nb\"\n"},
      {"tab\there", {"-N", "-q"}, "tab?here\n"},
      {"two words", {"--quoting-style=shell-always"}, "'two words'\n"},
      {"two words", {"--quoting-style=shell", "-q"}, "'two words'\n"},
      {"caf\xc3\xa9", {"-q"}, "caf??\n"},
      {"caf\xc3\xa9", {"--quoting-style=c"}, "\"caf\\303\\251\"\n"},
      // Longer quoted than any buffer sized for one name.
      {std::string(250, '\x01'), {"-b"}, [] {
         std::string out;
         for (int i = 0; i < 250; ++i) out += "\\001";
         return out + "\n";
       }()},
  };
  for (const auto &c : cases) {
    fixture_tree tree;
    tree.dir("d");
    tree.file("d/" + c.name);
    std::vector<std::string> args = c.args;
    args.push_back("d");
    const run_result sorted = vesk_in(tree, args);
    args.insert(args.begin(), "-U");
    const run_result streamed = vesk_in(tree, args);
    const std::string label = testing::PrintToString(args);
    EXPECT_EQ(streamed.out, c.out) << label;
    EXPECT_EQ(sorted.out, c.out) << label;
    EXPECT_EQ(streamed.status, 0) << label;
  }
}

TEST(Directory, NamesInDirectoryOrderOfSeveralDirectories) {
  // Header lines and the empty line between sections, as sorted listings
  // have them; many names, so that they are printed in several parts.
  fixture_tree tree;
  tree.dir("a");
  tree.dir("b");
  tree.file("a/only");
  constexpr int count = 3000;
  const std::vector<std::string> numbered = numbered_names(10000, count);
  for (const std::string &name : numbered) tree.file("b/" + name);
  const run_result r = vesk_in(tree, {"-U", "b", "a"});
  EXPECT_EQ(r.status, 0);
  const std::vector<std::string> lines = split_lines(r.out);
  const std::string end = "\n\na:\nonly\n";
  ASSERT_GT(r.out.size(), end.size());
  EXPECT_EQ(r.out.substr(r.out.size() - end.size()), end);
  ASSERT_EQ(lines.size(), static_cast<size_t>(count + 4));
  EXPECT_EQ(lines[0], "b:");
  std::vector<std::string> names(lines.begin() + 1, lines.begin() + 1 + count);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, numbered);
}

TEST_F(SortOrders, OperandDirectoriesListedInSortedOrder) {
  tree.dir("big");
  tree.file("big/x", 10000);
  tree.dir("small");
  run_result r = vesk_in(tree, {"-S", "c", "a.c", "b.txt"});
  EXPECT_EQ(r.out, "b.txt\nc\na.c\n");
  r = vesk_in(tree, {"-r", "big", "small"});
  // The empty directory still gets its header, followed by the blank line that separates sections.
  EXPECT_EQ(r.out, "small:\n\nbig:\nx\n");
}

}  // namespace
