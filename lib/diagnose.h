// Diagnostics, heap routines and the closing of standard output.
//
// Every message to standard error goes through diagnose(), which flushes the
// listing written so far first, so that both streams interleave correctly in
// one file. The heap routines never return empty-handed: exhaustion ends the
// process with "memory exhausted" and exit status 1. finish_output() is the
// exit hook that turns a failed write of standard output into "write error".
#pragma once

#include <cstddef>
#include <cstdio>

// The program name exactly as invoked (argv[0]); set once at start-up.
extern const char *command_name;

// Writes "command_name: message[: strerror(errnum)]\n" to standard error after
// flushing standard output. status 0 returns; any other status ends the
// process with it. errnum 0 means no system error text.
__attribute__((format(printf, 3, 4))) void diagnose(int status, int errnum, const char *format, ...);

// Exit hook: closes standard output when bytes are pending, and reports a
// failed write with "write error" and exit status 1: a failed close, and
// also a stream whose error indicator is set, pending bytes or not (a
// failed write drops the buffer, so the loss may leave nothing pending).
void finish_output();

// Remembers errnum as the reason why a write to standard output failed, for
// the exit report when the close itself no longer fails; the first reason
// given is kept.
void note_output_error(int errnum);

// Number of bytes written into stream's buffer and not yet handed to the system.
size_t pending_output(FILE *stream);

// Reports "memory exhausted" and ends the process with status 1.
[[noreturn]] void out_of_memory();

// malloc/realloc/strdup that end the process through out_of_memory() on
// failure; never return null. heap_realloc(nullptr, n) allocates afresh.
void *heap_alloc(size_t size);
void *heap_realloc(void *block, size_t size);
char *heap_strdup(const char *text);

// Makes failed operator new calls end in out_of_memory() as well.
void install_memory_handler();
