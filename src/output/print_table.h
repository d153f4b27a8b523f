// Printing a sorted file table in the chosen format: long lines, one per
// line, columns down, columns across, or a comma-separated list.
//
// The column formats measure every entry once and have choose_column_layout
// fit them into line_width; its candidates are kept between listings and
// grow only when a listing needs more of them. Widths are counted in
// terminal columns, color sequences not counted.
#pragma once

#include "src/base/file_table.h"
#include "src/output/number_columns.h"

// Prints every entry of file_table in order, in the format output_format
// selects; each format ends with a newline.
void print_file_table();

// Columns that print_entry takes for entry, color sequences not counted.
int entry_display_length(const file_entry *entry);

// Lay out and print the whole table, each ending with a newline. Each
// measures the entries once (entry_display_length) for the layout and the
// padding.
void print_down_columns();
void print_across_rows();
void print_comma_separated();

// Writes tabs and blanks to move from column from to column to.
void pad_to_column(int from, int to);
