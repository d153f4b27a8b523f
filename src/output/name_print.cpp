// Name printing: quoting into a stack buffer (a heap buffer only for long
// results), '?' replacement, the color sequences around a name, and the
// indicator and number columns of the short formats.
#include "src/output/name_print.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>

#include "lib/diagnose.h"
#include "lib/human.h"
#include "lib/printable.h"
#include "src/base/settings.h"
#include "src/output/counted_output.h"

namespace {

// Quoted names shorter than this need no allocation.
constexpr size_t name_buffer_size = 1024;

// Whether every byte of text is printable ASCII, which is printable in
// every locale: then '?' replaces nothing and each byte takes one column.
bool printable_ascii(const char *text, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte >= 0x7f) return false;
  }
  return true;
}

// Quotes length bytes of text (until_nul: up to its zero byte) with
// settings; when write is set, applies hide_control and writes it through
// the counting writer. Returns its byte count, and its terminal columns in
// *columns when columns is given.
size_t quote_name(bool write, const char *text, size_t length, const quoting_settings *settings,
                  size_t *columns) {
  if (length == until_nul) length = strlen(text);
  // Most names are their own quoted form: they are written or measured as
  // they are, with no copy.
  if (quoting_keeps_text(text, length, settings) &&
      (!write || !listing_settings.hide_control || printable_ascii(text, length))) {
    if (write) write_counted(text, length);
    if (columns)
      *columns = !multibyte_locale() || printable_ascii(text, length)
                     ? length
                     : display_columns(text, length);
    return length;
  }
  char storage[name_buffer_size];
  char *quoted = storage;
  const size_t quoted_length = quote_into(storage, sizeof storage, text, length, settings);
  // The text itself is needed only to write it or to measure multibyte widths.
  const bool needs_text = write || (columns && multibyte_locale());
  if (quoted_length >= sizeof storage && needs_text) {
    // A thread of the pool allocates with plain malloc, and leaves the name
    // to the printing thread when there is no memory.
    if (formatting_part) {
      quoted = static_cast<char *>(malloc(quoted_length + 1));
      if (!quoted) {
        redo_part();
        if (columns) *columns = quoted_length;
        return quoted_length;
      }
    } else {
      quoted = static_cast<char *>(heap_alloc(quoted_length + 1));
    }
    quote_into(quoted, quoted_length + 1, text, length, settings);
  }
  if (write) {
    if (listing_settings.hide_control) hide_unprintable(quoted, quoted_length);
    write_counted(quoted, quoted_length);
  }
  if (columns) *columns = needs_text ? display_columns(quoted, quoted_length) : quoted_length;
  if (quoted != storage) free(quoted);
  return quoted_length;
}

}  // namespace

size_t write_quoted_name(const char *text, const quoting_settings *settings, size_t length) {
  return quote_name(true, text, length, settings, nullptr);
}

size_t quoted_name_columns(const char *text, const quoting_settings *settings, size_t length) {
  size_t columns = 0;
  quote_name(false, text, length, settings, &columns);
  return columns;
}

void print_name(const char *text, mode_t mode, link_state state, position_list *positions,
                size_t length) {
  const bool colored = listing_settings.use_color;
  const bool recorded = positions && positions_active();
  if (colored) print_color_start(text, mode, state);
  if (recorded) record_position(positions);
  write_quoted_name(text, listing_settings.name_quoting, length);
  if (recorded) record_position(positions);
  if (colored) print_color_end();
}

void write_color_value(const color_value &value) {
  if (!value.bytes || value.length <= 0) return;
  write_uncounted(value.bytes, static_cast<size_t>(value.length));
}

void print_color_start(const char *text, mode_t mode, link_state state) {
  write_color_value(color_table[slot_lc]);
  write_color_value(chosen_color(text, mode, state));
  write_color_value(color_table[slot_rc]);
}

void print_color_end() {
  if (color_table[slot_ec].bytes) {
    write_color_value(color_table[slot_ec]);
    return;
  }
  write_color_value(color_table[slot_lc]);
  write_color_value(color_table[slot_no]);
  write_color_value(color_table[slot_rc]);
}

void print_color_finish() {
  write_color_value(color_table[slot_lc]);
  write_color_value(color_table[slot_rc]);
}

char indicator_of(mode_t mode) {
  switch (mode & S_IFMT) {
    case S_IFREG:
      return listing_settings.indicator_style == indicator_classify && (mode & any_execute_bit)
                 ? '*'
                 : '\0';
    case S_IFDIR: return '/';
    case S_IFLNK: return '@';
    case S_IFIFO: return '|';
    case S_IFSOCK: return '=';
    default: return '\0';
  }
}

void print_indicator(mode_t mode) {
  const char indicator = indicator_of(mode);
  if (!indicator) return;
  write_counted_byte(indicator);
}

void print_entry(const file_entry *entry) {
  const listing_settings_record &s = listing_settings;
  const file_status &status = entry->details->status;
  char amount[amount_buffer_size];
  if (s.show_inode) {
    const auto inode = static_cast<uint64_t>(inode_of(entry->details));
    write_counted_right(format_amount(inode, amount, 1, 1), inode_column_width);
    write_counted_blanks(number_column_gap);
  }
  if (s.show_blocks) {
    write_counted_right(format_block_count(counted_blocks_of(entry->details), amount),
                        static_cast<size_t>(block_column_width));
    write_counted_blanks(number_column_gap);
  }
  const bool link_ok = link_ok_of(entry->details);
  const bool as_target = color_link_as_target && link_ok;
  print_name(entry->name, as_target ? link_mode_of(entry->details) : status.st_mode,
             link_ok ? link_to_existing : link_none, nullptr, entry->name_length);
  if (s.indicator_style != indicator_none) print_indicator(status.st_mode);
}
