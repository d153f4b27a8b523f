// Placeholder until name printing is written: unquoted names only.
#include "src/output/name_print.h"

#include <cstring>

size_t write_quoted_name(FILE *stream, const char *text, const quoting_settings *,
                         size_t *columns) {
  size_t length = std::strlen(text);
  if (stream) fwrite(text, 1, length, stream);
  if (columns) *columns = length;
  return length;
}
void print_name(const char *text, mode_t, int, position_list *) {
  output_position += static_cast<int64_t>(write_quoted_name(stdout, text, nullptr));
}
void print_color_start(const char *, mode_t, int) {}
void print_color_end() {}
void print_color_finish() {}
void write_color_value(const color_value &) {}
void print_indicator(mode_t) {}
void print_entry(const file_entry *entry) { print_name(entry->name, 0, 0, nullptr); }
