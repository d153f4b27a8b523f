// Telling reads that mostly wait (a file system behind a slow link) from
// reads that mostly compute, by comparing their time on the clock with the
// processor time of the thread that made them: a local disk whose data is
// cached spends about as long on the processor as on the clock, while each
// status read through a network link waits for a round trip. Threads that
// read sum their times in a read_times record; whether the reads are slow
// is a plain function of the sums.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>

// Reads are slow once their time on the clock is this many times their
// processor time, and at least slow_read_floor_ns a read on average, over at
// least slow_read_sample reads. The floor keeps a thread that was merely
// made to wait for a processor (a busy machine) from taking quick reads for
// slow: a status read of a cached local file takes 1 to 2 us, one through a
// network link a round trip of a hundred or thousands.
constexpr uint64_t slow_read_ratio = 4;
constexpr uint64_t slow_read_floor_ns = 50'000;
constexpr uint64_t slow_read_sample = 8;

// Whether reads that took wall_ns on the clock and cpu_ns of their
// threads' processor time, summed over reads of them, are slow.
bool reads_are_slow(uint64_t wall_ns, uint64_t cpu_ns, uint64_t reads);

// The sums of reads made on any threads.
struct read_times {
  std::atomic<uint64_t> wall_ns{0};
  std::atomic<uint64_t> cpu_ns{0};
  std::atomic<uint64_t> reads{0};
};

// The time of clock in nanoseconds.
uint64_t clock_nanoseconds(clockid_t clock);

// The moment a timed read began, on both clocks.
struct read_start {
  uint64_t wall_ns;
  uint64_t cpu_ns;
};

// Now, on the clock and on this thread's processor time.
read_start start_read_timing();

// Adds the time since start, on this thread, to times as reads more reads.
void add_read_time(read_times *times, const read_start &start, uint64_t reads);

// reads_are_slow of the sums in times (read without a lock: about).
bool reads_seen_slow(const read_times &times);
