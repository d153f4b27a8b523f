// Lines waiting in one growing buffer: the names are copied, or quoted in
// place, straight from the directory entry, which saves the table, a call
// into the C library's output per name and measuring each name twice.
#include "src/output/streamed_lines.h"

#include <cstddef>
#include <cstring>

#include "lib/diagnose.h"
#include "lib/printable.h"
#include "lib/quote.h"
#include "src/base/settings.h"
#include "src/output/counted_output.h"

namespace {

// The lines of the part being read; kept for the whole run, as every
// streamed part needs about as much.
struct streamed_lines_record {
  char *bytes;
  size_t used;
  size_t capacity;
};

streamed_lines_record streamed_lines = {};

// Room enough for the first parts of most directories.
constexpr size_t initial_capacity = 64 * 1024;

// Makes room for at least needed more bytes.
void reserve(size_t needed) {
  streamed_lines_record &lines = streamed_lines;
  if (lines.capacity - lines.used >= needed) return;
  size_t capacity = lines.capacity ? lines.capacity : initial_capacity;
  while (capacity - lines.used < needed) capacity *= 2;
  lines.bytes = static_cast<char *>(heap_realloc(lines.bytes, capacity));
  lines.capacity = capacity;
}

}  // namespace

void add_streamed_line(const char *name) {
  streamed_lines_record &lines = streamed_lines;
  const listing_settings_record &s = listing_settings;
  const size_t length = strlen(name);
  // The name, its newline, and the terminator the quoting stores.
  reserve(length + 2);
  char *at = lines.bytes + lines.used;
  size_t written = length;
  if (quoting_get_style(s.name_quoting) == quote_literal) {
    memcpy(at, name, length);
  } else {
    written = quote_into(at, lines.capacity - lines.used, name, length, s.name_quoting);
    if (written + 2 > lines.capacity - lines.used) {
      reserve(written + 2);
      at = lines.bytes + lines.used;
      quote_into(at, lines.capacity - lines.used, name, length, s.name_quoting);
    }
  }
  if (s.hide_control) hide_unprintable(at, written);
  at[written] = '\n';
  lines.used += written + 1;
}

void write_streamed_lines() {
  streamed_lines_record &lines = streamed_lines;
  if (lines.used == 0) return;
  write_counted(lines.bytes, lines.used);
  lines.used = 0;
}
