// The position-mark trailer of -D: offsets that delimit exactly the bytes of
// every name and header name, the options line, indentation, and nothing at
// all outside the long format.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"

namespace {

// The offsets of the trailer line that starts with prefix (empty when absent).
std::vector<long long> offsets_of(const std::string &out, const std::string &prefix) {
  std::vector<long long> offsets;
  for (const std::string &line : split_lines(out)) {
    if (line.rfind(prefix + " ", 0) != 0) continue;
    std::istringstream numbers(line.substr(prefix.size()));
    for (long long offset; numbers >> offset;) offsets.push_back(offset);
  }
  return offsets;
}

// The listing without its trailer.
std::string listing_of(const std::string &out) {
  // Searched without the closing slashes, so //POSMARK-OPTIONS// is found as well when a listing
  // has no names and no //POSMARK// line. The listing's size is thus the offset where the trailer
  // starts.
  const size_t trailer = out.find("//POSMARK");
  return trailer == std::string::npos ? out : out.substr(0, trailer);
}

// The bytes between each pair of offsets.
std::vector<std::string> slices(const std::string &listing, const std::vector<long long> &offsets) {
  // Offsets come in pairs, the first byte of a name and the byte after its last, so 68 69 delimits
  // one byte. An odd count fails the test and the last offset is left out.
  std::vector<std::string> texts;
  EXPECT_EQ(offsets.size() % 2, 0u);
  for (size_t i = 0; i + 1 < offsets.size(); i += 2) {
    EXPECT_LE(offsets[i], offsets[i + 1]);
    EXPECT_LE(static_cast<size_t>(offsets[i + 1]), listing.size());
    texts.push_back(listing.substr(static_cast<size_t>(offsets[i]),
                                   static_cast<size_t>(offsets[i + 1] - offsets[i])));
  }
  return texts;
}

// The preprocessor splits a bare braced list at its commas, so it cannot be one argument of
// EXPECT_EQ; inside the parentheses of this call it can.
std::vector<std::string> strings(std::initializer_list<const char *> texts) {
  return {texts.begin(), texts.end()};
}

class Posmark : public ::testing::Test {
 protected:
  void SetUp() override {
    tree.dir("d");
    tree.file("d/a");
    tree.file("d/bb");
    tree.symlink("d/ln", "bb");
  }
  // Runs made through here must give no diagnostics and exit with 0, which leaves just the output
  // for the tests to compare.
  run_result vesk(const std::vector<std::string> &args, const std::vector<std::string> &env = {}) {
    run_result r = run_vesk(args, tree.root(), env);
    EXPECT_EQ(r.err, "") << testing::PrintToString(args);
    EXPECT_EQ(r.status, 0) << testing::PrintToString(args);
    return r;
  }
  fixture_tree tree;
};

TEST_F(Posmark, DirectoryListingExactly) {
  // "  total 0\n" is 10 bytes; each line has 2 blanks and 56 bytes of fields
  // before the name.
  const run_result r = vesk({"-lD", "d"});
  // The first name ends at 69 and its newline takes one byte, so the next line starts at 70: bb is
  // at 70 + 58 = 128 and ln at 131 + 58 = 189. The link's target lies outside its pair. The sums
  // hold while the owner and group columns take 18 bytes together.
  EXPECT_EQ(r.out,
            "  total 0\n"
            "  -rw-r--r--    1 " + owner_column() + group_column() + "       0 Sep  9  2001 a\n"
            "  -rw-r--r--    1 " + owner_column() + group_column() + "       0 Sep  9  2001 bb\n"
            "  lrwxrwxrwx    1 " + owner_column() + group_column() + "       2 Sep  9  2001 ln -> bb\n"
            "//POSMARK// 68 69 128 130 189 191\n"
            "//POSMARK-OPTIONS// --quoting-style=literal\n");
}

TEST_F(Posmark, SingleOperandAndEmptyDirectory) {
  // There is no total line, so the name starts at 2 + 56 = 58, and the pair covers the operand as
  // given, all three bytes of d/a.
  EXPECT_EQ(vesk({"-lD", "d/a"}).out,
            "  -rw-r--r--    1 " + owner_column() + group_column() + "       0 Sep  9  2001 d/a\n"
            "//POSMARK// 58 61\n"
            "//POSMARK-OPTIONS// --quoting-style=literal\n");
  tree.dir("empty");
  // Without names there is no //POSMARK// line at all, but the options line remains.
  EXPECT_EQ(vesk({"-lD", "empty"}).out,
            "  total 0\n//POSMARK-OPTIONS// --quoting-style=literal\n");
}

TEST_F(Posmark, HeadersOfRecursiveListing) {
  tree.dir("d/sub");
  tree.file("d/sub/inner");
  run_options options;
  options.cwd = tree.path("d");
  const run_result r = run_program(program_path(), {"-lRD"}, options);
  ASSERT_EQ(r.status, 0);
  const std::string listing = listing_of(r.out);
  EXPECT_EQ(listing.rfind("  .:\n", 0), 0u) << listing;
  const std::vector<long long> headers = offsets_of(r.out, "//SUBPOSMARK//");
  // An ASSERT, because the next two lines index the vector.
  ASSERT_GE(headers.size(), 2u);
  // The first header line is two blanks, the dot and a colon, so the pair 2 3 leaves the colon
  // out.
  EXPECT_EQ(headers[0], 2);
  EXPECT_EQ(headers[1], 3);
  EXPECT_EQ(slices(listing, headers), strings({".", "./sub"}));
  // The names of both sections share one //POSMARK// line, in listing order.
  EXPECT_EQ(slices(listing, offsets_of(r.out, "//POSMARK//")),
            strings({"a", "bb", "ln", "sub", "inner"}));
  // Every line of the listing is indented, blank lines between sections aside.
  for (const std::string &line : split_lines(listing)) {
    if (!line.empty()) {
      EXPECT_EQ(line.rfind("  ", 0), 0u) << line;
    }
  }
  // Exactly three trailer lines, in order.
  const std::string trailer = r.out.substr(listing.size());
  const std::vector<std::string> lines = split_lines(trailer);
  ASSERT_EQ(lines.size(), 3u) << trailer;
  EXPECT_EQ(lines[0].rfind("//POSMARK// ", 0), 0u);
  EXPECT_EQ(lines[1].rfind("//SUBPOSMARK// ", 0), 0u);
  EXPECT_EQ(lines[2], "//POSMARK-OPTIONS// --quoting-style=literal");
}

TEST_F(Posmark, QuotingStylesAreNamedAndQuotedNamesDelimited) {
  tree.file("d/a b");
  struct {
    std::vector<std::string> args;
    std::vector<std::string> names;
    std::string style;
  } cases[] = {
      {{"-lD", "d"}, {"a", "a b", "bb", "ln"}, "literal"},
      {{"-lDQ", "d"}, {"\"a\"", "\"a b\"", "\"bb\"", "\"ln\""}, "c"},
      {{"-lDb", "d"}, {"a", "a\\ b", "bb", "ln"}, "escape"},
      {{"-lD", "--quoting-style=shell-always", "d"}, {"'a'", "'a b'", "'bb'", "'ln'"},
       "shell-always"},
  };
  for (auto &c : cases) {
    const run_result r = vesk(c.args);
    EXPECT_EQ(slices(listing_of(r.out), offsets_of(r.out, "//POSMARK//")), c.names)
        << testing::PrintToString(c.args);
    // The newlines on both sides force a match of the whole line, so a longer style name such as
    // clocale cannot pass for c.
    EXPECT_NE(r.out.find("\n//POSMARK-OPTIONS// --quoting-style=" + c.style + "\n"),
              std::string::npos)
        << r.out;
  }
}

TEST_F(Posmark, ColorSequencesAreNotCounted) {
  const run_result plain = vesk({"-lD", "d"});
  const run_result colored = vesk({"-lD", "--color=always", "d"});
  ASSERT_NE(colored.out.find('\x1b'), std::string::npos) << "colors are on";
  const std::string marks = "//POSMARK// ";
  const size_t plain_at = plain.out.find(marks), colored_at = colored.out.find(marks);
  // Without these two checks, outputs that both lack the line would compare as equal, each giving
  // no offsets.
  ASSERT_NE(plain_at, std::string::npos);
  ASSERT_NE(colored_at, std::string::npos);
  EXPECT_EQ(offsets_of(colored.out, "//POSMARK//"), offsets_of(plain.out, "//POSMARK//"));
  // With the sequences taken out, the offsets delimit the names again.
  const std::string stripped =
      std::regex_replace(listing_of(colored.out), std::regex("\x1b\\[[0-9;]*m"), "");
  EXPECT_EQ(slices(stripped, offsets_of(colored.out, "//POSMARK//")),
            strings({"a", "bb", "ln"}));
}

TEST_F(Posmark, NothingOutsideTheLongFormat) {
  // In the last row -f undoes the -l before it, so -D has no long format to mark there either.
  for (const auto &args : {std::vector<std::string>{"-D", "d"}, {"-D1", "d"}, {"-Dm", "d"},
                           {"-DC", "d"}, {"-DsR", "d"}, {"-lDf", "d"}}) {
    const run_result r = vesk(args);
    EXPECT_EQ(r.out.find("//"), std::string::npos) << testing::PrintToString(args);
    EXPECT_NE(r.out.rfind("  ", 0), 0u) << "no indentation: " << testing::PrintToString(args);
  }
  EXPECT_EQ(vesk({"-D", "d"}).out, "a\nbb\nln\n");
}

TEST_F(Posmark, MultibyteNamesByBytes) {
  // Three characters in five bytes, as each accented letter takes two in UTF-8. The run uses a
  // UTF-8 locale so that a count of characters or columns would give 3 and fail the last check.
  tree.file("d/\xc3\xa9t\xc3\xa9");
  const run_result r = vesk({"-lD", "d"}, {"LC_ALL=C.UTF-8"});
  const std::vector<long long> offsets = offsets_of(r.out, "//POSMARK//");
  EXPECT_EQ(slices(listing_of(r.out), offsets), strings({"a", "bb", "ln", "\xc3\xa9t\xc3\xa9"}));
  ASSERT_EQ(offsets.size(), 8u);
  EXPECT_EQ(offsets[7] - offsets[6], 5);
}

}  // namespace
