// Fuzz target: the version-aware name comparison.
//
// The input is split at its first zero byte into two names (the second
// ending at the next zero byte). Checked: the result matches a model built
// from the state and decision tables; it is -1, +1 or a byte difference;
// sign(cmp(a, b)) == -sign(cmp(b, a)); cmp(a, a) == 0, also for two distinct
// copies; for names without digits the sign is that of strcmp. The order is
// not transitive on every set of names, so transitivity is not asked for.
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz/fuzz_check.h"
#include "lib/version_compare.h"

namespace {

enum { other = 0, digit = 1, zero = 2 };
enum { normal = 0, integral = 4, fractional = 8, zeros = 12 };

int class_of(unsigned char c) {
  if (c == '0') return zero;
  return c >= '1' && c <= '9' ? digit : other;
}

bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

// Rows: state + class of the first name's byte; columns: class of the
// second's. 0 "byte", 2 "length", -1 and +1 as they stand.
constexpr int byte_rule = 0;
constexpr int length_rule = 2;
constexpr int decisions[16][3] = {
    {byte_rule, byte_rule, byte_rule},     {byte_rule, length_rule, byte_rule},
    {byte_rule, byte_rule, byte_rule},     {0, 0, 0},
    {byte_rule, -1, -1},                   {+1, length_rule, length_rule},
    {+1, length_rule, length_rule},        {0, 0, 0},
    {byte_rule, byte_rule, byte_rule},     {byte_rule, length_rule, byte_rule},
    {byte_rule, byte_rule, byte_rule},     {0, 0, 0},
    {byte_rule, +1, +1},                   {-1, byte_rule, byte_rule},
    {-1, byte_rule, byte_rule},            {0, 0, 0},
};
constexpr int transitions[4][3] = {
    {normal, integral, zeros},
    {normal, integral, integral},
    {normal, fractional, fractional},
    {normal, fractional, zeros},
};

int model(const char *first, const char *second) {
  const auto *a = reinterpret_cast<const unsigned char *>(first);
  const auto *b = reinterpret_cast<const unsigned char *>(second);
  int state = normal;
  size_t i = 0;
  while (a[i] == b[i] && a[i] != '\0') {
    state = transitions[state / 4][class_of(a[i])];
    ++i;
  }
  const int rule = decisions[state + class_of(a[i])][class_of(b[i])];
  const int difference = static_cast<int>(a[i]) - static_cast<int>(b[i]);
  if (rule == byte_rule) return difference;
  if (rule != length_rule) return rule;
  for (size_t j = i + 1;; ++j) {
    if (!is_digit(a[j])) return is_digit(b[j]) ? -1 : difference;
    if (!is_digit(b[j])) return +1;
  }
}

bool has_digit(const std::string &text) {
  for (const char c : text)
    if (is_digit(static_cast<unsigned char>(c))) return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string input(reinterpret_cast<const char *>(data), size);
  const size_t split = input.find('\0');
  const std::string a = input.substr(0, split);
  std::string b = split == std::string::npos ? "" : input.substr(split + 1);
  b.resize(strlen(b.c_str()));

  const int ab = compare_versions(a.c_str(), b.c_str());
  const int ba = compare_versions(b.c_str(), a.c_str());
  const std::string shown = printable_copy(a) + "' and '" + printable_copy(b);
  FUZZ_CHECK(ab == model(a.c_str(), b.c_str()), "compare('%s') = %d, model %d", shown.c_str(),
             ab, model(a.c_str(), b.c_str()));
  FUZZ_CHECK(ab >= -255 && ab <= 255, "compare('%s') = %d", shown.c_str(), ab);
  FUZZ_CHECK(sign_of(ab) == -sign_of(ba), "not antisymmetric on '%s': %d and %d", shown.c_str(),
             ab, ba);
  const std::string a_copy = a;
  FUZZ_CHECK(compare_versions(a.c_str(), a.c_str()) == 0, "same object compares unequal");
  FUZZ_CHECK(compare_versions(a.c_str(), a_copy.c_str()) == 0, "'%s' unequal to its copy",
             printable_copy(a).c_str());
  if (!has_digit(a) && !has_digit(b))
    FUZZ_CHECK(sign_of(ab) == sign_of(strcmp(a.c_str(), b.c_str())),
               "digit-free '%s': %d, strcmp %d", shown.c_str(), ab,
               strcmp(a.c_str(), b.c_str()));
  if (ab == 0) FUZZ_CHECK(a == b, "distinct names '%s' compare equal", shown.c_str());
  return 0;
}
