// Placeholder until amount formatting is written: plain units only.
#include "lib/human.h"

#include <cstdio>

char *format_amount_rounded(uint64_t amount, char *buffer, int32_t from, int32_t to,
                            rounding_mode) {
  uint64_t value = to > 0 ? (amount * static_cast<uint64_t>(from) + static_cast<uint64_t>(to) - 1) /
                                static_cast<uint64_t>(to)
                          : amount * static_cast<uint64_t>(from);
  std::snprintf(buffer, amount_buffer_size, "%llu", static_cast<unsigned long long>(value));
  return buffer;
}
char *format_amount(uint64_t amount, char *buffer, int32_t from, int32_t to) {
  return format_amount_rounded(amount, buffer, from, to, nearest_even);
}
