// The color table and suffix rules, reading them from VESK_COLORS, and the
// choice of the color a name takes.
//
// Fifteen slots, named by two-letter keys, hold the built-in sequences from
// the start; read_color_variable() may replace any of them and add rules that
// color regular files by the ending of their names. chosen_color() picks the
// slot or rule for one name from its mode, its link state and its ending; the
// name printer writes the bytes.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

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

// What is known of the link a name stands for, as far as colors care.
enum link_state {
  link_target_missing = -1,  // a link's target text, after a long line's arrow, naming nothing
  link_none = 0,             // any other name (a link whose target was not found included)
  link_to_existing = 1,      // a link whose target was examined and exists
};

// The permission bits that make a regular file an executable one.
constexpr mode_t any_execute_bit = S_IXUSR | S_IXGRP | S_IXOTH;

// The value written between lc and rc for text printed with mode and state:
// mi for a missing target when mi has a value; else the slot of the file
// type (or for a link whose target was not found, when or has a value; ex
// for an executable regular file); for a plain regular file, the newest
// suffix rule that text ends with, when one does. With ln set to "target", a
// link that takes the ln slot gets an empty value: normal text.
const color_value &chosen_color(const char *text, mode_t mode, link_state state);
