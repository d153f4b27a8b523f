// What the environment and the terminal contribute to the settings: the
// variables QUOTING_STYLE, VESK_BLOCK_SIZE, COLUMNS, TABSIZE and
// POSIXLY_CORRECT, and the kind and width of the terminal on standard output.
#pragma once

#include <cstdint>

// True when standard output is a terminal (asked once, then remembered).
bool stdout_is_terminal();

// The column count of the terminal on standard output, or 0 when standard
// output is no terminal or the terminal does not tell.
int terminal_width();

// Reads a width or a tab size as COLUMNS, TABSIZE, -w and -T give it: base 0,
// no suffixes, text after the number ignored. False when there are no digits
// or the number does not fit 32 bits.
bool read_width_number(const char *text, int32_t *value);

// Applies the environment to listing_settings, which holds the record's
// defaults: the style of quoting_defaults from QUOTING_STYLE (unusable values
// ignored), block_unit from VESK_BLOCK_SIZE (silent fallback), line_width
// from COLUMNS and then the terminal, tab_size from TABSIZE unless
// POSIXLY_CORRECT is set. An unusable COLUMNS or TABSIZE gets one warning and
// leaves the default in force.
void apply_environment();
