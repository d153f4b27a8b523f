// The keyword tables of the options and their lookup.
#include "src/driver/option_keywords.h"

#include <cstddef>

#include "lib/keyword.h"
#include "lib/quote.h"
#include "src/base/settings.h"
#include "src/driver/usage.h"

namespace {

// Word i pairs with entry i of the values array below it, so both must change together; the
// closing nullptr has no value. Synonyms repeat a value: "horizontal" at 3 and "across" at 4 both
// give fmt_across.
const char *const format_keywords[] = {"verbose",  "long",     "commas",        "horizontal",
                                       "across",   "vertical", "single-column", nullptr};
const int format_values[] = {fmt_long,   fmt_long,     fmt_commas, fmt_across,
                             fmt_across, fmt_vertical, fmt_single};

const char *const sort_keywords[] = {"none", "time", "size", "extension", "version", nullptr};
const int sort_values[] = {sort_none, sort_time, sort_size, sort_extension, sort_version};

const char *const time_keywords[] = {"atime", "access", "use", "ctime", "status", nullptr};
const int time_values[] = {time_accessed, time_accessed, time_accessed, time_changed,
                           time_changed};

// Three runs of three synonyms: "none" at index 5 gives color_never, "auto" at 6 gives
// color_if_tty. A word added to one run shifts the later ones.
const char *const color_keywords[] = {"always", "yes", "force", "never", "no",
                                      "none",   "auto", "tty",  "if-tty", nullptr};
const int color_values[] = {color_always, color_always, color_always,
                            color_never,  color_never,  color_never,
                            color_if_tty, color_if_tty, color_if_tty};

const char *const indicator_style_keywords[] = {"none", "classify", "file-type", nullptr};
const int indicator_style_values[] = {indicator_none, indicator_classify, indicator_file_type};

}  // namespace

const option_keywords format_option_keywords = {"--format", format_keywords, format_values};
const option_keywords sort_option_keywords = {"--sort", sort_keywords, sort_values};
const option_keywords time_option_keywords = {"--time", time_keywords, time_values};
const option_keywords color_option_keywords = {"--color", color_keywords, color_values};
const option_keywords indicator_style_option_keywords = {
    "--indicator-style", indicator_style_keywords, indicator_style_values};
// These arrays also serve the QUOTING_STYLE variable, so a change to them affects both.
const option_keywords quoting_style_option_keywords = {
    "--quoting-style", quoting_style_keywords, quoting_style_values};

// Finds the word's position, then reads the value there: for --sort, "size" is at index 2 and
// sort_values[2] is sort_size.
int option_keyword_value(const option_keywords &table, const char *word) {
  const ptrdiff_t index = require_keyword(table.context, word, table.keywords, table.values,
                                          sizeof(int), true, keyword_failure_hook);
  // A negative index would read before the start of values, so the return below depends on
  // show_usage not coming back.
  if (index < 0) show_usage(1);
  return table.values[index];
}
