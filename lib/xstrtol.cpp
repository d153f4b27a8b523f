// Validated reading of 32-bit numbers with optional multiplier suffixes.
#include "lib/xstrtol.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr const char base_condition[] = "0 <= strtol_base && strtol_base <= 36";

// A base outside 0 to 36 is a programming error of the caller. The check
// holds in every build, NDEBUG or not, and reports as a failed assertion of
// the C library does: "program: file:line: function: Assertion `condition'
// failed." on standard error, then abort. function and line name the caller.
void require_valid_base(int strtol_base, const char *function, unsigned line) {
  if (0 <= strtol_base && strtol_base <= 36) return;
  const char *program = program_invocation_short_name;
  std::fprintf(stderr, "%s%s%s:%u: %s: Assertion `%s' failed.\n", program, *program ? ": " : "",
               __FILE__, line, function, base_condition);
  std::fflush(stderr);
  std::abort();
}

// The exponent of the multiplier base that a power suffix letter stands for
// (either case), or 0 when the letter is no power suffix.
int power_of_suffix(char letter) {
  constexpr const char lower[] = "kmgtpezy";
  constexpr const char upper[] = "KMGTPEZY";
  for (int i = 0; lower[i]; ++i)
    if (letter == lower[i] || letter == upper[i]) return i + 1;
  return 0;
}

// Suffixes with a multiplier that does not depend on the base.
struct fixed_suffix {
  char letter;
  int64_t factor;
  int steps;
};
constexpr fixed_suffix fixed_suffixes[] = {{'b', 512, 1}, {'B', 1024, 1}, {'c', 1, 0}, {'w', 2, 1}};

// Multiplies *value by factor unless the product leaves [low, high]; the
// product of two 32-bit numbers fits 64 bits, so the test is exact.
template <typename T>
bool scale_step(T *value, int64_t factor, int64_t low, int64_t high) {
  const int64_t product = static_cast<int64_t>(*value) * factor;
  if (product < low || product > high) return false;
  *value = static_cast<T>(product);
  return true;
}

// Applies the suffix at *end to value, which was read from the digits before
// it: the shared tail of xstrtol and xstrtoul.
template <typename T>
number_status apply_suffix(char **end, T value, T *value_out, const char *suffix_letters,
                           int64_t low, int64_t high) {
  if (!suffix_letters) {
    *value_out = value;
    return number_ok;
  }
  const char letter = **end;
  if (letter == '\0') {
    *value_out = value;
    return number_ok;
  }
  if (!std::strchr(suffix_letters, letter)) {
    *value_out = value;
    return number_bad_suffix;
  }

  int64_t base = 1024;
  int suffix_length = 1;
  if (std::strchr(suffix_letters, '0')) {
    const char second = (*end)[1];
    if (second == 'B') {
      suffix_length = 2;
    } else if (second == 'D') {
      suffix_length = 2;
      base = 1000;
    }
  }

  // Fixed multipliers are one step ('c' none); power letters one step per power.
  int64_t factor = base;
  int steps = power_of_suffix(letter);
  bool known = steps != 0;
  for (const fixed_suffix &fixed : fixed_suffixes)
    if (fixed.letter == letter) {
      factor = fixed.factor;
      steps = fixed.steps;
      known = true;
    }
  if (!known) {
    *value_out = value;
    return number_bad_suffix;
  }
  for (int i = 0; i < steps; ++i)
    if (!scale_step(&value, factor, low, high)) return number_overflow;

  *end += suffix_length;
  *value_out = value;
  return number_ok;
}

// Base 1 has no digits at all; the platform's conversion refuses it without
// setting the end position, so it is answered here.
number_status no_digits(const char *text, char **end) {
  *end = const_cast<char *>(text);
  return number_invalid;
}

}  // namespace

number_status xstrtol(const char *text, char **end_out, int strtol_base, int32_t *value_out,
                      const char *suffix_letters) {
  require_valid_base(strtol_base, __PRETTY_FUNCTION__, __LINE__);
  char *own_end;
  char **end = end_out ? end_out : &own_end;
  if (strtol_base == 1) return no_digits(text, end);

  errno = 0;
  const long read = std::strtol(text, end, strtol_base);
  if (errno == ERANGE || read < INT32_MIN || read > INT32_MAX) return number_overflow;
  if (*end == text) return number_invalid;
  return apply_suffix(end, static_cast<int32_t>(read), value_out, suffix_letters, INT32_MIN,
                      INT32_MAX);
}

number_status xstrtoul(const char *text, char **end_out, int strtol_base, uint32_t *value_out,
                       const char *suffix_letters) {
  require_valid_base(strtol_base, __PRETTY_FUNCTION__, __LINE__);
  char *own_end;
  char **end = end_out ? end_out : &own_end;
  if (strtol_base == 1) return no_digits(text, end);

  // strtoul would accept a minus sign and negate the value: refuse it.
  const char *start = text;
  while (std::isspace(static_cast<unsigned char>(*start))) ++start;
  if (*start == '-') {
    *end = const_cast<char *>(text);
    return number_invalid;
  }

  errno = 0;
  const unsigned long read = std::strtoul(text, end, strtol_base);
  if (errno == ERANGE || read > UINT32_MAX) return number_overflow;
  if (*end == text) return number_invalid;
  return apply_suffix(end, static_cast<uint32_t>(read), value_out, suffix_letters, 0, UINT32_MAX);
}
