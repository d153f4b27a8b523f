// Printing a sorted file table in the chosen format: long lines, one per
// line, columns down, columns across, or a comma-separated list.
#pragma once

#include "src/gather/file_table.h"

void print_file_table();

// Columns that print_entry takes for entry, color sequences not counted.
int entry_display_length(const file_entry *entry);

// Resets (allocating once) the column layout candidates.
void prepare_column_plans();

void print_down_columns();
void print_across_rows();
void print_comma_separated();

// Writes tabs and blanks to move from column from to column to.
void pad_to_column(int from, int to);
