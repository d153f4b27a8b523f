// Version-aware comparison: a small state machine over the common prefix of
// the two names decides, at the first difference, whether the byte values,
// the lengths of the digit runs or the kind of run settle the order.
#include "lib/version_compare.h"

#include <cstdint>

namespace {

// Byte classes: 0 other (the terminating zero included), 1 '1'-'9', 2 '0'.
constexpr int class_of(unsigned char byte) {
  if (byte == '0') return 2;
  return byte >= '1' && byte <= '9' ? 1 : 0;
}

constexpr bool is_digit(unsigned char byte) { return byte >= '0' && byte <= '9'; }

// States, in steps of 4 so that state + class is a row index.
constexpr int state_normal = 0;
constexpr int state_integral = 4;
constexpr int state_fractional = 8;
constexpr int state_zeros = 12;

// The state after a shared byte, by row (state + class of that byte).
constexpr int8_t next_state[16] = {
    state_normal, state_integral,   state_zeros,      0,  // normal
    state_normal, state_integral,   state_integral,   0,  // integral
    state_normal, state_fractional, state_fractional, 0,  // fractional
    state_normal, state_fractional, state_zeros,      0,  // zeros
};

// Decisions at the first difference: the byte difference, the length rule,
// or a fixed answer of -1 or +1.
constexpr int8_t by_byte = 2;
constexpr int8_t by_length = 3;

// By row (state + class of the first name's byte), then the class of the
// second name's byte.
constexpr int8_t decision[16][3] = {
    {by_byte, by_byte, by_byte},      // normal, other
    {by_byte, by_length, by_byte},    // normal, digit
    {by_byte, by_byte, by_byte},      // normal, zero
    {},
    {by_byte, -1, -1},                // integral, other
    {+1, by_length, by_length},       // integral, digit
    {+1, by_length, by_length},       // integral, zero
    {},
    {by_byte, by_byte, by_byte},      // fractional, other
    {by_byte, by_length, by_byte},    // fractional, digit
    {by_byte, by_byte, by_byte},      // fractional, zero
    {},
    {by_byte, +1, +1},                // zeros, other
    {-1, by_byte, by_byte},           // zeros, digit
    {-1, by_byte, by_byte},           // zeros, zero
    {},
};

}  // namespace

int compare_versions(const char *first, const char *second) {
  if (first == second) return 0;
  const auto *p1 = reinterpret_cast<const unsigned char *>(first);
  const auto *p2 = reinterpret_cast<const unsigned char *>(second);

  unsigned char c1 = *p1++;
  unsigned char c2 = *p2++;
  int row = state_normal + class_of(c1);
  while (c1 == c2 && c1 != '\0') {
    row = next_state[row];
    c1 = *p1++;
    c2 = *p2++;
    row += class_of(c1);
  }

  const int difference = static_cast<int>(c1) - static_cast<int>(c2);
  const int8_t verdict = decision[row][class_of(c2)];
  if (verdict == by_byte) return difference;
  if (verdict != by_length) return verdict;

  // The longer digit run is the greater number; runs of equal length are
  // ordered by their first differing digit.
  while (is_digit(*p1++))
    if (!is_digit(*p2++)) return +1;
  return is_digit(*p2) ? -1 : difference;
}
