// The one-name-per-line output of a listing printed while its directory is
// read. The names of one part of the directory are quoted into memory, one
// per line, and reach standard output together once the part is read, so
// that a failure met while reading the part is reported before its names,
// as it would be had the part been added to the table and printed from it.
// Counted in output_position as the same lines printed from the table.
#pragma once

// Adds name, quoted with name_quoting and with '?' for non-printable bytes
// when hide_control is on, and a newline to the lines waiting to be written.
void add_streamed_line(const char *name);

// Writes the waiting lines through the counting writer and forgets them.
void write_streamed_lines();
