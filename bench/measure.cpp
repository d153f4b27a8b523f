// Runs one command and writes what it cost to a file: wall seconds, user and
// system seconds, peak resident size in KiB, and exit status, on one line.
//
//   measure STATS_FILE PROGRAM [ARGUMENT...]
//
// The command inherits standard input, output and error. This launcher is
// small on purpose: the kernel carries the resident size of the process that
// starts a program into that program's peak, so starting it from a large
// interpreter would inflate every peak-memory figure.
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

double seconds_of(const timeval &value) {
  return static_cast<double>(value.tv_sec) + static_cast<double>(value.tv_usec) / 1e6;
}

double now() {
  timespec value;
  clock_gettime(CLOCK_MONOTONIC, &value);
  return static_cast<double>(value.tv_sec) + static_cast<double>(value.tv_nsec) / 1e9;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: measure STATS_FILE PROGRAM [ARGUMENT...]\n");
    return 2;
  }
  FILE *stats = fopen(argv[1], "w");
  if (!stats) {
    fprintf(stderr, "measure: cannot write %s: %s\n", argv[1], strerror(errno));
    return 2;
  }
  const double started = now();
  const pid_t child = fork();
  if (child < 0) {
    fprintf(stderr, "measure: fork: %s\n", strerror(errno));
    return 2;
  }
  if (child == 0) {
    execv(argv[2], argv + 2);
    fprintf(stderr, "measure: cannot run %s: %s\n", argv[2], strerror(errno));
    _exit(127);
  }
  int status = 0;
  rusage usage;
  while (wait4(child, &status, 0, &usage) < 0) {
    if (errno != EINTR) {
      fprintf(stderr, "measure: wait4: %s\n", strerror(errno));
      return 2;
    }
  }
  const double elapsed = now() - started;
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  fprintf(stats, "%.6f %.6f %.6f %ld %d\n", elapsed, seconds_of(usage.ru_utime),
          seconds_of(usage.ru_stime), usage.ru_maxrss, code);
  return fclose(stats) == 0 ? 0 : 2;
}
