// Fuzz target: the column layout.
//
// Each input gives a line width (small, medium, huge, or around the point
// where only the widest candidate is fitted), a direction (down the columns
// or across the rows) and the display widths of the entries. The layout that
// choose_column_layout gives must be the one a plain reference finds by
// trying every number of columns from the most down to 1, and the widths of
// its columns must agree. The candidates' storage is kept from one input to
// the next, as it is from one listing to the next in a run.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "src/output/column_layout.h"

namespace {

struct reference_layout {
  size_t columns;
  std::vector<int> widths;
};

// The widths of k columns for every entry, and whether the candidate fits: a
// candidate starts out fitting and stops only when a column grows and the sum
// reaches line_width. With k = line_width / 3 the narrowest columns alone may
// reach it; such a candidate still fits, as its lines end with an entry, not
// with a column's padding.
bool plain_fit(const std::vector<int> &widths, size_t k, int line_width, bool down,
               std::vector<int> *columns) {
  const size_t count = widths.size();
  const size_t rows = (count + k - 1) / k;
  columns->assign(k, 3);
  for (size_t i = 0; i < count; ++i) {
    const size_t j = down ? i / rows : i % k;
    const int need = j == k - 1 ? widths[i] : widths[i] + 2;
    if (need > (*columns)[j]) (*columns)[j] = need;
  }
  int64_t sum = 0;
  for (int width : *columns) sum += width;
  return sum < line_width || sum == 3 * static_cast<int64_t>(k);
}

reference_layout plain_layout(const std::vector<int> &widths, int line_width, bool down) {
  const size_t most = line_width / 3 > 0 ? static_cast<size_t>(line_width / 3) : 1;
  const size_t in_use = widths.size() < most ? widths.size() : most;
  std::vector<int> columns;
  for (size_t k = in_use; k > 1; --k)
    if (plain_fit(widths, k, line_width, down, &columns)) return {k, columns};
  return {1, {}};
}

column_plans_record plans = {};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzedDataProvider input(data, size);
  const int kind = input.ConsumeIntegralInRange(0, 3);
  const bool down = input.ConsumeBool();
  const bool wide = input.ConsumeBool();
  // More than a thousand entries only where the widest candidate may be
  // fitted alone; elsewhere fewer keep the quadratic reference quick.
  const size_t most_entries = kind >= 2 ? 1200 : 400;
  std::vector<int> widths;
  while (input.remaining_bytes() > 0 && widths.size() < most_entries) {
    const int width = input.ConsumeIntegral<uint8_t>();
    widths.push_back(wide ? width * 16 : width % 24);
  }
  if (widths.empty()) return 0;
  int line_width = 1;
  switch (kind) {
    case 0: line_width = 1 + static_cast<int>(widths.size() % 200); break;
    case 1:
      line_width = 1 + static_cast<int>((widths.size() * 37 + widths[0] * 101) % 70000);
      break;
    case 2: line_width = 2000000000 - widths[0]; break;
    case 3: {
      // Around the total that decides whether the widest candidate surely fits.
      const size_t most = widths.size();
      int64_t total = 3 * static_cast<int64_t>(most);
      for (int width : widths) total += width + 2;
      line_width = static_cast<int>(total) + (widths[0] % 3) - 1;
      if (line_width < 1) line_width = 1;
      break;
    }
  }
  const column_layout layout =
      choose_column_layout(widths.data(), widths.size(), line_width, down, &plans);
  const reference_layout expected = plain_layout(widths, line_width, down);
  FUZZ_CHECK(layout.columns == expected.columns,
             "%zu entries, line width %d, %s: %zu columns, the reference %zu", widths.size(),
             line_width, down ? "down" : "across", layout.columns, expected.columns);
  for (size_t j = 0; expected.columns > 1 && j < expected.columns; ++j)
    FUZZ_CHECK(layout.widths[j] == expected.widths[j],
               "%zu entries, line width %d, %s, %zu columns: column %zu is %d wide, the "
               "reference %d",
               widths.size(), line_width, down ? "down" : "across", layout.columns, j,
               layout.widths[j], expected.widths[j]);
  return 0;
}
