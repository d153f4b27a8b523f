// The color table and suffix rules, and reading them from VESK_COLORS.
//
// Fifteen slots, named by two-letter keys, hold the built-in sequences from
// the start; read_color_variable() may replace any of them and add rules that
// color regular files by the ending of their names. The name printer chooses
// a slot or rule per name and writes the bytes.
#pragma once

#include <cstdint>

// A byte string given by length and bytes; bytes null means no value at all,
// which differs from an empty value for ec, mi and or.
struct color_value {
  int32_t length;
  const char *bytes;
};

enum color_slot {
  slot_lc, slot_rc, slot_ec, slot_no, slot_fi, slot_di, slot_ln, slot_pi,
  slot_so, slot_bd, slot_cd, slot_mi, slot_or, slot_ex, slot_do, color_slot_count
};

// The two-letter keys of the slots, in slot order.
extern const char *const color_slot_keys[color_slot_count];

extern color_value color_table[color_slot_count];

// One suffix rule; the list runs from the rule read last to the first.
struct ext_color {
  color_value suffix;
  color_value sequence;
  ext_color *next;
};

extern ext_color *ext_colors;

// On when ln is exactly "target": links are colored as their targets.
extern bool color_link_as_target;

// Reads VESK_COLORS into the table and rules; on a parse error reports it,
// puts the built-in table back, drops every rule and turns use_color off.
void read_color_variable();

// Decodes one value at *input into *output (advancing both), stopping at ':',
// the zero byte, or '=' when stop_at_equals; *input is left on that byte.
// Returns the bytes written, or -1 for a lone backslash or a bad caret form.
int decode_color_text(char **output, const char **input, bool stop_at_equals);
