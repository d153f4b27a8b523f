// Timing reads on two clocks and telling slow ones (see read_timing.h).
#include "lib/read_timing.h"

bool reads_are_slow(uint64_t wall_ns, uint64_t cpu_ns, uint64_t reads) {
  return reads >= slow_read_sample && wall_ns > slow_read_ratio * cpu_ns &&
         wall_ns >= slow_read_floor_ns * reads;
}

uint64_t clock_nanoseconds(clockid_t clock) {
  struct timespec now;
  clock_gettime(clock, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
}

read_start start_read_timing() {
  return {clock_nanoseconds(CLOCK_MONOTONIC), clock_nanoseconds(CLOCK_THREAD_CPUTIME_ID)};
}

void add_read_time(read_times *times, const read_start &start, uint64_t reads) {
  const uint64_t cpu = clock_nanoseconds(CLOCK_THREAD_CPUTIME_ID) - start.cpu_ns;
  const uint64_t wall = clock_nanoseconds(CLOCK_MONOTONIC) - start.wall_ns;
  times->cpu_ns.fetch_add(cpu, std::memory_order_relaxed);
  times->wall_ns.fetch_add(wall, std::memory_order_relaxed);
  times->reads.fetch_add(reads, std::memory_order_relaxed);
}

bool reads_seen_slow(const read_times &times) {
  return reads_are_slow(times.wall_ns.load(std::memory_order_relaxed),
                        times.cpu_ns.load(std::memory_order_relaxed),
                        times.reads.load(std::memory_order_relaxed));
}
