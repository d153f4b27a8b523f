// The number columns that -i and -s put before a name, in every format: the
// index number and the count of allocated blocks, each right-aligned in its
// column and followed by one blank.
#pragma once

#include <cstdint>

// The index number is right-aligned in 7 columns (a longer one is printed
// whole); with its blank it takes 8 columns of the short formats' layout.
constexpr int inode_column_width = 7;
// The blank after each number column.
constexpr int number_column_gap = 1;
constexpr int inode_column_span = inode_column_width + number_column_gap;

constexpr int narrowest_block_column = 4;
constexpr int widest_block_column = 7;

// Width of the block-count column for the current table, 4 to 7: the widest
// formatted count of the table, at least 4 and never beyond 7 (wider counts
// are printed whole and push the rest of their line to the right).
extern int block_column_width;

// Sets block_column_width from the entries of file_table (when show_blocks
// is on; otherwise to the narrowest width). The callers measure the table as
// gathered, before the directory operands leave it, so that their counts
// widen the column as they always have.
void measure_block_column();

// blocks (of 512 bytes, as the status record counts them) in block_unit,
// rounded up, formatted into buffer (amount_buffer_size bytes); returns the
// text, which may start past buffer's first byte. Every block count of the
// listing (the column, its width, the total line) is formatted here.
const char *format_block_count(uint64_t blocks, char *buffer);
