// Placeholder until keyword matching is written: exact matches only.
#include "lib/keyword.h"

#include <cstring>

keyword_failure_action keyword_failure_hook = nullptr;

ptrdiff_t keyword_search(const char *word, const char *const *keywords, const void *, size_t,
                         bool) {
  for (ptrdiff_t i = 0; keywords[i]; ++i)
    if (std::strcmp(word, keywords[i]) == 0) return i;
  return -1;
}
ptrdiff_t match_keyword(const char *word, const char *const *keywords, const void *values,
                        size_t value_size) {
  return keyword_search(word, keywords, values, value_size, true);
}
ptrdiff_t match_keyword_nocase(const char *word, const char *const *keywords, const void *values,
                               size_t value_size) {
  return keyword_search(word, keywords, values, value_size, false);
}
void report_keyword_problem(const char *, const char *, ptrdiff_t) {}
void list_keywords(const char *const *, const void *, size_t) {}
ptrdiff_t require_keyword(const char *, const char *word, const char *const *keywords,
                          const void *values, size_t value_size, bool case_sensitive,
                          keyword_failure_action failure) {
  ptrdiff_t i = keyword_search(word, keywords, values, value_size, case_sensitive);
  if (i < 0 && failure) failure();
  return i;
}
const char *keyword_of_value(const void *value, const char *const *keywords, const void *values,
                             size_t value_size) {
  for (size_t i = 0; keywords[i]; ++i)
    if (std::memcmp(value, static_cast<const char *>(values) + i * value_size, value_size) == 0)
      return keywords[i];
  return nullptr;
}
