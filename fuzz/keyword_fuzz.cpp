// Fuzz target: keyword matching over the program's keyword tables.
//
// The word is either raw input or a keyword of the chosen table cut short,
// changed in one byte or in case. Checked, with and without values and with
// case ignored or not: the result is what the matching rules give (exact
// keyword first, else one abbreviation or synonyms of one value, else -2 or
// -1); an exact keyword returns its own index; a result of 0 or more names a
// keyword the word is a prefix of. require_keyword with a failure action that
// returns gives -1 and writes the diagnostic and the grouped list of valid
// words; keyword_of_value finds the first keyword of each value.
#include <fuzzer/FuzzedDataProvider.h>

#include <strings.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "fuzz/fuzz_check.h"
#include "lib/diagnose.h"
#include "lib/human.h"
#include "lib/keyword.h"
#include "lib/quote.h"

namespace {

// The keyword tables of the options, in their order; the values are those of
// the program's enumerations.
const char *const format_keywords[] = {"verbose",  "long",     "commas",        "horizontal",
                                       "across",   "vertical", "single-column", nullptr};
// Parallel to format_keywords without the null: entry i belongs to keyword i. The word "ver"
// begins both "verbose" (0) and "vertical" (2), so it is ambiguous even when values are given.
const int format_values[] = {0, 0, 4, 3, 3, 2, 1};
const char *const sort_keywords[] = {"none", "time", "size", "extension", "version", nullptr};
const int sort_values[] = {0, 3, 4, 2, 5};
const char *const time_keywords[] = {"atime", "access", "use", "ctime", "status", nullptr};
// Synonyms must stand next to each other, because check_require starts a new group wherever the
// value changes.
const int time_values[] = {2, 2, 2, 1, 1};
const char *const color_keywords[] = {"always", "yes", "force", "never", "no",
                                      "none",   "auto", "tty",  "if-tty", nullptr};
const int color_values[] = {1, 1, 1, 0, 0, 0, 2, 2, 2};
const char *const indicator_keywords[] = {"none", "classify", "file-type", nullptr};
const int indicator_values[] = {0, 1, 2};
const char *const quoting_keywords[] = {"literal", "shell",  "shell-always", "c",
                                        "escape",  "locale", "clocale",      nullptr};
const int quoting_values[] = {0, 1, 2, 3, 4, 5, 6};
const char *const block_size_keywords[] = {"human-readable", "si", nullptr};
const int block_size_values[] = {human_units_1024, human_units_1000};

// Only pointers to the static arrays above. The values array has no end mark, so its length is
// known only through the null that ends keywords.
struct table {
  const char *context;
  const char *const *keywords;
  const int *values;
};

const table tables[] = {
    {"--format", format_keywords, format_values},
    {"--sort", sort_keywords, sort_values},
    {"--time", time_keywords, time_values},
    {"--color", color_keywords, color_values},
    {"--indicator-style", indicator_keywords, indicator_values},
    {"--quoting-style", quoting_keywords, quoting_values},
    {"block size", block_size_keywords, block_size_values},
};

size_t count_of(const char *const *keywords) {
  size_t count = 0;
  while (keywords[count]) ++count;
  return count;
}

// Passes over the table once, remembering the first keyword the word begins and whether a later
// one conflicts with it. An empty word compares zero bytes and so matches everything: it is
// ambiguous as soon as two keywords differ in value, or, without values, as soon as there are two
// keywords.
ptrdiff_t model_search(const std::string &word, const table &t, bool with_values,
                       bool case_sensitive) {
  const size_t n = word.size();
  ptrdiff_t found = -1;
  bool ambiguous = false;
  for (size_t i = 0; t.keywords[i]; ++i) {
    const char *keyword = t.keywords[i];
    // The word holds no zero byte, so a word longer than the keyword differs at the keyword's
    // terminator and is not taken as a match.
    const int differs = case_sensitive ? strncmp(keyword, word.c_str(), n)
                                       : strncasecmp(keyword, word.c_str(), n);
    if (differs != 0) continue;
    // Equal over n bytes and n long means the whole keyword. Returning here drops any ambiguity
    // noted so far: "no" gives index 4 in the color table although it also begins "none".
    if (strlen(keyword) == n) return static_cast<ptrdiff_t>(i);
    // Comparing with the first match is enough, since equal values are all equal to it. In the
    // color table "n" begins entries 3, 4 and 5, all of value 0, and gives 3 with values but -2
    // without; "a" begins "always" (1) and "auto" (2) and gives -2 either way.
    if (found < 0)
      found = static_cast<ptrdiff_t>(i);
    else if (!with_values || t.values[found] != t.values[i])
      ambiguous = true;
  }
  return ambiguous ? -2 : found;
}

bool is_prefix(const std::string &word, const char *keyword, bool case_sensitive) {
  return case_sensitive ? strncmp(keyword, word.c_str(), word.size()) == 0
                        : strncasecmp(keyword, word.c_str(), word.size()) == 0;
}

// The failure action takes no argument, so it reports through this flag, which check_require
// clears before each call. Because note_failure returns, require_keyword goes on to return its own
// result.
bool failure_ran = false;
void note_failure() { failure_ran = true; }

std::string locale_quoted(const std::string &word) {
  // The first call stores nothing and only measures. The second needs one byte more for the
  // terminator, which the final resize drops again.
  const size_t length = quote_bytes(nullptr, 0, word.c_str(), until_nul, quote_locale, nullptr);
  std::string quoted(length + 1, '\0');
  quote_bytes(quoted.data(), quoted.size(), word.c_str(), until_nul, quote_locale, nullptr);
  quoted.resize(length);
  return quoted;
}

// Runs require_keyword with standard error sent to memory, then compares result, flag and text
// with what the expected index implies. The expected index must come from model_search with
// values, as the call passes them too.
void check_require(const std::string &word, const table &t, bool case_sensitive,
                   ptrdiff_t expected) {
  char *captured = nullptr;
  size_t captured_length = 0;
  FILE *saved_stderr = stderr;
  // Needs a C library in which stderr can be assigned. The checks come after the old stream is
  // back, so nothing they print can end up in the captured text.
  stderr = open_memstream(&captured, &captured_length);
  failure_ran = false;
  const ptrdiff_t result = require_keyword(t.context, word.c_str(), t.keywords, t.values,
                                           sizeof(int), case_sensitive, note_failure);
  // Closing flushes the stream and settles the pointer and length, so both are read only
  // afterwards. The block then belongs to this function and is freed once copied.
  fclose(stderr);
  stderr = saved_stderr;
  const std::string messages(captured, captured_length);
  free(captured);

  const std::string shown = printable_copy(word);
  if (expected >= 0) {
    FUZZ_CHECK(result == expected && !failure_ran && messages.empty(),
               "require_keyword('%s', %s) = %td, failure %d", shown.c_str(), t.context, result,
               failure_ran);
    return;
  }
  // An unknown and an ambiguous word both end in -1; only the adjective in the message still tells
  // them apart.
  FUZZ_CHECK(result == -1 && failure_ran, "require_keyword('%s', %s) = %td, failure %d",
             shown.c_str(), t.context, result, failure_ran);
  std::string wanted = std::string(command_name) + ": " +
                       (expected == -1 ? "invalid" : "ambiguous") + " argument " +
                       locale_quoted(word) + " for `" + t.context + "'\n";
  wanted += "Valid arguments are:";
  // Builds the list with one line for each run of equal values. For --time, values 2, 2, 2, 1, 1
  // give one line with `atime', `access', `use' and a second with `ctime', `status'.
  size_t group_start = 0;
  for (size_t i = 0; t.keywords[i]; ++i) {
    if (i == 0 || t.values[i] != t.values[group_start]) {
      group_start = i;
      wanted += std::string("\n  - `") + t.keywords[i] + "'";
    } else {
      wanted += std::string(", `") + t.keywords[i] + "'";
    }
  }
  wanted += "\n";
  FUZZ_CHECK(messages == wanted, "require_keyword('%s', %s) wrote '%s', wanted '%s'",
             shown.c_str(), t.context, printable_copy(messages).c_str(),
             printable_copy(wanted).c_str());
}

// Tries the four combinations of case and values on keyword_search, then, once for each case mode,
// the two routines that take values.
void check_word(const std::string &word, const table &t) {
  const size_t count = count_of(t.keywords);
  const std::string shown = printable_copy(word);
  for (const bool case_sensitive : {true, false}) {
    for (const bool with_values : {true, false}) {
      const ptrdiff_t result =
          keyword_search(word.c_str(), t.keywords, with_values ? t.values : nullptr,
                         with_values ? sizeof(int) : 0, case_sensitive);
      const ptrdiff_t expected = model_search(word, t, with_values, case_sensitive);
      FUZZ_CHECK(result == expected,
                 "keyword_search('%s', %s, values %d, case %d) = %td, model %td", shown.c_str(),
                 t.context, with_values, case_sensitive, result, expected);
      // The upper bound must hold before the result is used as an index into the keywords just
      // below.
      FUZZ_CHECK(result >= -2 && result < static_cast<ptrdiff_t>(count), "index %td of %zu",
                 result, count);
      if (result >= 0)
        FUZZ_CHECK(is_prefix(word, t.keywords[result], case_sensitive),
                   "'%s' is no prefix of '%s'", shown.c_str(), t.keywords[result]);
      // This relies on no table holding the same keyword twice, even with case ignored: a second
      // copy would demand its own index as well and fail.
      for (size_t i = 0; i < count; ++i) {
        const bool exact = case_sensitive ? word == t.keywords[i]
                                          : strcasecmp(word.c_str(), t.keywords[i]) == 0 &&
                                                word.size() == strlen(t.keywords[i]);
        if (exact)
          FUZZ_CHECK(result == static_cast<ptrdiff_t>(i), "exact '%s' gave %td, not %zu",
                     shown.c_str(), result, i);
      }
    }
    const ptrdiff_t matched =
        case_sensitive ? match_keyword(word.c_str(), t.keywords, t.values, sizeof(int))
                       : match_keyword_nocase(word.c_str(), t.keywords, t.values, sizeof(int));
    FUZZ_CHECK(matched == model_search(word, t, true, case_sensitive),
               "match_keyword%s('%s', %s) = %td", case_sensitive ? "" : "_nocase", shown.c_str(),
               t.context, matched);
    check_require(word, t, case_sensitive, model_search(word, t, true, case_sensitive));
  }
}

// Looks each value up in reverse. The comparison is between pointers, so the routine must return
// the table's own string: for "none" in the color table, value 0 leads to entry 3, "never".
void check_values(const table &t, int probe) {
  const size_t count = count_of(t.keywords);
  for (size_t i = 0; i < count; ++i) {
    // Stops at i at the latest, where the value equals itself.
    size_t first = 0;
    while (t.values[first] != t.values[i]) ++first;
    const char *found = keyword_of_value(&t.values[i], t.keywords, t.values, sizeof(int));
    FUZZ_CHECK(found == t.keywords[first], "keyword_of_value(%d, %s) is %s", t.values[i],
               t.context, found ? found : "(none)");
  }
  // Only an absent probe is judged here, since values that are present were covered by the loop
  // above.
  bool present = false;
  for (size_t i = 0; i < count; ++i) present = present || t.values[i] == probe;
  const char *found = keyword_of_value(&probe, t.keywords, t.values, sizeof(int));
  if (!present) FUZZ_CHECK(found == nullptr, "keyword_of_value(%d) found %s", probe, found);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  // Keeps unprintable bytes from being replaced by '?' in quoted words, so the diagnostics can
  // equal what locale_quoted builds.
  quoting_set_stderr_terminal(0);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzedDataProvider input(data, size);
  const table &t = tables[input.ConsumeIntegralInRange<size_t>(0, std::size(tables) - 1)];
  const size_t count = count_of(t.keywords);
  const unsigned mode = input.ConsumeIntegralInRange(0, 3);
  std::string word;
  if (mode == 0) {
    word = input.ConsumeRemainingBytesAsString();
  } else {
    word = t.keywords[input.ConsumeIntegralInRange<size_t>(0, count - 1)];
    // The new length runs from 0 to one past the keyword, so "auto" may become empty, "au" or
    // "autox".
    word.resize(input.ConsumeIntegralInRange<size_t>(0, word.size() + 1), 'x');
    // An empty word has no byte to change, and size() - 1 would wrap around to a huge upper bound.
    if (mode == 2 && !word.empty())
      word[input.ConsumeIntegralInRange<size_t>(0, word.size() - 1)] = input.ConsumeIntegral<char>();
    if (mode == 3)
      for (char &c : word)
        if (input.ConsumeBool()) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    word += input.ConsumeRemainingBytesAsString();
  }
  // The routines stop at the first zero byte while the model uses size(), so the word is cut there
  // to make both see the same text. Raw input and the changed byte can each bring in a zero.
  word.resize(strlen(word.c_str()));
  check_word(word, t);
  // The input's length serves as the probe, so short inputs hit values that exist and longer ones
  // values that do not.
  check_values(t, static_cast<int>(size));
  return 0;
}
