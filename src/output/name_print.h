// Writing names the way every format shows them: quoted, with '?' for
// non-printable bytes when asked, framed by color sequences, followed by a
// type indicator; and the short-format entry with its number columns.
//
// Names and indicators are counted in output_position; color sequences never.
#pragma once

#include <sys/types.h>

#include <cstddef>

#include "lib/quote.h"
#include "src/base/file_table.h"
#include "src/output/colors.h"
#include "src/output/number_columns.h"
#include "src/output/posmark.h"

// Quotes text (its first length bytes, which hold no zero byte; until_nul:
// all of it) with settings, applies hide_control, writes it through the
// counting writer and returns its byte count.
size_t write_quoted_name(const char *text, const quoting_settings *settings,
                         size_t length = until_nul);

// The terminal columns that text (length as for write_quoted_name) quoted
// with settings takes; writes nothing. Replacing non-printable bytes by '?'
// does not change it.
size_t quoted_name_columns(const char *text, const quoting_settings *settings,
                           size_t length = until_nul);

// Writes text (length as for write_quoted_name) quoted with name_quoting,
// colored when use_color is on, counts its bytes in output_position and
// records its offsets in positions (when given and position marks are
// active). state chooses among the link colors (see link_state).
void print_name(const char *text, mode_t mode, link_state state, position_list *positions,
                size_t length = until_nul);

// Writes lc, the value that chosen_color gives for text, mode and state, and
// rc; none of it counted.
void print_color_start(const char *text, mode_t mode, link_state state);

// Writes ec when it has a value, else lc, no and rc: back to normal text.
void print_color_end();

// Writes lc directly followed by rc; once at the end of a colored run.
void print_color_finish();

// Writes the bytes of value to standard output; nothing when it has none.
void write_color_value(const color_value &value);

// The indicator character of mode under indicator_style, or 0 for none.
char indicator_of(mode_t mode);

// Writes the indicator character of mode under indicator_style, if any, and
// adds 1 to output_position when it does.
void print_indicator(mode_t mode);

// The short-format entry: index number, block count, name, indicator; no
// newline, no position marks.
void print_entry(const file_entry *entry);
