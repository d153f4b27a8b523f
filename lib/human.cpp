// Turning amounts into text in block units or human-readable form. The exact
// path tracks the first decimal and where the discarded rest lies relative to
// half a digit, so that both rounding modes come out exact in integers.
#include "lib/human.h"

#include <cmath>
#include <cstdio>

namespace {

constexpr const char power_letters[] = "kMGTPEZY";
constexpr int largest_power = 8;

// Where the part discarded so far lies relative to half of the last kept digit.
enum remainder_class { rest_none = 0, rest_below_half = 1, rest_half = 2, rest_above_half = 3 };

// The class of rest / divisor, for 0 <= rest < divisor, from twice the rest.
remainder_class class_of(uint64_t twice_rest, uint64_t divisor) {
  if (twice_rest == 0) return rest_none;
  if (twice_rest < divisor) return rest_below_half;
  return twice_rest == divisor ? rest_half : rest_above_half;
}

// An amount in output units: whole part, first decimal and the class of the rest.
struct exact_amount {
  uint64_t whole;
  unsigned tenths;
  remainder_class rest;
};

// Converts amount from units of from bytes to units of to bytes in integers;
// false when neither unit is a multiple of the other or the product overflows.
bool convert_exactly(uint64_t amount, uint64_t from, uint64_t to, exact_amount *out) {
  if (to <= from) {
    if (from % to != 0) return false;
    const uint64_t ratio = from / to;
    const uint64_t product = amount * ratio;
    if (product / ratio != amount) return false;
    *out = {product, 0, rest_none};
    return true;
  }
  if (to % from != 0) return false;
  const uint64_t ratio = to / from;
  const uint64_t rest = amount % ratio;
  // rest < ratio < 2^31, so ten times it cannot overflow.
  *out = {amount / ratio, static_cast<unsigned>(10 * rest / ratio),
          class_of(2 * (10 * rest % ratio), ratio)};
  return true;
}

// Divides by base until the whole part is below base or the largest power is
// reached, carrying the first decimal and the class of the rest along.
int scale_to_power(exact_amount *a, uint64_t base) {
  int power = 0;
  do {
    const uint64_t r10 = 10 * (a->whole % base) + a->tenths;
    const uint64_t r2 = 2 * (r10 % base) + (a->rest >= rest_half ? 1 : 0);
    a->whole /= base;
    a->tenths = static_cast<unsigned>(r10 / base);
    if (r2 < base)
      a->rest = r2 + a->rest > 0 ? rest_below_half : rest_none;
    else
      a->rest = r2 + a->rest > base ? rest_above_half : rest_half;
    ++power;
  } while (a->whole >= base && power < largest_power);
  return power;
}

// Whether the discarded part makes the last kept digit go up by one.
bool rounds_up_digit(unsigned digit, remainder_class rest, rounding_mode rounding) {
  if (rounding == upward) return rest != rest_none;
  return rest == rest_above_half || (rest == rest_half && digit % 2 == 1);
}

// Writes the digits of value in front of end; returns the first digit.
char *put_digits(char *end, uint64_t value) {
  do {
    *--end = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  return end;
}

// The floating path, for units of which neither is a multiple of the other
// or a product beyond 64 bits. The text starts at the buffer's start.
char *format_inexact(uint64_t amount, char *buffer, double from, double to, uint64_t base,
                     rounding_mode rounding) {
  double value = static_cast<double>(amount) * (from / to);
  constexpr double two_to_64 = 18446744073709551616.0;
  int power = 0;
  if (base != 0 && value >= static_cast<double>(base)) {
    while (value >= static_cast<double>(base) && power < largest_power) {
      value /= static_cast<double>(base);
      ++power;
    }
    // One decimal below 10; the rounding is done here so that the text is
    // exactly what the mode asks for, then printed without further change.
    const double tenths = rounding == upward ? std::ceil(value * 10) : std::nearbyint(value * 10);
    if (tenths < 100) {
      snprintf(buffer, amount_buffer_size, "%.1f%c", tenths / 10, power_letters[power - 1]);
      return buffer;
    }
    value = rounding == upward ? std::ceil(value) : std::nearbyint(value);
    if (value >= static_cast<double>(base) && power < largest_power) {
      snprintf(buffer, amount_buffer_size, "1.0%c", power_letters[power]);
      return buffer;
    }
    snprintf(buffer, amount_buffer_size, "%.0f%c", value, power_letters[power - 1]);
    return buffer;
  }
  if (rounding == upward && value < two_to_64) {
    const uint64_t whole = static_cast<uint64_t>(value);
    value = static_cast<double>(whole) + (static_cast<double>(whole) != value ? 1 : 0);
  }
  snprintf(buffer, amount_buffer_size, "%.0f", value);
  return buffer;
}

// What is written after the whole part of an amount: one decimal when
// with_decimal is set, then the letter of power (0: none).
struct amount_suffix {
  int power;
  bool with_decimal;
  unsigned decimal;
};

// From base on (base 0: never), scales a down to a power of base and, when
// its whole part is then below 10, keeps its first decimal, rounded by the
// rest as rounding says (9.96k becomes 10k and keeps none). a is left with
// what is still to be rounded into the whole part.
amount_suffix scale_keeping_decimal(exact_amount *a, uint64_t base, rounding_mode rounding) {
  amount_suffix suffix{0, false, 0};
  if (base == 0 || a->whole < base) return suffix;
  suffix.power = scale_to_power(a, base);
  if (a->whole < 10 && rounds_up_digit(a->tenths, a->rest, rounding)) {
    ++a->tenths;
    a->rest = rest_none;
    if (a->tenths == 10) {
      ++a->whole;
      a->tenths = 0;
    }
  }
  if (a->whole < 10) {
    suffix.with_decimal = true;
    suffix.decimal = a->tenths;
    a->tenths = 0;
    a->rest = rest_none;
  }
  return suffix;
}

// Rounds the whole part of a by its tenths and rest, as rounding says;
// reaching base moves to the next power (1023.6k is written 1.0M).
void round_whole(exact_amount *a, uint64_t base, rounding_mode rounding, amount_suffix *suffix) {
  const bool round_up =
      rounding == upward
          ? a->tenths > 0 || a->rest != rest_none
          : a->tenths > 5 || (a->tenths == 5 && (a->rest != rest_none || a->whole % 2 == 1));
  if (!round_up) return;
  ++a->whole;
  if (base != 0 && a->whole == base && suffix->power < largest_power) {
    ++suffix->power;
    a->whole = 1;
    suffix->with_decimal = true;
    suffix->decimal = 0;
  }
}

// Writes whole and its suffix, zero-terminated, at the end of buffer
// (amount_buffer_size bytes); returns where the text starts.
char *put_amount(char *buffer, uint64_t whole, const amount_suffix &suffix) {
  char *end = buffer + amount_buffer_size - 1;
  *end = '\0';
  if (suffix.power > 0) *--end = power_letters[suffix.power - 1];
  if (suffix.with_decimal) {
    *--end = static_cast<char>('0' + suffix.decimal);
    *--end = '.';
  }
  return put_digits(end, whole);
}

}  // namespace

char *format_amount_rounded(uint64_t amount, char *buffer, int32_t from_block_size,
                            int32_t to_block_size, rounding_mode rounding) {
  // A unit of no bytes (or a negative source unit) would divide by zero or
  // make no sense; no caller passes one, and one byte is the harmless reading.
  const uint64_t from = from_block_size > 0 ? static_cast<uint64_t>(from_block_size) : 1;
  uint64_t base = 0;
  uint64_t to = 1;
  if (to_block_size < 0)
    base = static_cast<uint64_t>(-static_cast<int64_t>(to_block_size));
  else if (to_block_size > 0)
    to = static_cast<uint64_t>(to_block_size);

  exact_amount a;
  if (!convert_exactly(amount, from, to, &a))
    return format_inexact(amount, buffer, static_cast<double>(from), static_cast<double>(to), base,
                          rounding);
  amount_suffix suffix = scale_keeping_decimal(&a, base, rounding);
  round_whole(&a, base, rounding, &suffix);
  return put_amount(buffer, a.whole, suffix);
}

char *format_amount(uint64_t amount, char *buffer, int32_t from_block_size, int32_t to_block_size) {
  return format_amount_rounded(amount, buffer, from_block_size, to_block_size, nearest_even);
}
