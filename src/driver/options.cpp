// Decoding of the build mode, the environment and the command-line options
// into listing_settings, in that order, so that each source overrides the
// one before it. Most options set members of the settings to constants, or
// to the value of a keyword argument, and are listed in tables; the switch
// in apply_option holds the others.
#include "src/driver/options.h"

#include <getopt.h>

#include <cstdint>
#include <cstdlib>

#include "lib/block_size.h"
#include "lib/diagnose.h"
#include "lib/human.h"
#include "lib/keyword.h"
#include "lib/quote.h"
#include "lib/translate.h"
#include "src/base/settings.h"
#include "src/driver/environment.h"
#include "src/driver/option_keywords.h"
#include "src/driver/usage.h"
#include "vesk_config.h"

namespace {

// Codes getopt_long returns for the long-only options; no short letter
// reaches 128, and --help and --version use negative codes.
enum long_option_code {
  code_block_size = 128,
  code_color = 129,
  code_format = 130,
  code_full_time = 131,
  code_indicator_style = 132,
  code_quoting_style = 133,
  code_show_control_chars = 134,
  code_si = 135,
  code_sort = 136,
  code_time = 137,
  code_help = -130,
  code_version = -131,
};

constexpr const char short_options[] = "abcdfghiklmnopqrstuvw:xABCDFGHI:LNQRST:UX1";

// Long options in the order of the help text.
const option option_table[] = {
    {"all", no_argument, nullptr, 'a'},
    {"almost-all", no_argument, nullptr, 'A'},
    {"escape", no_argument, nullptr, 'b'},
    {"block-size", required_argument, nullptr, code_block_size},
    {"ignore-backups", no_argument, nullptr, 'B'},
    {"color", optional_argument, nullptr, code_color},
    {"directory", no_argument, nullptr, 'd'},
    {"posmark", no_argument, nullptr, 'D'},
    {"classify", no_argument, nullptr, 'F'},
    {"format", required_argument, nullptr, code_format},
    {"full-time", no_argument, nullptr, code_full_time},
    {"no-group", no_argument, nullptr, 'G'},
    {"human-readable", no_argument, nullptr, 'h'},
    {"si", no_argument, nullptr, code_si},
    {"indicator-style", required_argument, nullptr, code_indicator_style},
    {"inode", no_argument, nullptr, 'i'},
    {"ignore", required_argument, nullptr, 'I'},
    {"kilobytes", no_argument, nullptr, 'k'},
    {"dereference", no_argument, nullptr, 'L'},
    {"numeric-uid-gid", no_argument, nullptr, 'n'},
    {"literal", no_argument, nullptr, 'N'},
    {"file-type", no_argument, nullptr, 'p'},
    {"hide-control-chars", no_argument, nullptr, 'q'},
    {"show-control-chars", no_argument, nullptr, code_show_control_chars},
    {"quote-name", no_argument, nullptr, 'Q'},
    {"quoting-style", required_argument, nullptr, code_quoting_style},
    {"reverse", no_argument, nullptr, 'r'},
    {"recursive", no_argument, nullptr, 'R'},
    {"size", no_argument, nullptr, 's'},
    {"sort", required_argument, nullptr, code_sort},
    {"time", required_argument, nullptr, code_time},
    {"tabsize", required_argument, nullptr, 'T'},
    {"width", required_argument, nullptr, 'w'},
    {"help", no_argument, nullptr, code_help},
    {"version", no_argument, nullptr, code_version},
    {nullptr, 0, nullptr, 0},
};

// Runs after a rejected keyword argument: the usage hint, exit status 1.
void keyword_failure() { show_usage(1); }

// Puts pattern (not copied) in front of the ignore list of -I and -B.
void push_ignore_pattern(const char *pattern) {
  auto *element = static_cast<ignore_pattern *>(heap_alloc(sizeof(ignore_pattern)));
  element->pattern = pattern;
  element->next = listing_settings.ignore_patterns;
  listing_settings.ignore_patterns = element;
}

// The build-mode defaults of the output format, hide_control and the
// quoting style. An unknown build mode is a broken build: stop at once.
void apply_build_mode() {
  listing_settings_record &s = listing_settings;
  switch (build_mode) {
    case variant_vesk:
      s.output_format = stdout_is_terminal() ? fmt_vertical : fmt_single;
      s.hide_control = stdout_is_terminal();
      quoting_set_style(nullptr, quote_literal);
      return;
    case variant_tembo:
      s.output_format = fmt_vertical;
      quoting_set_style(nullptr, quote_escape);
      return;
    case variant_quillo:
      s.output_format = fmt_long;
      quoting_set_style(nullptr, quote_escape);
      return;
    default:
      abort();
  }
}

// One change that an option makes to a member of listing_settings: the
// option's code, the member and the value it gets. An option with several
// entries (in one table or in several) makes all of them.
using settings = listing_settings_record;
template <typename T>
struct setting_change {
  int code;
  T settings::*member;
  T value;
};

constexpr setting_change<bool> flag_changes[] = {
    {'a', &settings::list_hidden, true},     {'a', &settings::list_dot_dirs, true},
    {'A', &settings::list_hidden, true},     {'A', &settings::list_dot_dirs, false},
    {'d', &settings::dirs_as_files, true},   {'D', &settings::posmark_mode, true},
    {'G', &settings::omit_group, true},      {'o', &settings::omit_group, true},
    {'i', &settings::show_inode, true},      {'L', &settings::follow_links, true},
    {'n', &settings::numeric_ids, true},     {'q', &settings::hide_control, true},
    {'r', &settings::sort_reverse, true},    {'R', &settings::recurse, true},
    {'s', &settings::show_blocks, true},     {code_full_time, &settings::full_time, true},
    {code_show_control_chars, &settings::hide_control, false},
};

constexpr setting_change<listing_format> format_changes[] = {
    {'C', &settings::output_format, fmt_vertical},
    {'l', &settings::output_format, fmt_long},
    {'m', &settings::output_format, fmt_commas},
    {'o', &settings::output_format, fmt_long},
    {'x', &settings::output_format, fmt_across},
    {code_full_time, &settings::output_format, fmt_long},
};

constexpr setting_change<time_kind> time_changes[] = {
    {'c', &settings::time_used, time_changed},
    {'u', &settings::time_used, time_accessed},
};

constexpr setting_change<indicator_style_value> indicator_changes[] = {
    {'F', &settings::indicator_style, indicator_classify},
    {'p', &settings::indicator_style, indicator_file_type},
};

constexpr setting_change<int32_t> block_unit_changes[] = {
    {'h', &settings::block_unit, human_units_1024},
    {code_si, &settings::block_unit, human_units_1000},
    {'k', &settings::block_unit, 1024},
};

// Options that choose the sort key explicitly, which also stops -c and -u
// from implying a time sort.
constexpr setting_change<sort_key> sort_changes[] = {
    {'S', &settings::sort_by, sort_size},    {'t', &settings::sort_by, sort_time},
    {'U', &settings::sort_by, sort_none},    {'v', &settings::sort_by, sort_version},
    {'X', &settings::sort_by, sort_extension},
};

// Options that set the style of quoting_defaults.
struct quoting_change {
  int code;
  quoting_style style;
};
constexpr quoting_change quoting_changes[] = {
    {'b', quote_escape},
    {'N', quote_literal},
    {'Q', quote_c},
};

// Makes every change of the table listed for code; false when there is none.
template <typename T, size_t count>
bool apply_changes(const setting_change<T> (&changes)[count], int code) {
  bool found = false;
  for (const setting_change<T> &change : changes) {
    if (change.code != code) continue;
    listing_settings.*change.member = change.value;
    found = true;
  }
  return found;
}

bool apply_quoting_change(int code) {
  for (const quoting_change &change : quoting_changes) {
    if (change.code != code) continue;
    quoting_set_style(nullptr, change.style);
    return true;
  }
  return false;
}

// Applies the options of the tables; false when code is none of them.
// sort_chosen records an explicit sort key.
bool apply_table_option(int code, bool &sort_chosen) {
  if (apply_changes(sort_changes, code)) {
    sort_chosen = true;
    return true;
  }
  bool found = apply_changes(flag_changes, code);
  found |= apply_changes(format_changes, code);
  found |= apply_changes(time_changes, code);
  found |= apply_changes(indicator_changes, code);
  found |= apply_changes(block_unit_changes, code);
  found |= apply_quoting_change(code);
  return found;
}

// Options whose argument is a keyword: the code, the option's keyword table
// and what the keyword's value sets; sort_chosen records an explicit sort key.
struct keyword_option {
  int code;
  const option_keywords *keywords;
  void (*store)(int value, bool &sort_chosen);
};
const keyword_option keyword_options[] = {
    {code_format, &format_option_keywords,
     [](int value, bool &) { listing_settings.output_format = listing_format(value); }},
    {code_indicator_style, &indicator_style_option_keywords,
     [](int value, bool &) { listing_settings.indicator_style = indicator_style_value(value); }},
    {code_quoting_style, &quoting_style_option_keywords,
     [](int value, bool &) { quoting_set_style(nullptr, quoting_style(value)); }},
    {code_sort, &sort_option_keywords,
     [](int value, bool &sort_chosen) {
       listing_settings.sort_by = sort_key(value);
       sort_chosen = true;
     }},
    {code_time, &time_option_keywords,
     [](int value, bool &) { listing_settings.time_used = time_kind(value); }},
};

// Applies a keyword option; false when code is none. A word that is no
// keyword of the option ends the process (option_keyword_value).
bool apply_keyword_option(int code, const char *argument, bool &sort_chosen) {
  for (const keyword_option &option : keyword_options) {
    if (option.code != code) continue;
    option.store(option_keyword_value(*option.keywords, argument), sort_chosen);
    return true;
  }
  return false;
}

// The number of -w or -T; when it is unreadable or below minimum, message
// (a translated format) with the quoted argument ends the process.
int32_t required_number(const char *argument, int32_t minimum, const char *message) {
  int32_t value = 0;
  if (!read_width_number(argument, &value) || value < minimum)
    diagnose(1, 0, message, quote_text(argument));
  return value;
}

// --color: on for "always" (also without an argument), and for "auto" when
// standard output is a terminal; colors on turn tabs off.
void set_color(const char *when) {
  listing_settings_record &s = listing_settings;
  const int mode = when ? option_keyword_value(color_option_keywords, when) : color_always;
  s.use_color = mode == color_always || (mode == color_if_tty && stdout_is_terminal());
  if (s.use_color) s.tab_size = 0;
}

// Applies one option code returned by getopt_long; sort_chosen records an
// explicit sort key, which stops -c and -u from implying a time sort. The
// switch holds the options that are in no table: those that depend on
// settings made before them, read a number or a pattern, or act beyond the
// settings.
void apply_option(int code, const char *argument, bool &sort_chosen) {
  if (apply_table_option(code, sort_chosen) || apply_keyword_option(code, argument, sort_chosen))
    return;
  listing_settings_record &s = listing_settings;
  switch (code) {
    case 'B':
      push_ignore_pattern("*~");
      push_ignore_pattern(".*~");
      return;
    case 'f':
      s.list_hidden = true;
      s.list_dot_dirs = true;
      s.sort_by = sort_none;
      sort_chosen = true;
      if (s.output_format == fmt_long)
        s.output_format = stdout_is_terminal() ? fmt_vertical : fmt_single;
      s.show_blocks = false;
      s.use_color = false;
      return;
    case 'g':
      return;
    case 'H':
      diagnose(0, 0, "%s",
               translate("Warning: the meaning of `-H' will change in the future to conform "
                         "to POSIX.\nUse `--si' for the old meaning."));
      s.block_unit = human_units_1000;
      return;
    case 'I':
      push_ignore_pattern(argument);
      return;
    case 'T':
      s.tab_size = required_number(argument, 0, translate("invalid tab size: %s"));
      return;
    case 'w':
      s.line_width = required_number(argument, 1, translate("invalid line width: %s"));
      return;
    case '1':
      if (s.output_format != fmt_long) s.output_format = fmt_single;
      return;
    case code_block_size:
      choose_block_size(argument, true, &s.block_unit);
      return;
    case code_color:
      set_color(argument);
      return;
    case code_help:
      show_usage(0);
    case code_version:
      show_version(stdout, variant_name(), "tarnwick", VESK_VERSION, translate(version_authors));
      exit(0);
    default:
      show_usage(1);
  }
}

// The settings that follow from all options together: the quoting of names
// and headers, the implied time sort and the time-stamp formats.
void derive_after_options(bool sort_chosen) {
  listing_settings_record &s = listing_settings;

  // Marked characters keep names distinguishable from the indicators and
  // from the blank that separates columns.
  s.name_quoting = quoting_copy(nullptr);
  if (quoting_get_style(s.name_quoting) == quote_escape) quoting_mark(s.name_quoting, ' ', 1);
  constexpr const char classify_marks[] = "*=@|";
  constexpr const char file_type_marks[] = "=@|";
  const char *marks = s.indicator_style == indicator_classify    ? classify_marks
                      : s.indicator_style == indicator_file_type ? file_type_marks
                                                                 : "";
  for (const char *m = marks; *m; ++m) quoting_mark(s.name_quoting, *m, 1);

  s.header_quoting = quoting_copy(nullptr);
  quoting_mark(s.header_quoting, ':', 1);

  if ((s.time_used == time_changed || s.time_used == time_accessed) && !sort_chosen &&
      s.output_format != fmt_long)
    s.sort_by = sort_time;

  if (s.output_format != fmt_long) return;
  if (s.full_time) {
    s.time_formats[0] = s.time_formats[1] =
        translate("%a %b %d %H:%M:%S %Y", category_time);
    return;
  }
  s.time_formats[0] = translate("%b %e  %Y", category_time);
  s.time_formats[1] = translate("%b %e %H:%M", category_time);
}

}  // namespace

int load_settings(int argc, char **argv) {
  keyword_failure_hook = keyword_failure;
  listing_settings_record &s = listing_settings;

  // Every run starts from the record's defaults, whatever an earlier call left.
  s = listing_settings_record{};
  apply_build_mode();
  bool sort_chosen = false;

  apply_environment();

  int code;
  while ((code = getopt_long(argc, argv, short_options, option_table, nullptr)) != -1)
    apply_option(code, optarg, sort_chosen);

  derive_after_options(sort_chosen);
  return optind;
}
