// Position marks: offset bookkeeping and the trailer.
#include "src/output/posmark.h"

#include <cstdio>

#include "lib/diagnose.h"
#include "lib/keyword.h"
#include "lib/quote.h"
#include "src/base/settings.h"

// print_name appends two offsets for each name it records, one before its first byte and one after
// its last, so entries from there come in start and end pairs.
position_list name_positions;
position_list header_positions;

bool positions_active() {
  return listing_settings.posmark_mode && listing_settings.output_format == fmt_long;
}

namespace {

// Offsets a list first makes room for; it doubles from there.
constexpr size_t first_list_capacity = 64;
// A blank and a signed 64-bit offset in decimal, with the terminator.
constexpr size_t offset_text_size = 1 + 20 + 1;

}  // namespace

void start_position_lists() {
  name_positions = {nullptr, 0, 0};
  header_positions = {nullptr, 0, 0};
}

void record_position(position_list *list) {
  // Also true for a fresh list, where both are 0, so the first append makes the first allocation;
  // capacity then runs 64, 128, 256.
  if (list->count == list->capacity) {
    const size_t capacity = list->capacity ? 2 * list->capacity : first_list_capacity;
    list->offsets =
        static_cast<int64_t *>(heap_realloc(list->offsets, capacity * sizeof(*list->offsets)));
    list->capacity = capacity;
  }
  // Color sequences bypass this count, so offsets match the listing with those sequences left out.
  list->offsets[list->count++] = output_position;
}

void dump_positions(const char *prefix, const position_list *list) {
  if (list->count == 0) return;
  write_counted_text(prefix);
  for (size_t i = 0; i < list->count; ++i) {
    // The longest text is a blank, a sign and 19 digits, 21 characters, so snprintf never
    // truncates and length is exactly the bytes to write.
    char offset[offset_text_size];
    const int length =
        snprintf(offset, sizeof offset, " %lld", static_cast<long long>(list->offsets[i]));
    write_counted(offset, static_cast<size_t>(length));
  }
  write_counted_byte('\n');
}

void write_position_trailer() {
  dump_positions("//POSMARK//", &name_positions);
  dump_positions("//SUBPOSMARK//", &header_positions);
  const int style = quoting_get_style(listing_settings.name_quoting);
  const char *keyword =
      keyword_of_value(&style, quoting_style_keywords, quoting_style_values, sizeof(int));
  write_counted_text("//POSMARK-OPTIONS// --quoting-style=");
  // A style without a keyword leaves the value empty, but the line is still written and ended.
  write_counted_text(keyword ? keyword : "");
  write_counted_byte('\n');
}
