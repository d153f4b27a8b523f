// Output dispatch and the column layout of the short formats: fitting the
// entries into line_width, printing them down the columns or across the
// rows, the comma-separated list, and padding with tabs and blanks.
#include "src/output/print_table.h"

#include <sys/stat.h>

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "lib/diagnose.h"
#include "src/driver/settings.h"
#include "src/output/counted_output.h"
#include "src/output/long_line.h"
#include "src/output/name_print.h"
#include "src/output/posmark.h"

namespace {

// One layout candidate: the plan for k columns.
struct column_plan {
  bool fits;            // line_length is still below line_width
  int64_t line_length;  // sum of the column widths
  int *column_widths;   // k widths, separators included
  size_t column;        // while fitting: the column of the entry at hand
  size_t rows;          // down the columns: entries per column
  size_t next_start;    // down the columns: the index that starts the next column
};

// The candidates, the one at index k-1 for k columns. Only as many exist as
// the largest listing so far has looked at, never more than column_plan_count;
// their width arrays lie one after the other in column_width_pool.
column_plan *column_plans = nullptr;
size_t allocated_plans = 0;
int *column_width_pool = nullptr;
// The indices of the candidates that still fit, in increasing order.
size_t *fitting_plans = nullptr;

// line_width / 3 (at least 1): the most columns a line can hold.
size_t column_plan_count = 0;
// The candidates the current listing looks at: at most one per entry.
size_t plans_in_use = 0;

// Beyond this many candidates their widths take real memory (half a million
// integers), so a listing first checks whether the widest one surely fits.
constexpr size_t many_candidates = 1024;

// Set when the widest candidate in use surely fits: it is then the one
// chosen, and only its widths are kept, in widest_widths. This keeps huge
// line widths from costing memory in the square of the number of entries.
bool widest_fits_surely = false;
int *widest_widths = nullptr;
size_t widest_capacity = 0;

// Widths of the candidates 1 to count in all.
constexpr size_t width_slots(size_t count) { return count * (count + 1) / 2; }

// Gives the candidates 1 to needed their records and width arrays, keeping
// what earlier listings allocated when it is enough.
void reserve_plans(size_t needed) {
  if (needed <= allocated_plans) return;
  column_plans =
      static_cast<column_plan *>(heap_realloc(column_plans, needed * sizeof(column_plan)));
  fitting_plans = static_cast<size_t *>(heap_realloc(fitting_plans, needed * sizeof(size_t)));
  // Widths are reset before every listing, so the old ones need not survive.
  free(column_width_pool);
  column_width_pool = static_cast<int *>(heap_alloc(width_slots(needed) * sizeof(int)));
  for (size_t k = 1; k <= needed; ++k)
    column_plans[k - 1].column_widths = column_width_pool + width_slots(k - 1);
  allocated_plans = needed;
}

// Entries per column when count entries go down k columns.
constexpr size_t rows_for(size_t count, size_t k) { return (count + k - 1) / k; }

// Moves plan to the column of entry index, the entry after the previous
// one: across the rows the columns repeat every k entries; down the columns
// a column starts every rows entries.
inline size_t advance_column(column_plan &plan, size_t index, size_t k, bool down) {
  if (down) {
    if (index == plan.next_start) {
      ++plan.column;
      plan.next_start += plan.rows;
    }
    return plan.column;
  }
  const size_t column = plan.column;
  plan.column = column + 1 == k ? 0 : column + 1;
  return column;
}

// The layout chosen for a listing: its number of columns and their widths.
struct chosen_layout {
  size_t columns;
  const int *widths;
};

// Fits every entry into the candidates in use, in one pass over the table
// that updates every candidate still fitting. A candidate leaves the list
// once it no longer fits; when none is left, the rest of the table cannot
// change the choice.
chosen_layout fit_all_candidates(bool down) {
  const size_t count = file_table.count;
  const int64_t line_width = listing_settings.line_width;
  size_t fitting = plans_in_use;
  for (size_t k = 1; k <= plans_in_use; ++k) {
    column_plan &plan = column_plans[k - 1];
    plan.column = 0;
    plan.rows = rows_for(count, k);
    plan.next_start = plan.rows;
    fitting_plans[k - 1] = k - 1;
  }
  for (size_t i = 0; i < count && fitting > 0; ++i) {
    const int length = entry_display_length(&file_table.entries[i]);
    size_t kept = 0;
    for (size_t f = 0; f < fitting; ++f) {
      const size_t index = fitting_plans[f];
      const size_t k = index + 1;
      column_plan &plan = column_plans[index];
      const size_t j = advance_column(plan, i, k, down);
      const int need = j == k - 1 ? length : length + 2;
      if (need > plan.column_widths[j]) {
        plan.line_length += need - plan.column_widths[j];
        plan.column_widths[j] = need;
        plan.fits = plan.line_length < line_width;
        if (!plan.fits) continue;
      }
      fitting_plans[kept++] = index;
    }
    fitting = kept;
  }
  size_t columns = plans_in_use;
  while (columns > 1 && !column_plans[columns - 1].fits) --columns;
  return {columns, column_plans[columns - 1].column_widths};
}

// The widths of the widest candidate alone, when it is known to fit.
chosen_layout fit_widest_candidate(bool down) {
  const size_t count = file_table.count;
  const size_t k = plans_in_use;
  const size_t rows = rows_for(count, k);
  column_plan plan = {true, 0, widest_widths, 0, rows, rows};
  for (size_t i = 0; i < count; ++i) {
    const int length = entry_display_length(&file_table.entries[i]);
    const size_t j = advance_column(plan, i, k, down);
    const int need = j == k - 1 ? length : length + 2;
    if (need > widest_widths[j]) widest_widths[j] = need;
  }
  return {k, widest_widths};
}

chosen_layout fit_columns(bool down) {
  assert(plans_in_use > 0 && plans_in_use <= file_table.count);
  return widest_fits_surely ? fit_widest_candidate(down) : fit_all_candidates(down);
}

// True when the widest candidate in use fits whatever the layout: none of its
// columns grows beyond 3 plus the needs of the entries in it, so its line
// never exceeds 3 per column plus every entry with its separator.
bool widest_fits_whatever_layout() {
  int64_t total = 3 * static_cast<int64_t>(plans_in_use);
  for (size_t i = 0; i < file_table.count; ++i)
    total += entry_display_length(&file_table.entries[i]) + 2;
  return total < listing_settings.line_width;
}

bool takes_indicator(mode_t mode) {
  return listing_settings.indicator_style != indicator_none && indicator_of(mode) != '\0';
}

}  // namespace

int entry_display_length(const file_entry *entry) {
  const listing_settings_record &s = listing_settings;
  int length = 0;
  if (s.show_inode) length += 8;
  if (s.show_blocks) length += block_column_width + 1;
  length += static_cast<int>(quoted_name_columns(entry->name, s.name_quoting));
  if (takes_indicator(entry->details->status.st_mode)) length += 1;
  return length;
}

void prepare_column_plans() {
  const int width = listing_settings.line_width;
  column_plan_count = width / 3 > 0 ? static_cast<size_t>(width / 3) : 1;
  const size_t count = file_table.count > 0 ? file_table.count : 1;
  plans_in_use = count < column_plan_count ? count : column_plan_count;
  widest_fits_surely = plans_in_use > many_candidates && widest_fits_whatever_layout();
  if (widest_fits_surely) {
    if (plans_in_use > widest_capacity) {
      free(widest_widths);
      widest_widths = static_cast<int *>(heap_alloc(plans_in_use * sizeof(int)));
      widest_capacity = plans_in_use;
    }
    for (size_t j = 0; j < plans_in_use; ++j) widest_widths[j] = 3;
    return;
  }
  reserve_plans(plans_in_use);
  for (size_t k = 1; k <= plans_in_use; ++k) {
    column_plan &plan = column_plans[k - 1];
    plan.fits = true;
    plan.line_length = 3 * static_cast<int64_t>(k);
    for (size_t j = 0; j < k; ++j) plan.column_widths[j] = 3;
  }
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
  const chosen_layout layout = fit_columns(true);
  const size_t columns = layout.columns;
  const int *widths = layout.widths;
  const size_t rows = count / columns + (count % columns != 0 ? 1 : 0);
  for (size_t row = 0; row < rows; ++row) {
    int position = 0;
    size_t column = 0;
    for (size_t i = row;;) {
      const file_entry *entry = &file_table.entries[i];
      print_entry(entry);
      const int length = entry_display_length(entry);
      const int width = widths[column++];
      i += rows;
      if (i >= count) break;
      pad_to_column(position + length, position + width);
      position += width;
    }
    write_counted_byte('\n');
  }
}

void print_across_rows() {
  const size_t count = file_table.count;
  if (count == 0) return;
  const chosen_layout layout = fit_columns(false);
  const size_t columns = layout.columns;
  const int *widths = layout.widths;
  print_entry(&file_table.entries[0]);
  int length = entry_display_length(&file_table.entries[0]);
  int width = widths[0];
  int position = 0;
  for (size_t i = 1; i < count; ++i) {
    const size_t column = i % columns;
    if (column == 0) {
      write_counted_byte('\n');
      position = 0;
    } else {
      pad_to_column(position + length, position + width);
      position += width;
    }
    print_entry(&file_table.entries[i]);
    length = entry_display_length(&file_table.entries[i]);
    width = widths[column];
  }
  write_counted_byte('\n');
}

void print_comma_separated() {
  const size_t count = file_table.count;
  const int64_t line_width = listing_settings.line_width;
  int64_t position = 0;
  for (size_t i = 0; i < count; ++i) {
    const file_entry *entry = &file_table.entries[i];
    const bool more = i + 1 < count;
    const int64_t old = position;
    position += entry_display_length(entry) + (more ? 2 : 0);
    if (old > 0 && position >= line_width) {
      write_counted_byte('\n');
      position -= old;
    }
    print_entry(entry);
    if (more) {
      write_counted(", ", 2);
    }
  }
  write_counted_byte('\n');
}

void print_file_table() {
  const size_t count = file_table.count;
  switch (listing_settings.output_format) {
    case fmt_long:
      for (size_t i = 0; i < count; ++i) {
        print_long_line(&file_table.entries[i]);
        write_counted_byte('\n');
      }
      return;
    case fmt_single:
      for (size_t i = 0; i < count; ++i) {
        print_entry(&file_table.entries[i]);
        write_counted_byte('\n');
      }
      return;
    case fmt_vertical:
      prepare_column_plans();
      print_down_columns();
      return;
    case fmt_across:
      prepare_column_plans();
      print_across_rows();
      return;
    case fmt_commas:
      print_comma_separated();
      return;
  }
}
