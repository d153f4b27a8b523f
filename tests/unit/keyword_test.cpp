// Keyword matching with abbreviations, its diagnostics and the grouped list of valid words.
#include "lib/keyword.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "lib/diagnose.h"
#include "lib/quote.h"
#include "tests/unit/saved_globals.h"

namespace {

// The tables of the --color, --format and --time options, synonyms together.
enum { never = 0, always = 1, if_tty = 2 };
// The null pointer ends the table, which is why no length is passed along with it. color_values
// runs parallel to it, so a word added here needs its value at the same position there.
const char *const color_keywords[] = {"always", "yes",  "force", "never",  "no",
                                      "none",   "auto", "tty",   "if-tty", nullptr};
const int color_values[] = {always, always, always, never, never, never, if_tty, if_tty, if_tty};

// Values differ from table positions: "vertical" stands at position 5 and has the value 2. Results
// of a search are positions, so the two must not be mixed up.
enum { long_format = 0, single = 1, vertical = 2, across = 3, commas = 4 };
const char *const format_keywords[] = {"verbose", "long",     "commas",        "horizontal",
                                       "across",  "vertical", "single-column", nullptr};
const int format_values[] = {long_format, long_format, commas, across, across, vertical, single};

enum { changed = 1, accessed = 2 };
const char *const time_keywords[] = {"atime", "access", "use", "ctime", "status", nullptr};
const int time_values[] = {accessed, accessed, accessed, changed, changed};

struct search_case {
  const char *word;
  // The position of the match in the table, or -1 when no keyword fits and -2 when the word
  // abbreviates keywords of different values.
  ptrdiff_t expected;
};

// Runs the cases against one table and names the failing word.
void check_search(const char *const *keywords, const void *values, size_t value_size,
                  bool case_sensitive, std::initializer_list<search_case> cases) {
  // EXPECT rather than ASSERT lets the loop go on after a failure, so one run shows every failing
  // word.
  for (const auto &c : cases)
    EXPECT_EQ(keyword_search(c.word, keywords, values, value_size, case_sensitive), c.expected)
        << '"' << c.word << '"';
}

// Keeps the diagnostics in a known form whatever other tests left behind.
class KeywordMessages : public ::testing::Test {
 private:
  saved_value<const char *> command_name_{command_name, "vesk"};
};

// The failure action is passed as a plain function without context, so its count has to live in a
// global. Tests that read it set it to 0 first.
int failure_calls = 0;
void count_failure() { ++failure_calls; }

}  // namespace

// An empty word abbreviates every keyword, and with three different values in the table that is
// ambiguous. A word longer than the keyword it starts with, such as "alwaysx", is no abbreviation
// and gives -1.
TEST(KeywordSearch, ColorTable) {
  check_search(color_keywords, color_values, sizeof(int), true,
               {
                   {"always", 0},
                   {"no", 4},  // exact, although it abbreviates "none" too
                   {"n", 3},   // never, no, none share a value: the first of them
                   {"non", 5},
                   {"a", -2},  // always and auto differ
                   {"au", 6},
                   {"if", 8},
                   {"t", 7},
                   {"", -2},
                   {"alwaysx", -1},
                   {"if-tty-or-not", -1},
                   {"YES", -1},
                   {"x", -1},
               });
}

TEST(KeywordSearch, QuotingStyleAndTimeTables) {
  check_search(quoting_style_keywords, quoting_style_values, sizeof(int), true,
               {
                   {"c", 3},  // exact wins over the abbreviation of "clocale"
                   {"cl", 6},
                   {"sh", -2},
                   {"shell", 1},
                   {"shell-", 2},
                   {"l", -2},
                   {"lo", 5},
                   {"esc", 4},
                   {"ESC", -1},
               });
  // "a" fits both atime and access, which share a value, so the first position is the answer. The
  // empty word fits all five words with their two values and gives -2.
  check_search(time_keywords, time_values, sizeof(int), true,
               {{"a", 0}, {"acc", 1}, {"s", 4}, {"c", 3}, {"u", 2}, {"", -2}});
}

TEST(KeywordSearch, IgnoringCase) {
  for (const char *word : {"ESCAPE", "escape", "Esc", "eSC", "e"})
    EXPECT_EQ(match_keyword_nocase(word, quoting_style_keywords, quoting_style_values, sizeof(int)),
              4)
        << word;
  // An exact match that ignores case still beats an abbreviation: "C" is the keyword "c" at 3, not
  // an ambiguity with "clocale" at 6.
  EXPECT_EQ(match_keyword_nocase("C", quoting_style_keywords, quoting_style_values, sizeof(int)),
            3);
  EXPECT_EQ(match_keyword("ESCAPE", quoting_style_keywords, quoting_style_values, sizeof(int)), -1);
  EXPECT_EQ(match_keyword("Esc", quoting_style_keywords, quoting_style_values, sizeof(int)), -1);
}

TEST(KeywordSearch, ExactMatchLaterInTableWins) {
  // The abbreviations met first are ambiguous, yet the exact keyword wins.
  const char *const keywords[] = {"abc", "abd", "ab", nullptr};
  // With three different values "a" cannot be settled. With "ab" the search has already met two
  // conflicting abbreviations when it reaches position 2, so it may not give up at the first
  // conflict.
  const int values[] = {1, 2, 3};
  check_search(keywords, values, sizeof(int), true, {{"ab", 2}, {"a", -2}, {"abd", 1}});
  // A null value table is allowed. No two keywords can then count as synonyms.
  check_search(keywords, nullptr, 0, true, {{"ab", 2}, {"a", -2}});
}

TEST(KeywordSearch, EmptyWordAndMissingValues) {
  const char *const synonyms[] = {"one", "uno", "eins", nullptr};
  const int same[] = {7, 7, 7};
  // All three words fit, and all stand for 7, so the first position is returned.
  EXPECT_EQ(match_keyword("", synonyms, same, sizeof(int)), 0);
  // The same three candidates without values cannot be seen as synonyms, so the result turns from
  // 0 to -2.
  EXPECT_EQ(match_keyword("", synonyms, nullptr, 0), -2);
  EXPECT_EQ(match_keyword("u", synonyms, nullptr, 0), 1);

  const char *const single_keyword[] = {"only", nullptr};
  EXPECT_EQ(match_keyword("", single_keyword, nullptr, 0), 0);
  // With no candidate at all, even the empty word is a plain mismatch, -1, not an ambiguity.
  const char *const empty_table[] = {nullptr};
  EXPECT_EQ(match_keyword("", empty_table, nullptr, 0), -1);
}

TEST(KeywordSearch, ValuesComparedByTheirWholeSize) {
  // 8-byte values that agree in their low 4 bytes and differ above.
  const char *const keywords[] = {"left", "lefty", "leftmost", nullptr};
  // "lef" fits all three words. A comparison of the low 4 bytes would see 1, 1, 1 and answer 0;
  // the full 8 bytes differ at "lefty", hence -2.
  const int64_t values[] = {1, 1 + (int64_t{1} << 40), 1};
  EXPECT_EQ(match_keyword("lef", keywords, values, sizeof values[0]), -2);
  // The counterpart: the values are equal over all 8 bytes, so the three words are synonyms and
  // the first is taken.
  const int64_t synonyms[] = {int64_t{5} << 40, int64_t{5} << 40, int64_t{5} << 40};
  EXPECT_EQ(match_keyword("lef", keywords, synonyms, sizeof synonyms[0]), 0);
  // One-byte values.
  const uint8_t bytes[] = {9, 9, 8};
  EXPECT_EQ(match_keyword("leftm", keywords, bytes, 1), 2);
  EXPECT_EQ(match_keyword("leftx", keywords, bytes, 1), -1);
  EXPECT_EQ(match_keyword("left", keywords, bytes, 1), 0);
  // The bytes are 9, 9, 8: the first two words agree, but "leftmost" differs, and one differing
  // candidate is enough for -2.
  EXPECT_EQ(match_keyword("lef", keywords, bytes, 1), -2);
}

TEST_F(KeywordMessages, ProblemDiagnostics) {
  // The problem field takes the negative result of a search: -1 selects the "invalid" wording and
  // -2 the "ambiguous" one.
  struct {
    const char *context, *word;
    ptrdiff_t problem;
    const char *expected;
  } cases[] = {
      {"--format", "x", -1, "vesk: invalid argument `x' for `--format'\n"},
      {"--color", "a", -2, "vesk: ambiguous argument `a' for `--color'\n"},
      {"--color", "", -2, "vesk: ambiguous argument `' for `--color'\n"},
  };
  for (const auto &c : cases) {
    testing::internal::CaptureStderr();
    report_keyword_problem(c.context, c.word, c.problem);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.expected) << c.word;
  }
}

TEST_F(KeywordMessages, ValidArgumentsGroupedBySynonyms) {
  testing::internal::CaptureStderr();
  list_keywords(color_keywords, color_values, sizeof(int));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Valid arguments are:\n"
            "  - `always', `yes', `force'\n"
            "  - `never', `no', `none'\n"
            "  - `auto', `tty', `if-tty'\n");

  testing::internal::CaptureStderr();
  // The values run 0, 0, 4, 3, 3, 2, 1, so seven words come out as five lines, in table order
  // rather than in order of value.
  list_keywords(format_keywords, format_values, sizeof(int));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Valid arguments are:\n"
            "  - `verbose', `long'\n"
            "  - `commas'\n"
            "  - `horizontal', `across'\n"
            "  - `vertical'\n"
            "  - `single-column'\n");
}

TEST_F(KeywordMessages, RequireKeywordReportsListsAndFails) {
  failure_calls = 0;
  testing::internal::CaptureStderr();
  // count_failure returns, unlike an action that exits, so control comes back here and the
  // negative search result is passed on to the caller.
  EXPECT_EQ(require_keyword("--format", "x", format_keywords, format_values, sizeof(int), true,
                            count_failure),
            -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "vesk: invalid argument `x' for `--format'\n"
            "Valid arguments are:\n"
            "  - `verbose', `long'\n"
            "  - `commas'\n"
            "  - `horizontal', `across'\n"
            "  - `vertical'\n"
            "  - `single-column'\n");
  EXPECT_EQ(failure_calls, 1);

  testing::internal::CaptureStderr();
  EXPECT_EQ(require_keyword("--color", "a", color_keywords, color_values, sizeof(int), true,
                            count_failure),
            -1);
  const std::string ambiguous = testing::internal::GetCapturedStderr();
  // Just the first line is compared; the list that follows it is covered by the grouping test.
  EXPECT_EQ(ambiguous.substr(0, ambiguous.find('\n') + 1),
            "vesk: ambiguous argument `a' for `--color'\n");
  EXPECT_EQ(failure_calls, 2);

  // Case-sensitive as the options use it: capitals are refused.
  testing::internal::CaptureStderr();
  EXPECT_EQ(require_keyword("--quoting-style", "ESCAPE", quoting_style_keywords,
                            quoting_style_values, sizeof(int), true, count_failure),
            -1);
  // The text is dropped, but the capture still has to be ended: Google Test allows one capture of
  // standard error at a time.
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(failure_calls, 3);
}

TEST_F(KeywordMessages, RequireKeywordMatchesSilently) {
  failure_calls = 0;
  testing::internal::CaptureStderr();
  EXPECT_EQ(require_keyword("--color", "n", color_keywords, color_values, sizeof(int), true,
                            count_failure),
            3);
  // With case_sensitive false, "ESC" is accepted as an abbreviation of "escape"; the same table
  // refuses "ESCAPE" when it is true.
  EXPECT_EQ(require_keyword("--quoting-style", "ESC", quoting_style_keywords, quoting_style_values,
                            sizeof(int), false, count_failure),
            4);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(failure_calls, 0);
}

// The action exits in the child process that EXPECT_EXIT starts. The pattern shows that both the
// message and the list were written before the action ran.
TEST(KeywordDeathTest, FailureActionEndsTheProcess) {
  EXPECT_EXIT(require_keyword("--format", "x", format_keywords, format_values, sizeof(int), true,
                              [] { exit(1); }),
              testing::ExitedWithCode(1), "invalid argument `x' for `--format'\nValid arguments");
}

// This is the reverse lookup, from a value to a word. The value is passed by address because the
// table is untyped and its element size is given separately.
TEST(KeywordOfValue, FirstKeywordWithTheValue) {
  const int c_style = quote_c;
  EXPECT_STREQ(
      keyword_of_value(&c_style, quoting_style_keywords, quoting_style_values, sizeof(int)), "c");
  const int absent = 99;
  EXPECT_EQ(keyword_of_value(&absent, quoting_style_keywords, quoting_style_values, sizeof(int)),
            nullptr);
  // The value stands at positions 3 to 5 for "never", "no" and "none"; the first of them is
  // returned.
  const int off = never;
  EXPECT_STREQ(keyword_of_value(&off, color_keywords, color_values, sizeof(int)), "never");
}
