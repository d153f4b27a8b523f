// How the slices of a hash-ordered directory fit together: each where the
// one before it ends, passed when its range holds no entry, and broken by a
// failed read, a missing entry, an early stop or an end short of the
// directory's. And how a slice's reader sizes its reads as it nears the
// slice's end.
#include "src/gather/slice_join.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

constexpr uint64_t end = hash_position_end;

TEST(SliceJoin, SlicesFitOnlyWhereEachStartsWhereTheOneBeforeEnds) {
  // from, to, after, count, ended, sound
  const slice_span a = {100, 200, 230, 5, false, true};    // ends where the next entry lies, 230
  const slice_span b = {200, 300, 300, 4, false, true};    // its last entry's successor at 300 exactly
  const slice_span c = {300, end, end, 3, true, true};     // to the end
  const slice_span passed = {200, 220, 300, 1, false, true};  // read 300 on, past its range
  struct test_case {
    const char *what;
    std::vector<slice_span> spans;
    bool fits;
    std::vector<bool> taken;
  } cases[] = {
      {"each takes the next", {a, {230, 300, 300, 4, false, true}, c}, true, {true, true, true}},
      {"nothing after the first: the rest passed",
       {{100, 200, end, 5, false, true}, {200, 300, end, 1, true, true}, {300, end, end, 0, true, true}},
       true, {true, false, false}},
      {"ranges met exactly", {{100, 200, 200, 2, false, true}, b, c}, true, {true, true, true}},
      {"passed, then taken", {{100, 200, 300, 2, false, true}, passed, {220, 300, 300, 1, false, true},
                              {300, end, end, 9, true, true}},
       true, {true, false, false, true}},
      {"a failed read", {a, {230, 300, 300, 4, false, false}, c}, false, {true, false}},
      {"an entry expected but none read", {a, {230, 300, 230, 0, true, true}, c}, false,
       {true, false}},
      {"stopped before its end without the directory's end", {a, {230, 300, 260, 4, false, true}, c},
       false, {true, false}},
      {"the last does not reach the end", {a, {230, end, 400, 4, true, true}}, false,
       {true, true}},
      {"the next entry lies before the range", {{100, 150, 120, 1, false, true},
                                                {150, end, end, 1, true, true}},
       false, {false, false}},
  };
  for (const test_case &t : cases) {
    bool taken[16] = {};
    const bool fits = join_slices(t.spans.data(), t.spans.size(), 100, taken);
    EXPECT_EQ(fits, t.fits) << t.what;
    for (size_t k = 0; k < t.taken.size(); ++k) EXPECT_EQ(taken[k], t.taken[k]) << t.what << " " << k;
  }
}

// A reader that has read 64 entries or more asks for what the rest of its
// range should take by the density so far, a quarter more, within 2 KiB and
// a whole read.
TEST(SliceReads, SizedByWhatRemainsOfTheRange) {
  const slice_span range = {1000, 3000, 0, 100, false, false};
  slice_span few = range;
  few.count = 63;
  struct test_case {
    const char *what;
    slice_span span;
    uint64_t at;
    size_t bytes;
    size_t size;
  } cases[] = {
      {"too few entries to judge", few, 2000, 4000, slice_read_size},
      {"at the range's start", range, 1000, 0, slice_read_size},
      {"half way: as much again", range, 2000, 4000, 4000 * 5 / 4 + 512},
      {"early: more than a read", range, 1100, 4000, slice_read_size},
      {"near the end: the least", range, 2990, 8000, 2048},
  };
  for (const test_case &c : cases) EXPECT_EQ(next_read_size(c.span, c.at, c.bytes), c.size) << c.what;
}

}  // namespace
