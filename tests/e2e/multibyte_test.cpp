// Names in a UTF-8 locale: valid printable characters are kept whole in
// every quoting style, invalid bytes are treated one by one as in single-byte
// locales, and the C locale keeps its byte-by-byte output.
#include <gtest/gtest.h>

#include "harness.h"

namespace {

const std::string cafe = "caf\xc3\xa9";                      // precomposed e-acute
const std::string japan = "\xe6\x97\xa5\xe6\x9c\xac";         // two CJK characters
const std::string combined = "e\xcc\x81t\xc3\xa9";            // combining accent, then e-acute
const std::string broken = "a\xff\xc3\xa9";                  // an invalid byte before e-acute
const std::string hidden = "x\xc2\x85y";                     // U+0085, a control character

class Multibyte : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const std::string &name : {cafe, japan, combined, broken, hidden}) tree.file(name);
  }
  // Lists the single operand name with args, in locale, on a pipe or a terminal.
  std::string listed(const std::string &name, std::vector<std::string> args, const char *locale,
                     stdout_kind output = stdout_kind::pipe) {
    run_options options;
    options.cwd = tree.root();
    options.env = {std::string("LC_ALL=") + locale};
    options.output = output;
    args.push_back(name);
    run_result r = run_program(program_path(), args, options);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
  }
  fixture_tree tree;
};

TEST_F(Multibyte, QuotingStylesKeepPrintableCharacters) {
  struct {
    const std::string &name;
    std::vector<std::string> args;
    std::string utf8, c;
  } cases[] = {
      {cafe, {"-b"}, cafe, "caf\\303\\251"},
      {cafe, {"-Q"}, "\"" + cafe + "\"", "\"caf\\303\\251\""},
      {cafe, {"--quoting-style=shell-always"}, "'" + cafe + "'", "'" + cafe + "'"},
      {cafe, {"--quoting-style=shell"}, cafe, cafe},
      {japan, {"-b"}, japan, "\\346\\227\\245\\346\\234\\254"},
      {combined, {"-Q"}, "\"" + combined + "\"", "\"e\\314\\201t\\303\\251\""},
      {broken, {"-b"}, "a\\377\xc3\xa9", "a\\377\\303\\251"},
      {hidden, {"-b"}, "x\\302\\205y", "x\\302\\205y"},
  };
  for (auto &c : cases) {
    EXPECT_EQ(listed(c.name, c.args, "C.UTF-8"), c.utf8 + "\n") << testing::PrintToString(c.args);
    EXPECT_EQ(listed(c.name, c.args, "C"), c.c + "\n") << testing::PrintToString(c.args);
  }
}

TEST_F(Multibyte, TerminalShowsQuestionMarksOnlyForUnprintableBytes) {
  struct {
    const std::string &name;
    std::string utf8, c;
  } cases[] = {
      {cafe, cafe, "caf??"},
      {japan, japan, "??????"},
      {combined, combined, "e??t??"},
      {broken, "a?\xc3\xa9", "a???"},
      {hidden, "x??y", "x??y"},
  };
  for (auto &c : cases) {
    EXPECT_EQ(listed(c.name, {}, "C.UTF-8", stdout_kind::terminal), c.utf8 + "\n");
    EXPECT_EQ(listed(c.name, {}, "C", stdout_kind::terminal), c.c + "\n");
    // On a pipe the bytes go out as they are, in both locales.
    EXPECT_EQ(listed(c.name, {}, "C.UTF-8"), c.name + "\n");
  }
}

}  // namespace
