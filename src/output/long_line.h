// The long listing line: mode, links, owner, group, size, time stamp, name
// and link target.
#pragma once

#include <cstddef>
#include <cstdint>

#include "src/base/file_table.h"
#include "src/output/number_columns.h"

struct clock_reading {
  int64_t seconds;
  long nanoseconds;
};

// The clock as last read; earlier than any stamp until first read.
extern clock_reading known_now;

// Prints entry's long line without the newline; counts it in output_position.
void print_long_line(const file_entry *entry);

// Refreshes known_now from the system clock, rounded up to the end of its
// microsecond, or of its second when only the second can be read. Only the
// printing thread reads the clock.
void read_clock();

// How the stamps of the lines one thread of the pool formatted were judged:
// by a reading of the clock it was given, which it never reads itself. A
// line whose stamp is later than that reading (the printing thread would
// read the clock there) is left to the printing thread.
struct stamp_judgements {
  clock_reading reading;  // the reading the stamps were judged by
  bool any_recent;        // a stamp was judged recent,
  int64_t oldest_recent;  // the oldest of them
  bool any_old;           // a stamp not later than the reading was judged old,
  int64_t newest_old;     // the newest of them
  int64_t latest;         // the latest stamp judged, when any was
};

// Has this thread judge the stamps of the lines it formats by the reading
// the caller put in judgements->reading, and note them in the rest of
// *judgements, which starts afresh; a stamp later than the reading marks
// the part being formatted as one to redo. Null brings back the printing
// thread's way: known_now, read again where a stamp is later.
void judge_stamps_by(stamp_judgements *judgements);

// Whether a single thread holding reading would format the lines noted in
// judgements alike: it would read the clock for none of their stamps and
// would judge each of them as it was judged.
bool judged_alike(const stamp_judgements &judgements, const clock_reading &reading);

// Columns a formatted stamp takes, for stamps localtime cannot convert.
int stamp_fallback_width();

// length when every byte of text is printable, -1 otherwise.
int text_columns(const char *text, size_t length);
