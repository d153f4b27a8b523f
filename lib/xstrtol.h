// Validated reading of 32-bit numbers with optional multiplier suffixes.
//
// Neither routine prints anything; the number_status tells the caller why a
// text was refused, and the caller words its own diagnostic.
#pragma once

#include <cstdint>

enum number_status {
  number_ok = 0,          // read and, when a suffix followed, scaled
  number_invalid = 1,     // no digits (xstrtoul: also a minus sign)
  number_bad_suffix = 2,  // digits read, next character not an accepted suffix; unscaled value stored
  number_overflow = 3,    // outside the 32-bit range, before or after scaling; nothing stored
};

// Reads text in strtol_base (0 to 36, strtol conventions) into *value_out.
// end_out, when given, receives the position after the digits and suffix.
// suffix_letters lists the accepted suffixes; null stores the number without
// looking at what follows. A '0' among them allows a second letter 'B' or 'D'.
number_status xstrtol(const char *text, char **end_out, int strtol_base, int32_t *value_out,
                      const char *suffix_letters);
number_status xstrtoul(const char *text, char **end_out, int strtol_base, uint32_t *value_out,
                       const char *suffix_letters);
