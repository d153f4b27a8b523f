// Placeholder until the long line is written.
#include "src/output/long_line.h"

#include "src/output/name_print.h"

clock_reading known_now = {INT64_MIN, -1};

void print_long_line(const file_entry *entry) { print_name(entry->name, 0, 0, nullptr); }
void read_clock() {}
int stamp_fallback_width() { return 0; }
int text_columns(const char *, size_t length) { return static_cast<int>(length); }
