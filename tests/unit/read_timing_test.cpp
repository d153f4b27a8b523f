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
      {4'000'000, 1'000'000, 100, false, "exactly the ratio is not yet slow"},
      {4'000'001, 1'000'000, 100, true, "just beyond the ratio"},
      {80'000'000, 400'000, slow_read_sample - 1, false, "too few reads to tell"},
      {80'000'000, 400'000, slow_read_sample, true, "just enough reads"},
      {1'000, 0, slow_read_sample, true, "no processor time measured at all"},
      {0, 0, 1000, false, "no time on either clock"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(reads_are_slow(c.wall_ns, c.cpu_ns, c.reads), c.slow) << c.what;
}

}  // namespace
