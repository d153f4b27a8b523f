// The run-wide listing settings.
//
// load_settings() fills listing_settings once at start-up from the build
// mode, the environment and the options; derive_reading_settings
// (src/driver/read_plan_of.h) sets needs_status, needs_kind,
// kind_from_entries and check_link_color. Afterwards every other module only
// reads it, except that an unparsable color variable turns use_color off.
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

// The values below are those in force before the build mode, the environment
// and the options are applied; load_settings starts from them on every call.
struct listing_settings_record {
  listing_format output_format = fmt_single;  // replaced by the build mode's
  bool hide_control = false;
  time_kind time_used = time_modified;
  bool full_time = false;
  sort_key sort_by = sort_name;
  bool sort_reverse = false;
  bool numeric_ids = false;
  bool show_blocks = false;
  bool show_inode = false;
  bool follow_links = false;
  bool recurse = false;
  bool dirs_as_files = false;
  bool list_hidden = false;
  bool list_dot_dirs = false;
  ignore_pattern *ignore_patterns = nullptr;
  indicator_style_value indicator_style = indicator_none;
  // Bytes per block, or human_units_1024 / human_units_1000 for
  // human-readable sizes; 0 only until the environment has been read.
  int32_t block_unit = 0;
  int line_width = 80;  // at least 1
  int tab_size = 8;     // 0: no tabs
  bool omit_group = false;
  bool posmark_mode = false;
  bool use_color = false;
  quoting_settings *name_quoting = nullptr;
  quoting_settings *header_quoting = nullptr;
  const char *time_formats[2] = {nullptr, nullptr};  // [0] old or future stamps, [1] recent ones
  bool needs_status = false;
  bool needs_kind = false;
  // Recursion is the only reason to learn about entries, and it needs only
  // to know which are directories: the type that the directory records for
  // each entry is taken instead of its status, where the directory says.
  bool kind_from_entries = false;
  bool check_link_color = false;
};

extern listing_settings_record listing_settings;

// The variants built from the same sources; they differ only in defaults
// and in the command name of the version text. The build passes the number
// as VESK_BUILD_MODE; any other number is a broken build, which stops at
// once (the fixed underlying type keeps such a value well defined).
enum build_variant : int { variant_vesk = 1, variant_tembo = 2, variant_quillo = 3 };

// The variant of this executable.
extern const build_variant build_mode;
