// The long listing line: mode, links, owner, group, size, time stamp, name
// and link target.
#pragma once

#include <cstddef>
#include <cstdint>

#include "src/gather/file_table.h"
#include "src/output/number_columns.h"

struct clock_reading {
  int64_t seconds;
  long nanoseconds;
};

// The clock as last read; earlier than any stamp until first read.
extern clock_reading known_now;

// Prints entry's long line without the newline; counts it in output_position.
void print_long_line(const file_entry *entry);

// Reads the system clock into *reading (known_now on the printing thread,
// a thread's own copy on the pool), rounded up to the end of its
// microsecond, or of its second when only the second can be read.
void read_clock(clock_reading *reading);

// Has this thread judge the stamps of the lines it formats by *clock (read
// again there when a stamp is later than it) instead of by known_now; null
// brings known_now back. For threads of the pool formatting lines ahead of
// the printing thread.
void use_line_clock(clock_reading *clock);

// Columns a formatted stamp takes, for stamps localtime cannot convert.
int stamp_fallback_width();

// length when every byte of text is printable, -1 otherwise.
int text_columns(const char *text, size_t length);
