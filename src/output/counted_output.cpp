// The counting writer: standard output's buffer plus output_position.
#include "src/output/counted_output.h"

int64_t output_position = 0;

void write_counted_blanks(size_t count) {
  static constexpr char blanks[] = "                                ";
  constexpr size_t chunk = sizeof blanks - 1;
  for (; count > chunk; count -= chunk) write_counted(blanks, chunk);
  write_counted(blanks, count);
}

void write_counted_right(const char *text, size_t width) {
  const size_t length = strlen(text);
  if (length < width) write_counted_blanks(width - length);
  write_counted(text, length);
}
