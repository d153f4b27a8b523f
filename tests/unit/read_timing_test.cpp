// Telling slow reads from quick ones by their summed times on the clock and
// on the processor.
#include "lib/read_timing.h"

#include <gtest/gtest.h>

namespace {

TEST(ReadTiming, SlowOnceTheClockFarOutrunsTheProcessor) {
  const struct {
    uint64_t wall_ns, cpu_ns, reads;
    bool slow;
    const char *what;
  } cases[] = {
      {80'000'000, 400'000, 100, true, "a network link: 800 us a read on the clock, 4 of work"},
      {1'000'000, 900'000, 100, false, "a cached local disk: about as long on both"},
      {40'000'000, 10'000'000, 100, false, "exactly the ratio is not yet slow"},
      {40'000'001, 10'000'000, 100, true, "just beyond the ratio"},
      {12'000'000, 1'500'000, 1000, false,
       "quick reads once kept 10 ms from a processor: under the floor a read"},
      {5'000'000, 0, 100, true, "exactly the floor a read"},
      {4'999'999, 0, 100, false, "just under the floor a read"},
      {80'000'000, 400'000, slow_read_sample - 1, false, "too few reads to tell"},
      {80'000'000, 400'000, slow_read_sample, true, "just enough reads"},
      {0, 0, 1000, false, "no time on either clock"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(reads_are_slow(c.wall_ns, c.cpu_ns, c.reads), c.slow) << c.what;
}

}  // namespace
