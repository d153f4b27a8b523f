// The run-wide listing settings.
//
// load_settings() fills listing_settings once at start-up from the build
// mode, the environment and the options; main derives needs_status,
// needs_kind and check_link_color. Afterwards every other module only reads
// it, except that an unparsable color variable turns use_color off.
#pragma once

#include <cstdint>

#include "lib/quote.h"

enum listing_format { fmt_long = 0, fmt_single = 1, fmt_vertical = 2, fmt_across = 3, fmt_commas = 4 };
enum sort_key {
  sort_none = 0, sort_name = 1, sort_extension = 2, sort_time = 3, sort_size = 4, sort_version = 5
};
enum time_kind { time_modified = 0, time_changed = 1, time_accessed = 2 };
enum indicator_style { indicator_none = 0, indicator_classify = 1, indicator_file_type = 2 };
// The member indicator_style below shares the enumeration's name.
using indicator_style_value = indicator_style;
enum color_mode { color_never = 0, color_always = 1, color_if_tty = 2 };

// One shell pattern of -I or -B; the list is newest first.
struct ignore_pattern {
  const char *pattern;
  ignore_pattern *next;
};

struct listing_settings_record {
  listing_format output_format;
  bool hide_control;
  time_kind time_used;
  bool full_time;
  sort_key sort_by;
  bool sort_reverse;
  bool numeric_ids;
  bool show_blocks;
  bool show_inode;
  bool follow_links;
  bool recurse;
  bool dirs_as_files;
  bool list_hidden;
  bool list_dot_dirs;
  ignore_pattern *ignore_patterns;
  indicator_style_value indicator_style;
  int32_t block_unit;  // bytes per block, or -1024 / -1000 for human-readable
  int line_width;      // at least 1
  int tab_size;        // 0: no tabs
  bool omit_group;
  bool posmark_mode;
  bool use_color;
  quoting_settings *name_quoting;
  quoting_settings *header_quoting;
  const char *time_formats[2];  // [0] old or future stamps, [1] recent ones
  bool needs_status;
  bool needs_kind;
  bool check_link_color;
};

extern listing_settings_record listing_settings;

// The variant of this executable: 1 vesk, 2 tembo, 3 quillo.
extern const int build_mode;

// True when standard output is a terminal (asked once, then remembered).
bool stdout_is_terminal();
