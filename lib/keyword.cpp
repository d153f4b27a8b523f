// Matching a word against a table of keywords, with unambiguous abbreviations,
// and the diagnostics and list of valid words for a rejected one.
#include "lib/keyword.h"

#include <strings.h>

#include <cstdio>
#include <cstring>

#include "lib/diagnose.h"
#include "lib/quote.h"
#include "lib/translate.h"

// Resolves a word to a table index with one scan, keyword_search, which the two match functions
// call with a fixed case rule and require_keyword wraps with error output. A negative index
// doubles as the problem code that require_keyword passes to report_keyword_problem before it
// lists the table and runs the failure action. Entries whose value bytes are equal count as one
// choice, and that test decides both ambiguity in the search and grouping in the list.
keyword_failure_action keyword_failure_hook = nullptr;

namespace {

// The bytes of the value at index in values.
const void *value_at(const void *values, size_t value_size, size_t index) {
  return static_cast<const char *>(values) + index * value_size;
}

bool same_value(const void *values, size_t value_size, size_t first, size_t second) {
  return std::memcmp(value_at(values, value_size, first), value_at(values, value_size, second),
                     value_size) == 0;
}

}  // namespace

ptrdiff_t keyword_search(const char *word, const char *const *keywords, const void *values,
                         size_t value_size, bool case_sensitive) {
  // An empty word has length 0 and so matches the start of every keyword, which is ambiguous in a
  // table of non-empty keywords with differing values.
  const size_t length = std::strlen(word);
  ptrdiff_t found = -1;
  bool ambiguous = false;
  for (ptrdiff_t i = 0; keywords[i]; ++i) {
    const int differs = case_sensitive ? std::strncmp(keywords[i], word, length)
                                       : strncasecmp(keywords[i], word, length);
    if (differs != 0) continue;
    // An exact keyword wins even over abbreviations met before it.
    if (std::strlen(keywords[i]) == length) return i;
    // The scan goes on after an ambiguity because an exact match may still follow. With
    // quoting_style_keywords, sh fits shell and shell-always and gives -2, while shell gives 1.
    if (found == -1)
      found = i;
    else if (!values ||
             !same_value(values, value_size, static_cast<size_t>(found), static_cast<size_t>(i)))
      ambiguous = true;
  }
  return ambiguous ? -2 : found;
}

ptrdiff_t match_keyword(const char *word, const char *const *keywords, const void *values,
                        size_t value_size) {
  return keyword_search(word, keywords, values, value_size, true);
}

ptrdiff_t match_keyword_nocase(const char *word, const char *const *keywords, const void *values,
                               size_t value_size) {
  return keyword_search(word, keywords, values, value_size, false);
}

void report_keyword_problem(const char *context, const char *word, ptrdiff_t problem) {
  const char *format = problem == -1 ? translate("invalid argument %s for `%s'")
                                     : translate("ambiguous argument %s for `%s'");
  // The quoted word lies in the shared quote_slot, so context must not be an earlier result from
  // that slot, which this call overwrites.
  diagnose(0, 0, format, quote_text_style(quote_locale, word), context);
}

void list_keywords(const char *const *keywords, const void *values, size_t value_size) {
  fputs(translate("Valid arguments are:"), stderr);
  // Holds the first index of the current group; only neighbours are joined, so values 1, 1, 2, 1
  // print three lines.
  size_t group = 0;
  for (size_t i = 0; keywords[i]; ++i) {
    // Without values every keyword stands alone.
    if (i == 0 || !values || !same_value(values, value_size, group, i)) {
      fprintf(stderr, translate("\n  - `%s'"), keywords[i]);
      group = i;
    } else {
      fprintf(stderr, translate(", `%s'"), keywords[i]);
    }
  }
  putc('\n', stderr);
}

ptrdiff_t require_keyword(const char *context, const char *word, const char *const *keywords,
                          const void *values, size_t value_size, bool case_sensitive,
                          keyword_failure_action failure) {
  const ptrdiff_t index = keyword_search(word, keywords, values, value_size, case_sensitive);
  if (index >= 0) return index;
  report_keyword_problem(context, word, index);
  list_keywords(keywords, values, value_size);
  if (failure) failure();
  return -1;
}

const char *keyword_of_value(const void *value, const char *const *keywords, const void *values,
                             size_t value_size) {
  if (!values) return nullptr;
  for (size_t i = 0; keywords[i]; ++i)
    if (std::memcmp(value, value_at(values, value_size, i), value_size) == 0) return keywords[i];
  return nullptr;
}
