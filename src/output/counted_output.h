// The one way bytes of the listing reach standard output. Every byte written
// here goes to stdout's buffer and is counted in output_position; only color
// sequences take the uncounted path. Position marks are values of
// output_position, so they are right as long as nothing else writes to
// standard output while a listing is printed.
//
// A thread of the pool that formats lines of a large listing ahead of the
// printing thread has its writes go to an output_part of its own instead;
// the printing thread writes the parts in order.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "lib/diagnose.h"

// Bytes written to standard output so far, color sequences not counted.
// 64-bit so that offsets past 2 GiB stay right.
extern int64_t output_position;

// Lines formatted on a thread of the pool, waiting to be written in order.
// Grown with plain malloc; when that fails, or when a line needs what only
// the printing thread may do (a lookup, an allocation that must succeed),
// redo is set and the printing thread formats the part's lines itself.
struct output_part {
  char *bytes;
  size_t used;
  size_t capacity;
  bool redo;
};

// The part the writes of this thread go to, or null: standard output.
extern constinit thread_local output_part *formatting_part;

// Appends length bytes to part, growing it; sets redo when it cannot.
void add_to_part(output_part *part, const char *bytes, size_t length);

// Marks the part this thread formats as one to redo on the printing thread.
inline void redo_part() { formatting_part->redo = true; }

// Whether standard output is written with the locked stdio calls only.
// ThreadSanitizer hands a signal to its handler when the program next enters
// a call it intercepts, and it intercepts fwrite and putchar but not their
// unlocked forms nor a copy into the buffer: under it, a colored listing
// interrupted on a terminal would run to its end before its handler resets
// the terminal.
#if defined(__SANITIZE_THREAD__)
constexpr bool locked_output = true;
#else
constexpr bool locked_output = false;
#endif

// Puts length bytes into standard output's buffer. Only the printing thread
// writes to standard output, so the stream is not locked. Bytes that fit in
// the room left are copied there directly, as the C library's own putc
// does; the rest goes through fwrite, which flushes the buffer when full.
// A failed write drops stdout's buffer and leaves only its error indicator;
// its reason is noted here for the write error reported at exit.
inline void put_output(const char *bytes, size_t length) {
  if (formatting_part) {
    add_to_part(formatting_part, bytes, length);
    return;
  }
  if (locked_output) {
    if (fwrite(bytes, 1, length, stdout) != length) note_output_error(errno);
    return;
  }
#ifdef __GLIBC__
  // The room is negative on a line-buffered stream, whose every write goes
  // through fwrite to find its newlines.
  FILE *out = stdout;
  const ptrdiff_t room = out->_IO_write_end - out->_IO_write_ptr;
  if (room > 0 && static_cast<size_t>(room) >= length) {
    memcpy(out->_IO_write_ptr, bytes, length);
    out->_IO_write_ptr += length;
    return;
  }
  if (fwrite_unlocked(bytes, 1, length, out) != length) note_output_error(errno);
#else
  if (fwrite_unlocked(bytes, 1, length, stdout) != length) note_output_error(errno);
#endif
}

// Writes length bytes and counts them (a part's bytes are counted when the
// part is written).
inline void write_counted(const char *bytes, size_t length) {
  put_output(bytes, length);
  if (!formatting_part) output_position += static_cast<int64_t>(length);
}

// Writes a zero-terminated text and counts it.
inline void write_counted_text(const char *text) { write_counted(text, strlen(text)); }

// Writes one byte and counts it.
inline void write_counted_byte(char byte) {
  if (formatting_part) {
    add_to_part(formatting_part, &byte, 1);
    return;
  }
  if ((locked_output ? putchar(byte) : putchar_unlocked(byte)) == EOF) note_output_error(errno);
  output_position += 1;
}

// Writes count blanks and counts them.
void write_counted_blanks(size_t count);

// Writes text right-aligned in width columns (whole when it is longer),
// counted; the number columns of the short formats.
void write_counted_right(const char *text, size_t width);

// Writes the bytes of a color sequence, which offsets leave out.
inline void write_uncounted(const char *bytes, size_t length) { put_output(bytes, length); }
