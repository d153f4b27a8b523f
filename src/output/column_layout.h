// Fitting entries into columns: given the display width of every entry and
// the line width, how many columns the column formats use and how wide each
// column is. A pure computation over its arguments; the only state is the
// storage of the layout candidates, which a caller keeps in a
// column_plans_record so that it is reused from one listing to the next.
//
// Every number of columns k from 1 to the smallest of the entry count and
// line_width / 3 is a candidate. An entry needs its width plus two blanks of
// separation, or its width alone in the last column; a column is as wide as
// the widest need in it and at least 3. A candidate fits until a column grows
// and the sum of its column widths is no longer below line_width (so k =
// line_width / 3 columns of 3 fit). The layout is the largest k that fits,
// or 1 when no candidate above 1 does. All candidates are fitted in one pass
// over the widths, and a candidate that stops fitting costs nothing more.
#pragma once

#include <cstddef>
#include <cstdint>

// The narrowest column: one character and a two-blank separator.
constexpr int narrowest_column = 3;
// Blanks between two columns.
constexpr int column_separation = 2;

struct column_plan;

// The candidates' storage, reused across listings; starts zeroed, grows only
// when a listing needs more candidates, and is never released.
struct column_plans_record {
  column_plan *plans;       // the candidate for k columns at index k-1
  size_t allocated;         // candidates that have their storage
  int *width_pool;          // the candidates' column widths, one after the other
  size_t *fitting;          // while fitting: the candidates that still fit
  int *widest_widths;       // the widths when only the widest candidate is fitted
  size_t widest_capacity;
};

// How a listing is laid out in columns.
struct column_layout {
  size_t columns;      // at least 1
  const int *widths;   // the width of each column, separation included; with
                       // one column its width is not needed and not given.
                       // Valid until the next layout with the same plans.
};

// The layout of count (at least 1) entries of the given display widths in
// lines of line_width (at least 1) columns, filled down the columns (down) or
// across the rows. Down, with rows = ceil(count / k), entry i is in column
// i / rows; across, in column i mod k.
column_layout choose_column_layout(const int *widths, size_t count, int line_width, bool down,
                                   column_plans_record *plans);

// Releases the storage of plans and leaves the record empty. The run keeps
// its record until exit; a caller with a short-lived record releases it.
void release_column_plans(column_plans_record *plans);

// The most candidates a line can hold: line_width / 3, at least 1.
size_t column_plan_count(int line_width);
