// The column layout: every candidate number of columns fitted at once in
// one pass over the entry widths, and a shortcut for huge line widths that
// keeps only the widest candidate.
#include "src/output/column_layout.h"

#include <cassert>
#include <cstdlib>

#include "lib/diagnose.h"

// One layout candidate: the plan for k columns.
struct column_plan {
  bool fits;            // line_length is still below line_width
  int64_t line_length;  // sum of the column widths
  int *column_widths;   // k widths, separators included
  size_t column;        // while fitting: the column of the entry at hand
  size_t rows;          // down the columns: entries per column
  size_t next_start;    // down the columns: the index that starts the next column
};

namespace {

// Beyond this many candidates their widths take real memory (half a million
// integers), so a listing first checks whether the widest one surely fits.
constexpr size_t many_candidates = 1024;

// Widths of the candidates 1 to count in all.
constexpr size_t width_slots(size_t count) { return count * (count + 1) / 2; }

// Gives the candidates 1 to needed their records and width arrays, keeping
// what earlier listings allocated when it is enough.
void reserve_plans(column_plans_record *record, size_t needed) {
  if (needed <= record->allocated) return;
  record->plans = static_cast<column_plan *>(
      heap_realloc(record->plans, needed * sizeof(column_plan)));
  record->fitting =
      static_cast<size_t *>(heap_realloc(record->fitting, needed * sizeof(size_t)));
  // Widths are reset before every listing, so the old ones need not survive.
  free(record->width_pool);
  record->width_pool = static_cast<int *>(heap_alloc(width_slots(needed) * sizeof(int)));
  for (size_t k = 1; k <= needed; ++k)
    record->plans[k - 1].column_widths = record->width_pool + width_slots(k - 1);
  record->allocated = needed;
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

// What entry of width length needs in column j of k.
inline int need_of(int length, size_t j, size_t k) {
  return j == k - 1 ? length : length + column_separation;
}

// Fits every entry into the candidates 1 to in_use, in one pass over the
// widths that updates every candidate still fitting. A candidate leaves the
// list once it no longer fits; when none is left, the rest of the entries
// cannot change the choice.
column_layout fit_all_candidates(const int *widths, size_t count, int line_width, bool down,
                                 size_t in_use, column_plans_record *record) {
  reserve_plans(record, in_use);
  column_plan *const plans = record->plans;
  size_t *const fitting_plans = record->fitting;
  for (size_t k = 1; k <= in_use; ++k) {
    column_plan &plan = plans[k - 1];
    plan.fits = true;
    plan.line_length = narrowest_column * static_cast<int64_t>(k);
    for (size_t j = 0; j < k; ++j) plan.column_widths[j] = narrowest_column;
    plan.column = 0;
    plan.rows = rows_for(count, k);
    plan.next_start = plan.rows;
    fitting_plans[k - 1] = k - 1;
  }
  size_t fitting = in_use;
  for (size_t i = 0; i < count && fitting > 0; ++i) {
    const int length = widths[i];
    size_t kept = 0;
    for (size_t f = 0; f < fitting; ++f) {
      const size_t index = fitting_plans[f];
      const size_t k = index + 1;
      column_plan &plan = plans[index];
      const size_t j = advance_column(plan, i, k, down);
      const int need = need_of(length, j, k);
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
  size_t columns = in_use;
  while (columns > 1 && !plans[columns - 1].fits) --columns;
  return {columns, plans[columns - 1].column_widths};
}

// True when the widest candidate fits whatever the layout: none of its
// columns grows beyond 3 plus the needs of the entries in it, so its line
// never exceeds 3 per column plus every entry with its separator.
bool widest_fits_whatever_layout(const int *widths, size_t count, int line_width,
                                 size_t in_use) {
  int64_t total = narrowest_column * static_cast<int64_t>(in_use);
  for (size_t i = 0; i < count; ++i) total += widths[i] + column_separation;
  return total < line_width;
}

// The widths of the widest candidate alone, when it is known to fit. This
// keeps huge line widths from costing memory in the square of the number of
// entries.
column_layout fit_widest_candidate(const int *widths, size_t count, bool down, size_t k,
                                   column_plans_record *record) {
  if (k > record->widest_capacity) {
    free(record->widest_widths);
    record->widest_widths = static_cast<int *>(heap_alloc(k * sizeof(int)));
    record->widest_capacity = k;
  }
  int *const column_widths = record->widest_widths;
  for (size_t j = 0; j < k; ++j) column_widths[j] = narrowest_column;
  const size_t rows = rows_for(count, k);
  column_plan plan = {true, 0, column_widths, 0, rows, rows};
  for (size_t i = 0; i < count; ++i) {
    const size_t j = advance_column(plan, i, k, down);
    const int need = need_of(widths[i], j, k);
    if (need > column_widths[j]) column_widths[j] = need;
  }
  return {k, column_widths};
}

}  // namespace

void release_column_plans(column_plans_record *plans) {
  free(plans->plans);
  free(plans->width_pool);
  free(plans->fitting);
  free(plans->widest_widths);
  *plans = {};
}

size_t column_plan_count(int line_width) {
  return line_width / narrowest_column > 0 ? static_cast<size_t>(line_width / narrowest_column)
                                           : 1;
}

column_layout choose_column_layout(const int *widths, size_t count, int line_width, bool down,
                                   column_plans_record *plans) {
  assert(count > 0 && line_width > 0);
  const size_t candidates = column_plan_count(line_width);
  const size_t in_use = count < candidates ? count : candidates;
  if (in_use > many_candidates && widest_fits_whatever_layout(widths, count, line_width, in_use))
    return fit_widest_candidate(widths, count, down, in_use, plans);
  return fit_all_candidates(widths, count, line_width, down, in_use, plans);
}
