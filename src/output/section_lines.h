// The lines that frame the listing of one directory: the header line that
// names it, the "total" line with its block count, and the empty line that
// separates one section of the output from the next. Every byte is counted
// for position marks; with marks active, header and total lines are
// indented by two blanks and the header's name is recorded.
#pragma once

#include <cstdint>

// Writes the header line: label (or path when label is null) quoted with
// header_quoting, then ":" and a newline.
void write_header_line(const char *path, const char *label);

// Writes the translated "total", a blank, total_blocks (of 512 bytes) in
// block_unit rounded up, and a newline.
void write_total_line(uint64_t total_blocks);

// Writes the empty line between two sections.
void write_section_break();
