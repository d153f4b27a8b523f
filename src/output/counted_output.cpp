// The counting writer: standard output's buffer plus output_position.
#include "src/output/counted_output.h"

#include <cstdlib>

int64_t output_position = 0;

constinit thread_local output_part *formatting_part = nullptr;

void add_to_part(output_part *part, const char *bytes, size_t length) {
  if (part->redo) return;
  if (part->capacity - part->used < length) {
    size_t capacity = part->capacity ? part->capacity : 64 * 1024;
    while (capacity - part->used < length) capacity *= 2;
    char *grown = static_cast<char *>(realloc(part->bytes, capacity));
    if (!grown) {
      part->redo = true;
      return;
    }
    part->bytes = grown;
    part->capacity = capacity;
  }
  memcpy(part->bytes + part->used, bytes, length);
  part->used += length;
}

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
