// Matching a word against a table of keywords, with unambiguous abbreviations.
//
// A table is a nullptr-ended list of keywords and a parallel array of values
// of value_size bytes each; synonyms share a value and stand next to each
// other. Results are the index of the match, -1 for no match, -2 for an
// ambiguous word.
#pragma once

#include <cstddef>

// The action run after a failed require_keyword: in this program the usage
// hint with exit status 1, so it never returns.
using keyword_failure_action = void (*)();
extern keyword_failure_action keyword_failure_hook;

// The index of word in keywords: an exact match wins at once; abbreviations
// of keywords with one value are accepted (the first of them); of keywords
// with different values (or when values is null) the word is ambiguous.
ptrdiff_t keyword_search(const char *word, const char *const *keywords, const void *values,
                         size_t value_size, bool case_sensitive);
ptrdiff_t match_keyword(const char *word, const char *const *keywords, const void *values,
                        size_t value_size);
ptrdiff_t match_keyword_nocase(const char *word, const char *const *keywords, const void *values,
                               size_t value_size);

// Writes "invalid argument %s for `%s'" (problem -1) or "ambiguous argument
// %s for `%s'" (-2) through diagnose, the word quoted in the locale style.
void report_keyword_problem(const char *context, const char *word, ptrdiff_t problem);

// Writes "Valid arguments are:" and the keywords grouped by value to standard error.
void list_keywords(const char *const *keywords, const void *values, size_t value_size);

// keyword_search; on failure reports, lists, runs failure and returns -1 if it returns.
ptrdiff_t require_keyword(const char *context, const char *word, const char *const *keywords,
                          const void *values, size_t value_size, bool case_sensitive,
                          keyword_failure_action failure);

// The first keyword whose value has the bytes of value, or null.
const char *keyword_of_value(const void *value, const char *const *keywords, const void *values,
                             size_t value_size);
