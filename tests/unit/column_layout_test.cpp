// The column layout as a function of the entries' display widths and the
// line width: the number of columns chosen and the width of each, filled
// down the columns and across the rows.
#include "src/output/column_layout.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

namespace {

struct layout_case {
  std::vector<int> widths;
  int line_width;
  bool down;
  size_t columns;
  std::vector<int> column_widths;  // checked when more than one column
};

std::vector<int> repeated(size_t count, int width) { return std::vector<int>(count, width); }

const layout_case layout_cases[] = {
    // One entry: one column, whatever the width.
    {{5}, 80, true, 1, {}},
    {{500}, 80, false, 1, {}},
    // 26 one-column names in 80 columns: 26 columns of 3 (the last needs no
    // separation), 78 in all.
    {repeated(26, 1), 80, true, 26, repeated(26, 3)},
    {repeated(26, 1), 80, false, 26, repeated(26, 3)},
    // A 27th entry does not fit a 27th column: 27 × 3 is not below 80.
    {repeated(27, 1), 80, false, 26, repeated(26, 3)},
    // A name wider than the line: one entry per line.
    {{2, 90, 2}, 80, true, 1, {}},
    {{2, 90, 2}, 80, false, 1, {}},
    // Seven entries of 2 in 12 columns: three columns either way.
    {repeated(7, 2), 12, true, 3, {4, 4, 3}},
    {repeated(7, 2), 12, false, 3, {4, 4, 3}},
    // Where an entry falls decides the widths: down, entries 0 and 1 share
    // the first column; across, entries 1 and 3 share the last.
    {{1, 9, 1, 1}, 16, true, 2, {11, 3}},
    {{1, 9, 1, 1}, 16, false, 2, {3, 9}},
    // The line must stay below the width: 6 + 4 is not below 10.
    {{4, 4}, 10, false, 1, {}},
    {{4, 4}, 11, false, 2, {6, 4}},
    {{4, 4}, 11, true, 2, {6, 4}},
    // Columns at their narrowest fit even when they fill the line: the line
    // ends with the last entry, not with its column.
    {{1, 1}, 6, false, 2, {3, 3}},
    {{1, 2}, 6, false, 2, {3, 3}},
    {{1, 4}, 6, false, 1, {}},
    // Narrow lines hold one candidate only.
    {{1, 1, 1}, 1, true, 1, {}},
    {{1, 1, 1}, 2, false, 1, {}},
    {{1, 1, 1}, 5, false, 1, {}},
    {{1, 1, 1}, 7, false, 2, {3, 3}},
    // Five entries in 27 columns on a line of 40; on a line of 25, four
    // columns. Down they take two rows, and the fourth column stays empty at
    // its narrowest width; across, entry 4 widens the first column.
    {{3, 3, 3, 3, 7}, 40, true, 5, {5, 5, 5, 5, 7}},
    {{3, 3, 3, 3, 7}, 25, true, 4, {5, 5, 9, 3}},
    {{3, 3, 3, 3, 7}, 25, false, 4, {9, 5, 5, 3}},
    // More than a thousand candidates on a line that holds every entry: the
    // widest candidate alone.
    {repeated(1100, 1), 2000000000, true, 1100, repeated(1100, 3)},
    {repeated(1100, 1), 2000000000, false, 1100, repeated(1100, 3)},
};

// A record of candidates for one test, released when the test ends.
struct test_plans {
  column_plans_record record = {};
  ~test_plans() { release_column_plans(&record); }
};

TEST(ChooseColumnLayout, Table) {
  test_plans held;
  column_plans_record &plans = held.record;
  // Twice, so that the second round runs on candidates reused and grown.
  for (int round = 0; round < 2; ++round) {
    for (const layout_case &c : layout_cases) {
      SCOPED_TRACE(testing::Message() << "round " << round << ", " << c.widths.size()
                                      << " entries, width " << c.line_width
                                      << (c.down ? " down" : " across"));
      const column_layout layout = choose_column_layout(c.widths.data(), c.widths.size(),
                                                        c.line_width, c.down, &plans);
      ASSERT_EQ(layout.columns, c.columns);
      if (c.columns > 1) {
        EXPECT_EQ(std::vector<int>(layout.widths, layout.widths + layout.columns),
                  c.column_widths);
      }
    }
  }
}

TEST(ChooseColumnLayout, CandidateCount) {
  const int cases[][2] = {{1, 1},  {2, 1},  {3, 1},
                          {5, 1},  {6, 2},  {80, 26}, {2000000000, 666666666}};
  for (const auto &c : cases)
    EXPECT_EQ(column_plan_count(c[0]), static_cast<size_t>(c[1])) << c[0];
}

}  // namespace
