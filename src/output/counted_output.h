// The one way bytes of the listing reach standard output: every byte written
// here goes to stdout's buffer and is counted in output_position, except the
// color sequences, which take the uncounted path. Position marks are offsets
// in output_position, so they are right as long as nothing else writes.
#pragma once

#include <cstddef>

// Writes length bytes and counts them.
void write_counted(const char *bytes, size_t length);

// Writes a zero-terminated text and counts it.
void write_counted_text(const char *text);

// Writes one byte and counts it.
void write_counted_byte(char byte);

// Writes count blanks and counts them.
void write_counted_blanks(size_t count);

// Writes length bytes of a color sequence, which offsets leave out.
void write_uncounted(const char *bytes, size_t length);
