// The block-count column of -s: the count of allocated 512-byte blocks shown
// in block_unit, and the width of the column for the table being printed.
#pragma once

#include <cstdint>

// Width of the block-count column for the current table, 4 to 7: the widest
// formatted count of the table, at least 4 and never beyond 7 (wider counts
// are printed whole and push the rest of their line to the right).
extern int block_column_width;

constexpr int narrowest_block_column = 4;
constexpr int widest_block_column = 7;

// Sets block_column_width from the entries of file_table (when show_blocks
// is on; otherwise to the narrowest width). The callers measure the table as
// gathered, before the directory operands leave it, so that their counts
// widen the column as they always have.
void measure_block_column();

// blocks (of 512 bytes) in block_unit, rounded up, formatted into buffer
// (amount_buffer_size bytes); returns the text, which may start past buffer's
// first byte.
const char *format_block_count(uint64_t blocks, char *buffer);
