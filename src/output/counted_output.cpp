// The counting writer: standard output's buffer plus output_position.
#include "src/output/counted_output.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "src/output/posmark.h"

void write_counted(const char *bytes, size_t length) {
  fwrite(bytes, 1, length, stdout);
  output_position += static_cast<int64_t>(length);
}

void write_counted_text(const char *text) { write_counted(text, strlen(text)); }

void write_counted_byte(char byte) {
  putchar(byte);
  output_position += 1;
}

void write_counted_blanks(size_t count) {
  for (size_t i = 0; i < count; ++i) putchar(' ');
  output_position += static_cast<int64_t>(count);
}

void write_uncounted(const char *bytes, size_t length) { fwrite(bytes, 1, length, stdout); }
