// The signal handler that resets the terminal's colors before the process
// ends by the signal. The handler may run between any two instructions, so
// it only reads a sequence prepared beforehand and makes calls that are safe
// there (write, sigaction, raise).
#include "src/output/color_signals.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "lib/diagnose.h"
#include "src/output/colors.h"

namespace {

// The reset sequence, prepared before the handler is installed and never
// changed afterwards.
struct color_reset_record {
  char *bytes = nullptr;
  size_t length = 0;
};

color_reset_record color_reset;

constexpr int interrupting_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

void append_value(char *buffer, size_t *length, const color_value &value) {
  if (!value.bytes || value.length <= 0) return;
  memcpy(buffer + *length, value.bytes, static_cast<size_t>(value.length));
  *length += static_cast<size_t>(value.length);
}

size_t value_length(const color_value &value) {
  return value.bytes && value.length > 0 ? static_cast<size_t>(value.length) : 0;
}

void prepare_color_reset() {
  const color_value &ec = color_table[slot_ec], &lc = color_table[slot_lc],
                    &rc = color_table[slot_rc], &no = color_table[slot_no];
  const size_t end_length =
      ec.bytes ? value_length(ec) : value_length(lc) + value_length(no) + value_length(rc);
  const size_t size = end_length + value_length(lc) + value_length(rc);
  color_reset.bytes = static_cast<char *>(heap_alloc(size));
  size_t length = 0;
  if (ec.bytes) {
    append_value(color_reset.bytes, &length, ec);
  } else {
    append_value(color_reset.bytes, &length, lc);
    append_value(color_reset.bytes, &length, no);
    append_value(color_reset.bytes, &length, rc);
  }
  append_value(color_reset.bytes, &length, lc);
  append_value(color_reset.bytes, &length, rc);
  color_reset.length = length;
}

extern "C" void reset_colors_and_end(int signal_number) {
  // A reader that has gone must not turn the end into a broken pipe.
  struct sigaction action = {};
  sigemptyset(&action.sa_mask);
  action.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &action, nullptr);
  // Whatever the interrupted write left half done, the reset follows it.
  for (size_t done = 0; done < color_reset.length;) {
    const ssize_t wrote =
        write(STDOUT_FILENO, color_reset.bytes + done, color_reset.length - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) break;
    done += static_cast<size_t>(wrote);
  }
  // The signal is blocked while its handler runs: raised again with its
  // default action, it ends the process as soon as the handler returns.
  action.sa_handler = SIG_DFL;
  sigaction(signal_number, &action, nullptr);
  raise(signal_number);
}

}  // namespace

void install_color_signal_handlers() {
  prepare_color_reset();
  struct sigaction action = {};
  action.sa_handler = reset_colors_and_end;
  // One reset at a time: the other signals wait while it is written.
  sigemptyset(&action.sa_mask);
  for (const int signal_number : interrupting_signals) sigaddset(&action.sa_mask, signal_number);
  for (const int signal_number : interrupting_signals) {
    struct sigaction previous;
    if (sigaction(signal_number, nullptr, &previous) != 0 || previous.sa_handler == SIG_IGN)
      continue;
    sigaction(signal_number, &action, nullptr);
  }
}
