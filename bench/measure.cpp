// Runs one command and writes what it cost to a file: wall seconds, user and
// system seconds, peak resident size in KiB, and exit status, on one line.
//
//   measure STATS_FILE [-n COUNT] PROGRAM [ARGUMENT...]
//
// With -n the command runs COUNT times in a row (the start-up cases): the
// wall, user and system seconds are then those of all the runs together,
// the peak the largest of any run, the status the first that was not zero.
// The command inherits standard input, output and error, so the outputs of
// repeated runs follow one another in the same file. SIGTERM or SIGINT sent
// to the launcher is passed on to the running command, and no further run
// starts; the launcher then exits with 128 plus the signal's number. This launcher is small
// on purpose: the kernel carries the resident size of the process that
// starts a program into that program's peak, so starting it from a large
// interpreter would inflate every peak-memory figure.
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The running command, and the stop signal received, for the handler.
volatile sig_atomic_t running_child = 0;
volatile sig_atomic_t stop_signal = 0;

void pass_on(int signal_number) {
  stop_signal = signal_number;
  if (running_child > 0) kill(static_cast<pid_t>(running_child), signal_number);
}

void catch_stop_signals() {
  struct sigaction action = {};
  action.sa_handler = pass_on;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
}

double seconds_of(const timeval &value) {
  return static_cast<double>(value.tv_sec) + static_cast<double>(value.tv_usec) / 1e6;
}

double now() {
  timespec value;
  clock_gettime(CLOCK_MONOTONIC, &value);
  return static_cast<double>(value.tv_sec) + static_cast<double>(value.tv_nsec) / 1e9;
}

// What the runs cost so far.
struct cost {
  double user = 0, system = 0;
  long max_rss = 0;
  int status = 0;
};

// Runs argv once and adds its cost to *total; false when it could not be
// started or waited for (the reason is on standard error).
bool run_once(char **argv, cost *total) {
  const pid_t child = fork();
  if (child < 0) {
    fprintf(stderr, "measure: fork: %s\n", strerror(errno));
    return false;
  }
  if (child == 0) {
    signal(SIGTERM, SIG_DFL);
    signal(SIGINT, SIG_DFL);
    execv(argv[0], argv);
    fprintf(stderr, "measure: cannot run %s: %s\n", argv[0], strerror(errno));
    _exit(127);
  }
  running_child = child;
  if (stop_signal != 0) kill(child, stop_signal);
  int status = 0;
  rusage usage;
  while (wait4(child, &status, 0, &usage) < 0) {
    if (errno != EINTR) {
      fprintf(stderr, "measure: wait4: %s\n", strerror(errno));
      return false;
    }
  }
  running_child = 0;
  total->user += seconds_of(usage.ru_utime);
  total->system += seconds_of(usage.ru_stime);
  if (usage.ru_maxrss > total->max_rss) total->max_rss = usage.ru_maxrss;
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  if (total->status == 0) total->status = code;
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  long count = 1;
  int program = 2;
  if (argc >= 5 && strcmp(argv[2], "-n") == 0) {
    char *end = nullptr;
    count = strtol(argv[3], &end, 10);
    if (*end != '\0' || count < 1) {
      fprintf(stderr, "measure: bad count %s\n", argv[3]);
      return 2;
    }
    program = 4;
  }
  if (argc <= program) {
    fprintf(stderr, "usage: measure STATS_FILE [-n COUNT] PROGRAM [ARGUMENT...]\n");
    return 2;
  }
  FILE *stats = fopen(argv[1], "w");
  if (!stats) {
    fprintf(stderr, "measure: cannot write %s: %s\n", argv[1], strerror(errno));
    return 2;
  }
  catch_stop_signals();
  cost total;
  const double started = now();
  for (long run = 0; run < count && stop_signal == 0; ++run)
    if (!run_once(argv + program, &total)) return 2;
  if (stop_signal != 0) return 128 + stop_signal;
  const double elapsed = now() - started;
  fprintf(stats, "%.6f %.6f %.6f %ld %d\n", elapsed, total.user, total.system, total.max_rss,
          total.status);
  return fclose(stats) == 0 ? 0 : 2;
}
