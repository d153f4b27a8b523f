// Decoding of the build mode, the environment and the command-line options
// into listing_settings, in that order, so that each source overrides the
// one before it.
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
#include "src/driver/environment.h"
#include "src/driver/option_keywords.h"
#include "src/driver/settings.h"
#include "src/driver/usage.h"
#include "src/gather/directory.h"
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

void set_color(const char *when) {
  listing_settings_record &s = listing_settings;
  const int mode =
      when ? option_keyword_value(color_option_keywords, when) : color_always;
  s.use_color = mode == color_always || (mode == color_if_tty && stdout_is_terminal());
  if (s.use_color) s.tab_size = 0;
}

// Applies one option code returned by getopt_long; sort_chosen records an
// explicit sort key, which stops -c and -u from implying a time sort.
void apply_option(int code, const char *argument, bool &sort_chosen) {
  listing_settings_record &s = listing_settings;
  switch (code) {
    case 'a':
      s.list_hidden = true;
      s.list_dot_dirs = true;
      return;
    case 'A':
      s.list_hidden = true;
      s.list_dot_dirs = false;
      return;
    case 'b':
      quoting_set_style(nullptr, quote_escape);
      return;
    case 'B':
      push_ignore_pattern("*~");
      push_ignore_pattern(".*~");
      return;
    case 'c':
      s.time_used = time_changed;
      return;
    case 'C':
      s.output_format = fmt_vertical;
      return;
    case 'd':
      s.dirs_as_files = true;
      return;
    case 'D':
      s.posmark_mode = true;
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
    case 'F':
      s.indicator_style = indicator_classify;
      return;
    case 'g':
      return;
    case 'G':
      s.omit_group = true;
      return;
    case 'h':
      s.block_unit = human_units_1024;
      return;
    case 'H':
      diagnose(0, 0, "%s",
               translate("Warning: the meaning of `-H' will change in the future to conform "
                         "to POSIX.\nUse `--si' for the old meaning."));
      s.block_unit = human_units_1000;
      return;
    case code_si:
      s.block_unit = human_units_1000;
      return;
    case 'i':
      s.show_inode = true;
      return;
    case 'I':
      push_ignore_pattern(argument);
      return;
    case 'k':
      s.block_unit = 1024;
      return;
    case 'l':
      s.output_format = fmt_long;
      return;
    case 'L':
      s.follow_links = true;
      return;
    case 'm':
      s.output_format = fmt_commas;
      return;
    case 'n':
      s.numeric_ids = true;
      return;
    case 'N':
      quoting_set_style(nullptr, quote_literal);
      return;
    case 'o':
      s.output_format = fmt_long;
      s.omit_group = true;
      return;
    case 'p':
      s.indicator_style = indicator_file_type;
      return;
    case 'q':
      s.hide_control = true;
      return;
    case 'Q':
      quoting_set_style(nullptr, quote_c);
      return;
    case 'r':
      s.sort_reverse = true;
      return;
    case 'R':
      s.recurse = true;
      return;
    case 's':
      s.show_blocks = true;
      return;
    case 'S':
      s.sort_by = sort_size;
      sort_chosen = true;
      return;
    case 't':
      s.sort_by = sort_time;
      sort_chosen = true;
      return;
    case 'T': {
      int32_t tab = 0;
      if (!read_width_number(argument, &tab) || tab < 0)
        diagnose(1, 0, translate("invalid tab size: %s"), quote_text(argument));
      s.tab_size = tab;
      return;
    }
    case 'u':
      s.time_used = time_accessed;
      return;
    case 'U':
      s.sort_by = sort_none;
      sort_chosen = true;
      return;
    case 'v':
      s.sort_by = sort_version;
      sort_chosen = true;
      return;
    case 'w': {
      int32_t width = 0;
      if (!read_width_number(argument, &width) || width < 1)
        diagnose(1, 0, translate("invalid line width: %s"), quote_text(argument));
      s.line_width = width;
      return;
    }
    case 'x':
      s.output_format = fmt_across;
      return;
    case 'X':
      s.sort_by = sort_extension;
      sort_chosen = true;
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
    case code_format:
      s.output_format = listing_format(option_keyword_value(format_option_keywords, argument));
      return;
    case code_full_time:
      s.output_format = fmt_long;
      s.full_time = true;
      return;
    case code_indicator_style:
      s.indicator_style =
          indicator_style_value(option_keyword_value(indicator_style_option_keywords, argument));
      return;
    case code_quoting_style:
      quoting_set_style(
          nullptr, quoting_style(option_keyword_value(quoting_style_option_keywords, argument)));
      return;
    case code_show_control_chars:
      s.hide_control = false;
      return;
    case code_sort:
      s.sort_by = sort_key(option_keyword_value(sort_option_keywords, argument));
      sort_chosen = true;
      return;
    case code_time:
      s.time_used = time_kind(option_keyword_value(time_option_keywords, argument));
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
