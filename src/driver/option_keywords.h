// The keyword arguments of the options: for --format, --sort, --time,
// --color, --indicator-style and --quoting-style, the keywords with their
// values, and the lookup that ends the process on a word it cannot use.
#pragma once

// One option's keyword table: the option's name as diagnostics give it, the
// keywords ended by nullptr and one value for each keyword. Synonyms stand
// together, which groups them in the list of valid arguments.
struct option_keywords {
  const char *context;
  const char *const *keywords;
  const int *values;
};

extern const option_keywords format_option_keywords;           // listing_format
extern const option_keywords sort_option_keywords;             // sort_key
extern const option_keywords time_option_keywords;             // time_kind
extern const option_keywords color_option_keywords;            // color_mode
extern const option_keywords indicator_style_option_keywords;  // indicator_style
// The quoting module's table (quoting_style), under --quoting-style.
extern const option_keywords quoting_style_option_keywords;

// The value of word in table: an exact keyword or an unambiguous
// abbreviation, case-sensitive. Any other word is reported with the list of
// valid arguments, and the process ends through keyword_failure_hook (the
// usage hint, exit status 1); should the hook return, the usage hint ends it.
int option_keyword_value(const option_keywords &table, const char *word);
