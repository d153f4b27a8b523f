// What the environment and the terminal contribute to the settings: the
// variables QUOTING_STYLE, VESK_BLOCK_SIZE, COLUMNS, TABSIZE and
// POSIXLY_CORRECT, and the kind and width of the terminal on standard output;
// and the threads the run uses, from VESK_THREADS and VESK_THREADS_FORCE.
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

// The threads the run uses and whether small inputs are forced onto them.
struct thread_choice {
  int threads;  // at least 1, the printing thread's included
  bool forced;
};

// Reads VESK_THREADS, a positive number of threads (1: everything on one
// thread; at most 256), or when unset or unusable the pool's default count;
// and VESK_THREADS_FORCE=1, which makes every range of two items or more
// run in parallel (for testing the parallel path on small directories).
thread_choice thread_environment();
