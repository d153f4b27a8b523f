// Turning amounts into text: in any block unit, or human-readable with a
// power prefix (k M G T P E Z Y) and at most one decimal.
//
// Exact 64-bit integer arithmetic whenever one unit is a multiple of the
// other; floating point only otherwise. No allocation.
#pragma once

#include <cstddef>
#include <cstdint>

enum rounding_mode { nearest_even = 0, upward = 1 };

// The two block units that ask for human-readable output: powers of 1024
// (1.0k is 1024 bytes) or of 1000. Passed as to_block_size below, and kept
// in block_unit by the block-size setting and the options -h, --si and -H.
constexpr int32_t human_units_1024 = -1024;
constexpr int32_t human_units_1000 = -1000;

// Size of the buffer every caller passes.
constexpr size_t amount_buffer_size = 64;

// amount units of from_block_size bytes, written in units of to_block_size
// bytes, or human-readable in powers of -to_block_size when it is negative.
// Returns the position of the zero-terminated text inside buffer (which need
// not be the buffer's start).
char *format_amount_rounded(uint64_t amount, char *buffer, int32_t from_block_size,
                            int32_t to_block_size, rounding_mode rounding);

// format_amount_rounded with nearest_even.
char *format_amount(uint64_t amount, char *buffer, int32_t from_block_size, int32_t to_block_size);
