// Fuzz target: amounts in block units and human-readable form.
//
// Each input gives an amount, a source unit (1, 512 or any positive one), an
// output unit (1, 512, 1000, 1024, any positive one, or -1000 / -1024 for
// human-readable output) and the rounding. The text must lie inside the
// caller's buffer (a heap block of exactly amount_buffer_size bytes) and:
//   - with a positive output unit and one unit a multiple of the other (and
//     no 64-bit overflow), be the exact quotient rounded as asked (upward:
//     the ceiling; nearest_even: ties to even), checked in 128-bit integers;
//     otherwise be within floating-point error of it;
//   - in human-readable form, use the right prefix and digits (at most one
//     decimal, only below 10) and read back within half a step of the exact
//     value (nearest_even, ties to an even last digit) or within one step
//     above it (upward).
#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/fuzz_check.h"
#include "lib/human.h"

namespace {

using u128 = unsigned __int128;
using i128 = __int128;

constexpr const char prefixes[] = "kMGTPEZY";

std::string decimal(u128 value) {
  std::string digits;
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(value % 10)));
    value /= 10;
  } while (value != 0);
  return digits;
}

// The quotient of amount / divisor rounded as asked.
u128 rounded_quotient(u128 amount, u128 divisor, rounding_mode rounding) {
  const u128 quotient = amount / divisor;
  const u128 rest = amount % divisor;
  if (rest == 0) return quotient;
  if (rounding == upward) return quotient + 1;
  if (2 * rest > divisor) return quotient + 1;
  if (2 * rest == divisor) return quotient + (quotient % 2);
  return quotient;
}

bool all_digits(const char *text) {
  if (!*text) return false;
  for (; *text; ++text)
    if (*text < '0' || *text > '9') return false;
  return true;
}

void check_units(const char *text, uint64_t amount, uint64_t from, uint64_t to,
                 rounding_mode rounding, const std::string &shown) {
  FUZZ_CHECK(all_digits(text), "%s: text '%s' is not a whole number", shown.c_str(), text);
  const u128 bytes = static_cast<u128>(amount) * from;
  if (to <= from && from % to == 0 && bytes / to <= UINT64_MAX) {
    FUZZ_CHECK(decimal(bytes / to) == text, "%s: '%s', exact %s", shown.c_str(), text,
               decimal(bytes / to).c_str());
    return;
  }
  if (to > from && to % from == 0) {
    const u128 wanted = rounded_quotient(amount, to / from, rounding);
    FUZZ_CHECK(decimal(wanted) == text, "%s: '%s', exact %s", shown.c_str(), text,
               decimal(wanted).c_str());
    return;
  }
  // The floating path: within a few units in the last place of a double,
  // and rounded upward for upward.
  const long double exact = static_cast<long double>(bytes) / static_cast<long double>(to);
  const long double printed = strtold(text, nullptr);
  const long double slack = exact * 1e-15L + 1;
  FUZZ_CHECK(fabsl(printed - exact) <= slack, "%s: '%s', exact %.3Lf", shown.c_str(), text,
             exact);
  if (rounding == upward)
    FUZZ_CHECK(printed >= exact - exact * 1e-15L, "%s: '%s' below %.3Lf", shown.c_str(), text,
               exact);
}

// Reads "N", "N.dL" or "NL" (L a prefix letter); false when malformed.
bool read_human(const char *text, u128 *tenths, bool *with_decimal, int *power) {
  const char *p = text;
  u128 whole = 0;
  if (*p < '0' || *p > '9') return false;
  while (*p >= '0' && *p <= '9') whole = whole * 10 + static_cast<unsigned>(*p++ - '0');
  *with_decimal = false;
  *tenths = whole * 10;
  if (*p == '.') {
    ++p;
    if (*p < '0' || *p > '9') return false;
    *tenths += static_cast<unsigned>(*p++ - '0');
    *with_decimal = true;
  }
  *power = 0;
  if (*p) {
    const char *letter = strchr(prefixes, *p);
    if (!letter) return false;
    *power = static_cast<int>(letter - prefixes) + 1;
    ++p;
  }
  return *p == '\0' && (*power > 0 || !*with_decimal);
}

void check_human(const char *text, uint64_t amount, uint64_t from, uint64_t base,
                 rounding_mode rounding, const std::string &shown) {
  u128 tenths;
  bool with_decimal;
  int power;
  FUZZ_CHECK(read_human(text, &tenths, &with_decimal, &power), "%s: malformed '%s'",
             shown.c_str(), text);
  const u128 exact = static_cast<u128>(amount) * from;
  u128 scale = 1;
  for (int i = 0; i < power; ++i) scale *= base;
  if (exact > UINT64_MAX) {
    // Beyond 64 bits the program has no caller, and floating point may
    // serve: the text must still read back within one step of the value.
    const long double value = static_cast<long double>(tenths) * static_cast<long double>(scale);
    const long double wanted = static_cast<long double>(exact) * 10;
    const long double step = static_cast<long double>(scale) * (with_decimal ? 1 : 10);
    FUZZ_CHECK(power > 0 && fabsl(value - wanted) <= step + wanted * 1e-15L,
               "%s: '%s' far from %s", shown.c_str(), text, decimal(exact).c_str());
    return;
  }
  int lowest = 0;  // the power of the largest power of base not above exact
  for (u128 p = base; p <= exact && lowest < 8; p *= base) ++lowest;
  if (power == 0) {
    FUZZ_CHECK(tenths == exact * 10, "%s: '%s', exact %s", shown.c_str(), text,
               decimal(exact).c_str());
    FUZZ_CHECK(exact < base, "%s: '%s' without a prefix", shown.c_str(), text);
    return;
  }
  if (with_decimal)
    FUZZ_CHECK(tenths >= 10 && tenths <= 99, "%s: '%s' has a decimal at 10 or more",
               shown.c_str(), text);
  else
    FUZZ_CHECK(tenths >= 100 && tenths < base * 10, "%s: '%s' out of the prefix's range",
               shown.c_str(), text);
  // Rounding up to the next prefix writes 1.0 with it: 1023.6k is 1.0M.
  const bool carried = power == lowest + 1 && with_decimal && tenths == 10;
  FUZZ_CHECK(power == lowest || carried, "%s: '%s' has prefix %c, wanted %c", shown.c_str(), text,
             prefixes[power - 1], lowest > 0 ? prefixes[lowest - 1] : ' ');
  // The value read back, in tenths, and the rounding step, in tenths too.
  i128 step = static_cast<i128>(scale);
  i128 value = static_cast<i128>(tenths * scale);
  if (!with_decimal) step *= 10;
  if (carried) step = static_cast<i128>(scale / base) * 10;
  const i128 difference = value - static_cast<i128>(exact * 10);
  if (rounding == upward) {
    FUZZ_CHECK(difference >= 0 && difference < step, "%s: '%s' is no upward rounding of %s",
               shown.c_str(), text, decimal(exact).c_str());
    return;
  }
  const i128 twice = 2 * (difference < 0 ? -difference : difference);
  FUZZ_CHECK(twice <= step, "%s: '%s' is not the nearest to %s", shown.c_str(), text,
             decimal(exact).c_str());
  if (twice == step) {
    const u128 last_digit = with_decimal ? tenths : tenths / 10;
    FUZZ_CHECK(last_digit % 2 == 0, "%s: tie '%s' not to even", shown.c_str(), text);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzedDataProvider input(data, size);
  const rounding_mode rounding = input.ConsumeBool() ? upward : nearest_even;
  int32_t from = 0;
  switch (input.ConsumeIntegralInRange(0, 2)) {
    case 0: from = 1; break;
    case 1: from = 512; break;
    default: from = input.ConsumeIntegralInRange<int32_t>(1, INT32_MAX); break;
  }
  static constexpr int32_t fixed_to[] = {1, 512, 1000, 1024, human_units_1000,
                                         human_units_1024};
  const unsigned to_pick = input.ConsumeIntegralInRange(0, 6);
  const int32_t to = to_pick < 6 ? fixed_to[to_pick] : input.ConsumeIntegralInRange<int32_t>(1, INT32_MAX);
  uint64_t amount = 0;
  switch (input.ConsumeIntegralInRange(0, 3)) {
    case 0: amount = input.ConsumeIntegralInRange<uint64_t>(0, 1u << 20); break;
    case 1: {
      // Near a power of the human-readable bases, where the rounding turns.
      const uint64_t base = input.ConsumeBool() ? 1000 : 1024;
      uint64_t power = 1;
      for (int i = input.ConsumeIntegralInRange(0, 6); i > 0; --i) power *= base;
      amount = power + static_cast<uint64_t>(input.ConsumeIntegralInRange<int64_t>(-4096, 4096));
      break;
    }
    default: amount = input.ConsumeIntegral<uint64_t>(); break;
  }

  char *buffer = static_cast<char *>(malloc(amount_buffer_size));
  memset(buffer, '\x7f', amount_buffer_size);
  const char *text = format_amount_rounded(amount, buffer, from, to, rounding);
  char shown[160];
  snprintf(shown, sizeof shown, "amount %llu from %d to %d %s",
           static_cast<unsigned long long>(amount), from, to,
           rounding == upward ? "upward" : "nearest_even");
  FUZZ_CHECK(text >= buffer && text < buffer + amount_buffer_size, "%s: text outside the buffer",
             shown);
  FUZZ_CHECK(memchr(text, '\0', static_cast<size_t>(buffer + amount_buffer_size - text)),
             "%s: text not terminated inside the buffer", shown);
  if (to > 0)
    check_units(text, amount, static_cast<uint64_t>(from), static_cast<uint64_t>(to), rounding,
                shown);
  else
    check_human(text, amount, static_cast<uint64_t>(from), static_cast<uint64_t>(-to), rounding,
                shown);
  if (rounding == nearest_even) {
    char again[amount_buffer_size];
    FUZZ_CHECK(strcmp(format_amount(amount, again, from, to), text) == 0,
               "%s: format_amount differs", shown);
  }
  free(buffer);
  return 0;
}
