// Output dispatch and the column layout of the short formats: fitting the
// entries into line_width, printing them down the columns or across the
// rows, the comma-separated list, and padding with tabs and blanks.
#include "src/output/print_table.h"

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <vector>

#include "lib/diagnose.h"
#include "lib/thread_pool.h"
#include "src/base/settings.h"
#include "src/output/column_layout.h"
#include "src/output/counted_output.h"
#include "src/output/long_line.h"
#include "src/output/name_print.h"
#include "src/output/posmark.h"

namespace {

// What follows every entry but the last in the comma format.
constexpr char comma_separator[] = ", ";
constexpr size_t comma_separator_length = sizeof comma_separator - 1;

// The layout candidates, reused by every column listing of the run.
column_plans_record column_plans = {};

// The display width of every entry of the table being printed, measured
// once per listing and used both to fit and to pad.
std::vector<int> listing_widths;

// How many entries ahead of the one printed or measured its name and
// details are fetched: a sorted table reaches them in no memory order (the
// names lie where they were read), so each first touch would be a cache
// miss; fetched this far ahead, the misses of many entries overlap.
constexpr size_t fetch_distance = 16;

// Fetches the name and the details of entry i of the table, if there is one.
// Inlined always: the compiler takes a function of nothing but prefetches for
// one without effects and drops the calls to it.
__attribute__((always_inline)) inline void fetch_entry(size_t i) {
  if (i >= file_table.count) return;
  const file_entry &entry = file_table.entries[i];
  __builtin_prefetch(entry.name);
  __builtin_prefetch(entry.details);
}

// Measures every entry of the table into listing_widths.
const int *measure_entries() {
  const size_t count = file_table.count;
  listing_widths.resize(count);
  for (size_t i = 0; i < count; ++i) {
    fetch_entry(i + fetch_distance);
    listing_widths[i] = entry_display_length(&file_table.entries[i]);
  }
  return listing_widths.data();
}

bool takes_indicator(mode_t mode) {
  return listing_settings.indicator_style != indicator_none && indicator_of(mode) != '\0';
}

}  // namespace

int entry_display_length(const file_entry *entry) {
  const listing_settings_record &s = listing_settings;
  int length = 0;
  if (s.show_inode) length += inode_column_span;
  if (s.show_blocks) length += block_column_width + number_column_gap;
  length +=
      static_cast<int>(quoted_name_columns(entry->name, s.name_quoting, entry->name_length));
  if (takes_indicator(entry->details->status.st_mode)) length += 1;
  return length;
}

void pad_to_column(int from, int to) {
  // Tabs while one does not pass to and more than a blank is missing; once
  // that no longer holds it never holds again, so blanks close the rest.
  const int tab = listing_settings.tab_size;
  if (tab > 0) {
    while (from < to && (from + 1) / tab < to / tab) {
      write_counted_byte('\t');
      from += tab - from % tab;
    }
  }
  if (from < to) write_counted_blanks(static_cast<size_t>(to - from));
}

void print_down_columns() {
  const size_t count = file_table.count;
  if (count == 0) return;
  const int *lengths = measure_entries();
  const column_layout layout =
      choose_column_layout(lengths, count, listing_settings.line_width, true, &column_plans);
  const size_t columns = layout.columns;
  const size_t rows = count / columns + (count % columns != 0 ? 1 : 0);
  for (size_t row = 0; row < rows; ++row) {
    int position = 0;
    size_t column = 0;
    for (size_t i = row;;) {
      // The entry printed a few after this one: further down its row, or
      // in the next row.
      const size_t ahead = column + fetch_distance;
      fetch_entry(row + ahead / columns + ahead % columns * rows);
      print_entry(&file_table.entries[i]);
      const int length = lengths[i];
      i += rows;
      if (i >= count) break;
      const int width = layout.widths[column++];
      pad_to_column(position + length, position + width);
      position += width;
    }
    write_counted_byte('\n');
  }
}

void print_across_rows() {
  const size_t count = file_table.count;
  if (count == 0) return;
  const int *lengths = measure_entries();
  const column_layout layout =
      choose_column_layout(lengths, count, listing_settings.line_width, false, &column_plans);
  const size_t columns = layout.columns;
  int position = 0;
  print_entry(&file_table.entries[0]);
  for (size_t i = 1; i < count; ++i) {
    const size_t column = i % columns;
    if (column == 0) {
      write_counted_byte('\n');
      position = 0;
    } else {
      const int width = layout.widths[column - 1];
      pad_to_column(position + lengths[i - 1], position + width);
      position += width;
    }
    fetch_entry(i + fetch_distance);
    print_entry(&file_table.entries[i]);
  }
  write_counted_byte('\n');
}

void print_comma_separated() {
  const size_t count = file_table.count;
  const int64_t line_width = listing_settings.line_width;
  const int *lengths = measure_entries();
  int64_t position = 0;
  for (size_t i = 0; i < count; ++i) {
    const bool more = i + 1 < count;
    const int64_t old = position;
    position += lengths[i] + (more ? comma_separator_length : 0);
    if (old > 0 && position >= line_width) {
      write_counted_byte('\n');
      position -= old;
    }
    fetch_entry(i + fetch_distance);
    print_entry(&file_table.entries[i]);
    if (more) write_counted(comma_separator, comma_separator_length);
  }
  write_counted_byte('\n');
}

namespace {

// Prints line i of the table in the long or the one-per-line format, with
// its newline, fetching the records of later lines.
void print_line(size_t i) {
  fetch_entry(i + fetch_distance);
  if (listing_settings.output_format == fmt_long) {
    // The file_more records too are reached in no memory order; they are
    // found through the details, fetched further ahead.
    if (i + 8 < file_table.count) {
      if (const file_more *more = more_of(file_table.entries[i + 8].details))
        __builtin_prefetch(more);
    }
    print_long_line(&file_table.entries[i]);
  } else {
    print_entry(&file_table.entries[i]);
  }
  write_counted_byte('\n');
}

// The lines of a large listing are formatted a window at a time on the
// pool's threads, each part of the window into an output_part of its own,
// and written here in order while the threads format the next window: a
// sorted table reaches its names and records in no memory order, and the
// cache misses of formatting them are then spread over many cores.
constexpr size_t parallel_lines_threshold = 16384;
constexpr size_t lines_per_part = 1024;
constexpr size_t parts_per_window = 16;

struct line_window {
  output_part parts[parts_per_window];
  // How each part's stamps were judged: by known_now as it was when the
  // window was started, for every part.
  stamp_judgements judged[parts_per_window];
  clock_reading start_clock;  // known_now when the window was started
  size_t first;               // the window's first line
  size_t end;                 // just after its last line
  size_t per_part;            // lines of each part, the last part's possibly fewer
  parallel_run run;
  bool running;               // started and not yet finished
};

// Two windows: one being written, the next being formatted.
line_window line_windows[2];

// Threads below which lines are formatted on the printing thread alone: on
// two cores, -l and sorted listings of a million files were as fast or 3 %
// slower with the lines formatted on the pool.
constexpr int parallel_lines_threads = 4;

// What the parts of both windows take at least: each grows from 64 KiB.
constexpr size_t line_windows_memory = 2 * parts_per_window * (64u << 10);

// Whether the lines of the table are formatted on the pool's threads: many
// long lines or names one per line, enough threads, room for the windows
// (under a limit on the address space), the helpers not stepped back, and
// nothing recorded or colored while they are (the offsets of position marks
// and the color lookups follow the printing thread). The forced mode of
// the tests takes this way from two lines and two threads on.
bool lines_formatted_in_parallel() {
  const listing_settings_record &s = listing_settings;
  if (thread_pool.threads < (thread_pool.forced ? 2 : parallel_lines_threads)) return false;
  if (thread_pool.helper_memory < line_windows_memory || helpers_stepped_back()) return false;
  if (s.use_color || positions_active()) return false;
  if (s.output_format != fmt_long && s.output_format != fmt_single) return false;
  return file_table.count >= (thread_pool.forced ? 2 : parallel_lines_threshold);
}

// Formats lines [begin, end) of the window, one part of it, on any thread.
// Writes only that part and its judgements; reads the table, the settings,
// the window's clock reading and the names already looked up, which nothing
// changes meanwhile. The clock is never read here: a line whose stamp is
// later than the reading stops the part, which the printing thread redoes.
void format_part(size_t begin, size_t end, void *context) {
  line_window &window = *static_cast<line_window *>(context);
  const size_t k = begin / window.per_part;
  output_part &part = window.parts[k];
  part.used = 0;
  part.redo = false;
  stamp_judgements &judged = window.judged[k];
  judged.reading = window.start_clock;
  formatting_part = &part;
  judge_stamps_by(&judged);
  for (size_t i = window.first + begin; i < window.first + end && !part.redo; ++i) print_line(i);
  judge_stamps_by(nullptr);
  formatting_part = nullptr;
}

// Starts formatting lines [first, end) into window on the pool's threads.
void start_window(line_window *window, size_t first, size_t end, size_t per_part) {
  window->first = first;
  window->end = end;
  window->per_part = per_part;
  window->start_clock = known_now;
  window->running = true;
  start_in_parallel(&window->run, end - first, per_part, format_part, window);
}

void finish_window(line_window *window) {
  if (!window->running) return;
  finish_in_parallel(&window->run);
  window->running = false;
}

// Writes the formatted parts of window in order. A part is written as
// formatted when a single thread, holding known_now at its first line,
// would format its lines alike: no stamp of it later than known_now (which
// would have that thread read the clock) and each judged as known_now
// judges it. Any other part, and one that met what only the printing
// thread may do (a name to look up, memory that must be found), is printed
// here line by line, reading the clock where a single thread reads it,
// once the threads have finished the next window, so that nothing it
// changes is read by them.
void write_window(line_window *window, line_window *next) {
  const size_t parts = (window->end - window->first + window->per_part - 1) / window->per_part;
  for (size_t k = 0; k < parts; ++k) {
    const output_part &part = window->parts[k];
    if (!part.redo && judged_alike(window->judged[k], known_now)) {
      write_counted(part.bytes, part.used);
      continue;
    }
    finish_window(next);
    const size_t first = window->first + k * window->per_part;
    const size_t last = std::min(first + window->per_part, window->end);
    for (size_t i = first; i < last; ++i) print_line(i);
  }
}

// Prints the lines of the table, formatting them on the pool's
// threads. The first line is printed here first, so that the names of its
// owner and group, which most files of a directory share, are looked up
// before the other threads read them; a part that meets a name not yet
// looked up, or that runs out of memory, is printed here again line by line
// at its place. The bytes, the place of every lookup and of its
// diagnostic, and every reading of the clock are those of printing line by
// line: the threads judge stamps by the reading at their window's start and
// never read the clock, and a part that a single thread would have judged
// otherwise, or read the clock in, is printed here (see write_window).
void print_lines_in_parallel() {
  const size_t count = file_table.count;
  const size_t per_part = thread_pool.forced ? 1 : lines_per_part;
  const size_t window_lines = per_part * parts_per_window;
  print_line(0);
  line_window *current = &line_windows[0];
  line_window *next = &line_windows[1];
  start_window(current, 1, std::min(1 + window_lines, count), per_part);
  while (current->first < count) {
    finish_window(current);
    const size_t following = current->end;
    if (following < count)
      start_window(next, following, std::min(following + window_lines, count), per_part);
    else
      next->first = next->end = count;
    write_window(current, next);
    std::swap(current, next);
  }
  finish_window(current);
}

}  // namespace

void print_file_table() {
  const size_t count = file_table.count;
  switch (listing_settings.output_format) {
    case fmt_long:
    case fmt_single:
      if (lines_formatted_in_parallel()) {
        print_lines_in_parallel();
        return;
      }
      for (size_t i = 0; i < count; ++i) print_line(i);
      return;
    case fmt_vertical:
      print_down_columns();
      return;
    case fmt_across:
      print_across_rows();
      return;
    case fmt_commas:
      print_comma_separated();
      return;
  }
}
