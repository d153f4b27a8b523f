// Writing names: quoting, '?' for non-printable bytes, color sequences,
// type indicators, and the short-format entry with its number columns.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdio>

#include "lib/quote.h"
#include "src/gather/file_table.h"
#include "src/output/colors.h"
#include "src/output/posmark.h"

// Quotes text with settings, applies hide_control, writes it to stream when
// one is given and returns its byte count. When columns is given it receives
// the number of terminal columns the written text takes.
size_t write_quoted_name(FILE *stream, const char *text, const quoting_settings *settings,
                         size_t *columns = nullptr);

// Writes text quoted with name_quoting, colored when use_color is on, counts
// its bytes in output_position and records its offsets in positions (when
// given and position marks are active). link_state: 1 link with an existing
// examined target, 0 other names, -1 a missing target after the arrow.
void print_name(const char *text, mode_t mode, int link_state, position_list *positions);

void print_color_start(const char *text, mode_t mode, int link_state);
void print_color_end();
void print_color_finish();
void write_color_value(const color_value &value);

// Writes the indicator character of mode under indicator_style, if any.
void print_indicator(mode_t mode);

// The short-format entry: index number, block count, name, indicator.
void print_entry(const file_entry *entry);
