// Placeholder until numeric parsing is written.
#include "lib/xstrtol.h"

#include <cstdlib>

number_status xstrtol(const char *text, char **end_out, int base, int32_t *value_out,
                      const char *) {
  char *end;
  long v = std::strtol(text, &end, base);
  if (end == text) return number_invalid;
  if (end_out) *end_out = end;
  *value_out = static_cast<int32_t>(v);
  return number_ok;
}
number_status xstrtoul(const char *text, char **end_out, int base, uint32_t *value_out,
                       const char *) {
  char *end;
  unsigned long v = std::strtoul(text, &end, base);
  if (end == text) return number_invalid;
  if (end_out) *end_out = end;
  *value_out = static_cast<uint32_t>(v);
  return number_ok;
}
