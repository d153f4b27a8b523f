// Output dispatch and the column layout of the short formats: fitting the
// entries into line_width, printing them down the columns or across the
// rows, the comma-separated list, and padding with tabs and blanks.
#include "src/output/print_table.h"

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "lib/diagnose.h"
#include "src/driver/settings.h"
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
[[gnu::always_inline]] inline void fetch_entry(size_t i) {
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
  const int tab = listing_settings.tab_size;
  while (from < to) {
    if (tab > 0 && (from + 1) / tab < to / tab) {
      write_counted_byte('\t');
      from += tab - from % tab;
      continue;
    }
    write_counted_byte(' ');
    ++from;
  }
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

void print_file_table() {
  const size_t count = file_table.count;
  switch (listing_settings.output_format) {
    case fmt_long:
      for (size_t i = 0; i < count; ++i) {
        // The file_more records too are reached in no memory order; they are
        // found through the details, fetched further ahead.
        fetch_entry(i + fetch_distance);
        if (i + 8 < count) {
          if (const file_more *more = more_of(file_table.entries[i + 8].details))
            __builtin_prefetch(more);
        }
        print_long_line(&file_table.entries[i]);
        write_counted_byte('\n');
      }
      return;
    case fmt_single:
      for (size_t i = 0; i < count; ++i) {
        fetch_entry(i + fetch_distance);
        print_entry(&file_table.entries[i]);
        write_counted_byte('\n');
      }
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
