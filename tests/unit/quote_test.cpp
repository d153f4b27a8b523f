// Quoting styles, the buffer contract, the quoting slot and the safe forms
// for diagnostics on a terminal.
#include "lib/quote.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/unit/saved_globals.h"

namespace {

// Quotes text (its whole length, zero bytes included) in style, checking on
// the way that a measuring call and a filling call agree.
std::string quoted(const std::string &text, quoting_style style,
                   const quoting_settings *settings = nullptr) {
  const size_t length = quote_bytes(nullptr, 0, text.data(), text.size(), style, settings);
  std::string result(length + 1, 'x');
  EXPECT_EQ(quote_bytes(result.data(), result.size(), text.data(), text.size(), style, settings),
            length);
  EXPECT_EQ(result[length], '\0');
  result.resize(length);
  return result;
}

// Keeps the process-wide quoting state of one test from reaching the next.
class QuoteState : public ::testing::Test {
 protected:
  void TearDown() override { quoting_set_stderr_terminal(-1); }
  saved_value<quoting_settings> saved_defaults{quoting_defaults};
};

// Runs a test in the C.UTF-8 locale and puts the earlier locale back afterwards.
class QuoteUtf8 : public QuoteState {
 protected:
  void SetUp() override {
    QuoteState::SetUp();
    if (!locale_.switch_to("C.UTF-8")) GTEST_SKIP() << "no C.UTF-8 locale";
  }

 private:
  saved_locale locale_{LC_ALL};
};

struct style_case {
  quoting_style style;
  std::string text, expected;
};

void expect_cases(const style_case *begin, const style_case *end) {
  for (const style_case *c = begin; c != end; ++c)
    EXPECT_EQ(quoted(c->text, c->style), c->expected)
        << "style " << static_cast<int>(c->style) << " text \"" << c->text << '"';
}

}  // namespace

TEST(QuoteBytes, EveryStyle) {
  ASSERT_STREQ(setlocale(LC_ALL, nullptr), "C");
  const style_case cases[] = {
      // The empty text.
      {quote_literal, "", ""},
      {quote_shell, "", ""},
      {quote_shell_always, "", "''"},
      {quote_c, "", "\"\""},
      {quote_escape, "", ""},
      {quote_locale, "", "`'"},
      {quote_clocale, "", "\"\""},
      // Literal writes every byte unchanged.
      {quote_literal, "a\nb\\'\"\x01\xff", "a\nb\\'\"\x01\xff"},
      // Shell: quoted only when a byte needs it.
      {quote_shell, "abc", "abc"},
      {quote_shell, "a b", "'a b'"},
      {quote_shell, "#a", "'#a'"},
      {quote_shell, "~a", "'~a'"},
      {quote_shell, "a#b~", "a#b~"},
      {quote_shell, "=:,{}]@%+-./_", "=:,{}]@%+-./_"},
      {quote_shell, "a\tb", "'a\tb'"},
      {quote_shell, "a\nb", "'a\nb'"},
      {quote_shell, "a\\b", "'a\\b'"},
      {quote_shell, "a?", "'a?'"},
      {quote_shell, "x*", "'x*'"},
      {quote_shell, "a$b", "'a$b'"},
      {quote_shell, "a\ab", "a\ab"},
      {quote_shell, "a\x1b" "b", "a\x1b" "b"},
      {quote_shell, "a\xe9", "a\xe9"},
      {quote_shell, "it's", "'it'\\''s'"},
      // Shell-always: single quotes, an inner quote as quote backslash quote quote.
      {quote_shell_always, "it's", "'it'\\''s'"},
      {quote_shell_always, "a\nb\\", "'a\nb\\'"},
      {quote_shell_always, "''", "''\\'''\\'''"},
      // C: double quotes and backslash escapes.
      {quote_c, "a\"b", "\"a\\\"b\""},
      {quote_c, "a\\b", "\"a\\\\b\""},
      {quote_c, "a\nb", "\"a\\nb\""},
      {quote_c, "\a\b\f\v\r\t", "\"\\a\\b\\f\\v\\r\\t\""},
      {quote_c, "\x01", "\"\\001\""},
      {quote_c, "\xff", "\"\\377\""},
      {quote_c, "\x7f", "\"\\177\""},
      {quote_c, "\x01" "2", "\"\\0012\""},
      {quote_c, "a?" "?=b", "\"a?\\?=b\""},
      {quote_c, "a??b", "\"a??b\""},
      {quote_c, "??" "?=", "\"??\\?=\""},
      {quote_c, "??", "\"??\""},
      {quote_c, "?" "?/?" "?(?" "?'", "\"?\\?/?\\?(?\\?'\""},
      {quote_c, "it's", "\"it's\""},
      {quote_c, "a b@", "\"a b@\""},
      // Escape: backslash escapes, nothing around.
      {quote_escape, "a\"b'c", "a\"b'c"},
      {quote_escape, "a b", "a b"},
      {quote_escape, "tab\there", "tab\\there"},
      {quote_escape, "\x1b[0m", "\\033[0m"},
      {quote_escape, "?" "?=", "?" "?="},
      // Locale styles without translations.
      {quote_locale, "it's", "`it\\'s'"},
      {quote_locale, "a\"b\nc", "`a\"b\\nc'"},
      {quote_clocale, "it's", "\"it's\""},
      {quote_clocale, "a\"b", "\"a\\\"b\""},
      // A style outside the known ones is literal.
      {static_cast<quoting_style>(7), "a b\n", "a b\n"},
  };
  expect_cases(std::begin(cases), std::end(cases));
}

TEST(QuoteBytes, ExplicitLengthCoversZeroBytes) {
  EXPECT_EQ(quoted(std::string("a\0b", 3), quote_escape), "a\\000b");
  EXPECT_EQ(quoted(std::string("a\0b", 3), quote_literal), std::string("a\0b", 3));
  // A closing mark cut off by the length is not escaped.
  char buffer[16];
  EXPECT_EQ(quote_bytes(buffer, sizeof buffer, "ab\"", 2, quote_c, nullptr), 4u);
  EXPECT_STREQ(buffer, "\"ab\"");
}

TEST(QuoteBytes, TooSmallBufferGetsTheStartAndTheWholeLength) {
  char buffer[8];
  memset(buffer, 'x', sizeof buffer);
  EXPECT_EQ(quote_bytes(buffer, 4, "abcdef", until_nul, quote_literal, nullptr), 6u);
  EXPECT_EQ(std::string(buffer, 8), "abcdxxxx");
  // Exactly the length: still no room for the terminator.
  EXPECT_EQ(quote_bytes(buffer, 6, "abcdef", until_nul, quote_literal, nullptr), 6u);
  EXPECT_EQ(std::string(buffer, 8), "abcdefxx");
  EXPECT_EQ(quote_bytes(buffer, 7, "abcdef", until_nul, quote_literal, nullptr), 6u);
  EXPECT_STREQ(buffer, "abcdef");
  // Measuring only.
  EXPECT_EQ(quote_bytes(nullptr, 0, "a\x01", until_nul, quote_c, nullptr), 7u);
}

TEST(QuoteBytes, ShellRestartWritesOverTheStart) {
  char buffer[8];
  memset(buffer, 'x', sizeof buffer);
  EXPECT_EQ(quote_bytes(buffer, 2, "ab c", until_nul, quote_shell, nullptr), 6u);
  EXPECT_EQ(std::string(buffer, 3), "'ax");
  EXPECT_EQ(quote_bytes(buffer, 3, "ab'", until_nul, quote_shell, nullptr), 8u);
  EXPECT_EQ(std::string(buffer, 4), "'abx");
}

TEST_F(QuoteState, MarkedBytesOnlyInBackslashStyles) {
  quoting_settings settings = {quote_literal, {}};
  quoting_mark(&settings, ' ', 1);
  quoting_mark(&settings, 'z', 1);
  const style_case cases[] = {
      {quote_literal, "a z", "a z"},     {quote_shell, "az", "az"},
      {quote_shell_always, "a z", "'a z'"}, {quote_c, "a z", "\"a\\ \\z\""},
      {quote_escape, "a z", "a\\ \\z"},  {quote_locale, "z", "`\\z'"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(quoted(c.text, c.style, &settings), c.expected) << quoting_style_keywords[c.style];
  // quote_bytes consults only the set of its settings, not their style.
  EXPECT_EQ(quoted("a z", quote_escape, nullptr), "a z");
}

TEST_F(QuoteState, ColonForDiagnostics) {
  quoting_set_stderr_terminal(0);
  EXPECT_STREQ(quote_text_colon("a:b"), "a:b");
  quoting_set_style(nullptr, quote_escape);
  EXPECT_STREQ(quote_text_colon("a:b"), "a\\:b");
  // The colon is added to a temporary copy, never to the defaults.
  EXPECT_STREQ(quote_text("a:b"), "a:b");
  quoting_set_style(nullptr, quote_shell_always);
  EXPECT_STREQ(quote_text_colon("a:b"), "'a:b'");
  quoting_set_style(nullptr, quote_c);
  EXPECT_STREQ(quote_text_marking("a b", ' '), "\"a\\ b\"");
  // quote_text_style ignores the defaults entirely.
  EXPECT_STREQ(quote_text_style(quote_locale, "it's"), "`it\\'s'");
  EXPECT_STREQ(quote_text_style(quote_literal, "a\nb"), "a\nb");
}

TEST_F(QuoteState, MarkReturnsPreviousMembership) {
  quoting_settings settings = {quote_escape, {}};
  EXPECT_EQ(quoting_mark(&settings, ' ', 1), 0);
  EXPECT_EQ(quoting_mark(&settings, ' ', 1), 1);
  EXPECT_EQ(settings.quoted_chars[1], 1u);
  EXPECT_EQ(quoting_mark(&settings, ' ', 0), 1);
  EXPECT_EQ(quoting_mark(&settings, ' ', 0), 0);
  // Only the lowest bit of the flag counts.
  EXPECT_EQ(quoting_mark(&settings, ' ', 3), 0);
  EXPECT_EQ(quoting_mark(&settings, ' ', 2), 1);
  EXPECT_EQ(quoting_mark(&settings, ' ', 1), 0);
  // Byte 255, given as a signed char, is the top bit of the last word.
  EXPECT_EQ(quoting_mark(&settings, '\xff', 1), 0);
  EXPECT_EQ(settings.quoted_chars[7], 0x80000000u);
  for (int word = 2; word < 7; ++word) EXPECT_EQ(settings.quoted_chars[word], 0u);
  // No settings: the defaults.
  EXPECT_EQ(quoting_mark(nullptr, 'q', 1), 0);
  EXPECT_EQ(quoting_mark(nullptr, 'q', 0), 1);
}

TEST_F(QuoteState, CopiesAreIndependentOfTheDefaults) {
  quoting_set_style(nullptr, quote_c);
  quoting_settings *copy = quoting_copy(nullptr);
  quoting_set_style(nullptr, quote_shell);
  quoting_mark(nullptr, 'a', 1);
  EXPECT_EQ(quoting_get_style(copy), quote_c);
  EXPECT_EQ(quoting_mark(copy, 'a', 0), 0);
  EXPECT_EQ(quoting_get_style(nullptr), quote_shell);
  quoting_settings *second = quoting_copy(copy);
  EXPECT_EQ(quoting_get_style(second), quote_c);
  free(second);
  free(copy);
}

TEST(QuotationMark, UntranslatedMarks) {
  EXPECT_STREQ(quotation_mark("`", quote_locale), "`");
  EXPECT_STREQ(quotation_mark("'", quote_locale), "'");
  EXPECT_STREQ(quotation_mark("`", quote_clocale), "\"");
  EXPECT_STREQ(quotation_mark("'", quote_clocale), "\"");
}

// Puts the slot back to its initial static area for the test and restores
// whatever an earlier test left in it afterwards.
class QuoteSlot : public QuoteState {
 protected:
  void SetUp() override {
    QuoteState::SetUp();
    quoting_set_stderr_terminal(0);
  }
  void TearDown() override {
    if (quote_slot.buffer != quote_slot.initial) free(quote_slot.buffer);
    QuoteState::TearDown();
  }
  saved_value<size_t> saved_size{quote_slot.size, sizeof quote_slot.initial};
  saved_value<char *> saved_buffer{quote_slot.buffer, quote_slot.initial};
};

TEST_F(QuoteSlot, GrowsOnlyPastTheStaticArea) {
  const std::string fits(255, 'a');
  EXPECT_EQ(quote_text(fits.c_str()), quote_slot.initial);
  EXPECT_EQ(quote_slot.size, 256u);
  EXPECT_EQ(quote_text(fits.c_str()), fits);

  const std::string longer(256, 'b');
  const char *result = quote_text(longer.c_str());
  EXPECT_NE(result, quote_slot.initial);
  EXPECT_EQ(quote_slot.size, 257u);
  EXPECT_EQ(result, longer);

  // A short result reuses the heap buffer; a longer one grows it again.
  EXPECT_EQ(quote_text("short"), result);
  EXPECT_EQ(quote_slot.size, 257u);
  std::string controls(200, '\x01');
  std::string expected;
  for (int i = 0; i < 200; ++i) expected += "\\001";
  EXPECT_EQ(quote_text_style(quote_escape, controls.c_str()), expected);
  EXPECT_EQ(quote_slot.size, 801u);
}

TEST_F(QuoteSlot, StaticAreaFillsAfterStyleGrowth) {
  // 127 bytes that become 254 escaped plus the two marks: 256 bytes.
  const std::string text(127, '\n');
  std::string expected = "\"";
  for (int i = 0; i < 127; ++i) expected += "\\n";
  expected += "\"";
  EXPECT_EQ(quote_text_style(quote_c, text.c_str()), expected);
  EXPECT_EQ(quote_slot.size, 257u);
}

TEST_F(QuoteState, TerminalOnStderrHidesUnprintableBytes) {
  ASSERT_STREQ(setlocale(LC_ALL, nullptr), "C");
  const char *hostile = "a\x1b]0;title\ab\xe9";
  quoting_set_stderr_terminal(1);
  EXPECT_STREQ(quote_text(hostile), "a?]0;title?b?");
  EXPECT_STREQ(quote_text_colon("x:\ny"), "x:?y");
  // Escapes are already printable and stay as they are.
  EXPECT_STREQ(quote_text_style(quote_escape, "a\nb"), "a\\nb");
  quoting_set_stderr_terminal(0);
  EXPECT_STREQ(quote_text(hostile), hostile);
  // The core routine never hides anything.
  quoting_set_stderr_terminal(1);
  char buffer[32];
  quote_bytes(buffer, sizeof buffer, hostile, until_nul, quote_literal, nullptr);
  EXPECT_STREQ(buffer, hostile);
}

TEST_F(QuoteUtf8, PrintableCharactersKeptInEveryStyle) {
  const std::string cafe = "caf\xc3\xa9";
  const std::string combining = "e\xcc\x81";
  const std::string cjk = "\xe4\xb8\xad\xe6\x96\x87";
  const style_case cases[] = {
      {quote_literal, cafe, cafe},
      {quote_shell, cafe, cafe},
      {quote_shell_always, cafe, "'" + cafe + "'"},
      {quote_escape, cafe, cafe},
      {quote_c, cafe, "\"" + cafe + "\""},
      {quote_locale, cafe, "`" + cafe + "'"},
      {quote_clocale, cafe, "\"" + cafe + "\""},
      {quote_escape, combining, combining},
      {quote_escape, cjk, cjk},
      {quote_c, cjk + " x", "\"" + cjk + " x\""},
      // Invalid, incomplete and non-printable sequences go byte by byte.
      {quote_escape, "\xc3\xa9\xff\xc3\xa9", "\xc3\xa9\\377\xc3\xa9"},
      {quote_escape, "a\xc3", "a\\303"},
      {quote_escape, "\xc3" "a", "\\303a"},
      {quote_escape, "\xe4\xb8" "a", "\\344\\270a"},
      {quote_c, "\xc2\x85", "\"\\302\\205\""},
      // ASCII rules are unchanged.
      {quote_escape, "a\nb\x01", "a\\nb\\001"},
      {quote_shell, "\xc3\xa9 x", "'\xc3\xa9 x'"},
      {quote_shell, "\xff\xc3", "\xff\xc3"},
  };
  expect_cases(std::begin(cases), std::end(cases));
}

TEST_F(QuoteUtf8, TerminalOnStderrKeepsCharacters) {
  quoting_set_stderr_terminal(1);
  EXPECT_STREQ(quote_text("caf\xc3\xa9\x1b\xff"), "caf\xc3\xa9??");
}

TEST(QuoteBytesC, SameBytesEscapedInSingleByteLocale) {
  ASSERT_STREQ(setlocale(LC_ALL, nullptr), "C");
  const style_case cases[] = {
      {quote_escape, "caf\xc3\xa9", "caf\\303\\251"},
      {quote_c, "e\xcc\x81", "\"e\\314\\201\""},
      {quote_locale, "\xe4\xb8\xad", "`\\344\\270\\255'"},
      {quote_literal, "caf\xc3\xa9", "caf\xc3\xa9"},
  };
  expect_cases(std::begin(cases), std::end(cases));
}
