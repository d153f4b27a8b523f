// Placeholder until the formats are written: one name per line.
#include "src/output/print_table.h"

#include <cstdio>

#include "src/output/name_print.h"

void print_file_table() {
  for (size_t i = 0; i < file_table.count; ++i) {
    print_entry(&file_table.entries[i]);
    putchar('\n');
  }
}
int entry_display_length(const file_entry *) { return 0; }
void prepare_column_plans() {}
void print_down_columns() {}
void print_across_rows() {}
void print_comma_separated() {}
void pad_to_column(int, int) {}
