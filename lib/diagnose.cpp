// Diagnostics, the heap routines and the exit hook that closes standard output.
#include "lib/diagnose.h"

#include <stdio_ext.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <new>

#include "lib/translate.h"

const char *command_name = "vesk";

namespace {

// What the diagnostics know about standard output.
struct output_state_record {
  // Set while finish_output runs: a fatal report from inside the exit hook
  // must end the process without running the exit sequence a second time.
  bool in_exit_hook = false;
  // Set once finish_output has closed standard output; nothing may flush it then.
  bool stdout_closed = false;
  // The reason of the first failed write to standard output, 0 when none is known.
  int write_errnum = 0;
};

output_state_record output_state;

}  // namespace

void note_output_error(int errnum) {
  if (output_state.write_errnum == 0) output_state.write_errnum = errnum;
}

void diagnose(int status, int errnum, const char *format, ...) {
  // A listing lost here sets standard output's error indicator, which the
  // exit hook reports; its reason is kept for that report.
  if (!output_state.stdout_closed && fflush(stdout) != 0) note_output_error(errno);
  fprintf(stderr, "%s: ", command_name);
  va_list args;
  va_start(args, format);
  vfprintf(stderr, format, args);
  va_end(args);
  if (errnum != 0) fprintf(stderr, ": %s", strerror(errnum));
  putc('\n', stderr);
  fflush(stderr);
  if (status == 0) return;
  if (output_state.in_exit_hook) _exit(status);
  exit(status);
}

size_t pending_output(FILE *stream) { return __fpending(stream); }

void finish_output() {
  const bool had_error = ferror(stdout) != 0;
  // Nothing pending and nothing lost: standard output stays as it is.
  if (pending_output(stdout) == 0 && !had_error) return;
  output_state.in_exit_hook = true;
  output_state.stdout_closed = true;
  int errnum = 0;
  if (fclose(stdout) != 0) {
    // A descriptor already closed by the caller is reported as such.
    errnum = errno;
  } else if (!had_error) {
    return;
  } else {
    // The bytes were lost by an earlier write; its reason, when it is known.
    errnum = output_state.write_errnum;
  }
  diagnose(1, errnum, "%s", translate("write error"));
}

void out_of_memory() {
  diagnose(1, 0, "%s", translate("memory exhausted"));
  abort();  // not reached: diagnose with status 1 ends the process
}

void *heap_alloc(size_t size) {
  void *block = malloc(size ? size : 1);
  if (!block) out_of_memory();
  return block;
}

void *heap_realloc(void *block, size_t size) {
  void *moved = realloc(block, size ? size : 1);
  if (!moved) out_of_memory();
  return moved;
}

char *heap_strdup(const char *text) {
  size_t length = strlen(text) + 1;
  char *copy = static_cast<char *>(heap_alloc(length));
  memcpy(copy, text, length);
  return copy;
}

void install_memory_handler() { std::set_new_handler([] { out_of_memory(); }); }
