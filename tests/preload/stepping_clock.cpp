// A clock that moves only when it is read, for end-to-end tests: loaded
// with LD_PRELOAD, this library answers every reading of the wall clock
// (gettimeofday, time, and clock_gettime of the real-time clocks) with a
// time that steps by a fixed amount at each reading, and counts the
// readings. A listing then shows, line by line, which reading judged which
// stamp, and two runs that read the clock a different number of times or at
// other lines tell themselves apart.
//
//   VESK_CLOCK_START=SECONDS      the k-th reading (from 0) is SECONDS +
//   VESK_CLOCK_STEP=SECONDS       k * STEP seconds (STEP defaults to 0), with
//                                 no sub-second part. Without START every
//                                 call goes to the real clock, still counted.
//   VESK_CLOCK_READINGS=PATH      at exit, the number of readings is written
//                                 to PATH.
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>

namespace {

std::atomic<long> readings{0};

template <class F>
F next_function(const char *name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// Counts one reading; true with its stepped seconds in *seconds when the
// clock is stepped, false when the real clock is to answer.
bool stepped_reading(int64_t *seconds) {
  const long k = readings.fetch_add(1);
  const char *start = getenv("VESK_CLOCK_START");
  if (!start) return false;
  const char *step = getenv("VESK_CLOCK_STEP");
  *seconds = strtoll(start, nullptr, 10) + k * (step ? strtoll(step, nullptr, 10) : 0);
  return true;
}

__attribute__((destructor)) void write_readings() {
  const char *path = getenv("VESK_CLOCK_READINGS");
  if (!path) return;
  const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return;
  char text[32];
  const int length = snprintf(text, sizeof text, "%ld\n", readings.load());
  if (write(fd, text, static_cast<size_t>(length)) != length) {
    // Nothing to be done: the test then finds no count and fails.
  }
  close(fd);
}

}  // namespace

extern "C" {

int gettimeofday(struct timeval *__restrict now, void *__restrict zone) {
  int64_t seconds;
  if (stepped_reading(&seconds)) {
    now->tv_sec = static_cast<time_t>(seconds);
    now->tv_usec = 0;
    return 0;
  }
  static auto next = next_function<int (*)(struct timeval *, void *)>("gettimeofday");
  return next(now, zone);
}

time_t time(time_t *result) {
  int64_t seconds;
  time_t now;
  if (stepped_reading(&seconds)) {
    now = static_cast<time_t>(seconds);
  } else {
    static auto next = next_function<time_t (*)(time_t *)>("time");
    now = next(nullptr);
  }
  if (result) *result = now;
  return now;
}

int clock_gettime(clockid_t clock, struct timespec *now) {
  int64_t seconds;
  if ((clock == CLOCK_REALTIME || clock == CLOCK_REALTIME_COARSE) && stepped_reading(&seconds)) {
    now->tv_sec = static_cast<time_t>(seconds);
    now->tv_nsec = 0;
    return 0;
  }
  static auto next = next_function<int (*)(clockid_t, struct timespec *)>("clock_gettime");
  return next(clock, now);
}

}  // extern "C"
