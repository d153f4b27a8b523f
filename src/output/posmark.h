// Position marks for an editor's directory mode: the byte offsets of every
// name and header name of a long listing, written as a trailer at the end.
#pragma once

#include <cstddef>
#include <cstdint>

// output_position, the count that offsets are taken from, is kept by the
// counting writer that every byte of the listing goes through.
#include "src/output/counted_output.h"

// The two blanks that start every long, header and total line while
// position marks are active.
constexpr char posmark_indent[] = "  ";
constexpr size_t posmark_indent_length = sizeof posmark_indent - 1;

struct position_list {
  int64_t *offsets;
  size_t count;
  size_t capacity;
};

extern position_list name_positions;
extern position_list header_positions;

// True when posmark_mode is on and the format is long: only then are offsets
// recorded, lines indented and the trailer written.
bool positions_active();

// Starts both lists, empty.
void start_position_lists();

// Appends the current output_position to list.
void record_position(position_list *list);

// Writes "prefix offset offset ...\n", or nothing for an empty list.
void dump_positions(const char *prefix, const position_list *list);

// Writes the "//POSMARK//", "//SUBPOSMARK//" and "//POSMARK-OPTIONS//" lines.
void write_position_trailer();
