// Fuzz target: xstrtol, xstrtoul and the block-size setting.
//
// Each input gives a base (0 to 36), a set of accepted suffix letters (none,
// the block-size letters, every letter of the multiplier table, or a set
// taken from the input) and the text. The routines are compared with a model
// that follows the rules of the status table in 64-bit arithmetic: the
// status, the value stored (only for ok and bad_suffix, the caller's value
// staying as it was otherwise) and the end position. parse_block_size and
// choose_block_size (without reporting) are checked against the same model.
#include <fuzzer/FuzzedDataProvider.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/fuzz_check.h"
#include "lib/block_size.h"
#include "lib/human.h"
#include "lib/xstrtol.h"

namespace {

// The value is 64 bits wide so that one type holds both the signed and the unsigned 32-bit
// results. For the other statuses value and end are placeholders that are not compared.
struct model_result {
  number_status status;
  int64_t value;        // meaningful for ok and bad_suffix
  size_t end;           // offset after what was consumed, for ok and bad_suffix
};

// Returns one factor and, through steps, how often to apply it, so the caller can test the range
// after each multiplication. With base 1024, 'M' gives 1024 twice, 1048576 in all; 'w' gives 2
// once and 'c' nothing. A count of -1 means the letter has no multiplier.
int64_t multiplier_steps(char letter, int64_t base, int *steps) {
  *steps = 1;
  switch (letter) {
    case 'b': return 512;
    case 'B': return 1024;
    case 'c': *steps = 0; return 1;
    case 'w': return 2;
  }
  static const char powers[] = "kmgtpezy";
  // strchr also finds the terminator when asked for a zero byte, which is why the letter itself is
  // tested below.
  const char *found = strchr(powers, tolower(static_cast<unsigned char>(letter)));
  if (!found || !letter || !strchr("kKmMgGtTpPeEzZyY", letter)) {
    *steps = -1;
    return 0;
  }
  *steps = static_cast<int>(found - powers) + 1;
  return base;
}

// The order of the tests decides which status wins: range comes before suffix, so "4294967296q" is
// an overflow and not a bad suffix.
model_result model(const char *text, int base, const char *letters, bool is_signed) {
  const int64_t low = is_signed ? INT32_MIN : 0;
  const int64_t high = is_signed ? INT32_MAX : UINT32_MAX;
  // strtoull accepts a minus sign and wraps the result, turning "-1" into the largest value, so
  // the sign has to be caught before the conversion.
  if (!is_signed) {
    const char *p = text;
    while (isspace(static_cast<unsigned char>(*p))) ++p;
    if (*p == '-') return {number_invalid, 0, 0};
  }
  // strtol refuses base 1 without reading anything (and without setting the
  // end pointer): no digits.
  if (base == 1) return {number_invalid, 0, 0};
  char *end = const_cast<char *>(text);
  // strtoll and strtoull set errno on failure but do not clear it on success, so an old ERANGE
  // would look like an overflow.
  errno = 0;
  int64_t value;
  bool out_of_range;
  if (is_signed) {
    const long long read = strtoll(text, &end, base);
    out_of_range = errno == ERANGE || read < low || read > high;
    value = read;
  } else {
    const unsigned long long read = strtoull(text, &end, base);
    out_of_range = errno == ERANGE || read > static_cast<unsigned long long>(high);
    value = static_cast<int64_t>(read & 0xffffffffu);
  }
  if (out_of_range) return {number_overflow, 0, 0};
  if (end == text) return {number_invalid, 0, 0};
  const size_t digits_end = static_cast<size_t>(end - text);
  // A null set means trailing text is left to the caller: "12abc" in base 10 is ok with end 2. An
  // empty set is different, as it refuses any trailing text as a bad suffix.
  if (!letters || *end == '\0') return {number_ok, value, digits_end};
  const char letter = *end;
  if (!strchr(letters, letter)) return {number_bad_suffix, value, digits_end};
  int64_t multiplier_base = 1024;
  size_t suffix_length = 1;
  // A '0' in the set allows a second letter. "1kB" is then 1024 and "1kD" 1000, both ending at 3;
  // without the '0' both are 1024 and end at 2, after the 'k'.
  if (strchr(letters, '0')) {
    if (end[1] == 'B') {
      suffix_length = 2;
    } else if (end[1] == 'D') {
      suffix_length = 2;
      multiplier_base = 1000;
    }
  }
  int steps;
  const int64_t factor = multiplier_steps(letter, multiplier_base, &steps);
  // A caller's set may admit letters that have no multiplier; these count as a bad suffix although
  // the set contains them.
  if (steps < 0) return {number_bad_suffix, value, digits_end};
  // Testing after each step keeps the product within 64 bits, since a value in range times 1024
  // stays below 2^43. Unsigned "4G" goes 4096, 4194304, 4294967296 and overflows on the third
  // step, one above the limit.
  for (int i = 0; i < steps; ++i) {
    value *= factor;
    if (value < low || value > high) return {number_overflow, 0, 0};
  }
  return {number_ok, value, digits_end + suffix_length};
}

const char *status_name(number_status status) {
  static const char *const names[] = {"ok", "invalid", "bad_suffix", "overflow"};
  // Relies on the statuses being numbered 0 to 3 in the order of the names.
  return status >= 0 && status <= 3 ? names[status] : "?";
}

void check_xstrto(const std::string &text, int base, const char *letters) {
  const char *shown_letters = letters ? letters : "(none)";
  for (const bool is_signed : {true, false}) {
    const model_result expected = model(text.c_str(), base, letters, is_signed);
    // Positive and within 32 bits, so it reads the same through the signed and the unsigned
    // variable.
    constexpr int64_t untouched = 0x5a5a5a5a;
    int32_t signed_value = static_cast<int32_t>(untouched);
    uint32_t unsigned_value = static_cast<uint32_t>(untouched);
    char *end = nullptr;
    const number_status status =
        is_signed ? xstrtol(text.c_str(), &end, base, &signed_value, letters)
                  : xstrtoul(text.c_str(), &end, base, &unsigned_value, letters);
    // Widening from each variable's own type keeps negative results negative and large unsigned
    // ones positive.
    const int64_t stored = is_signed ? signed_value : static_cast<int64_t>(unsigned_value);
    const char *routine = is_signed ? "xstrtol" : "xstrtoul";
    const std::string shown = printable_copy(text);
    FUZZ_CHECK(status == expected.status, "%s('%s', base %d, '%s'): %s, model %s", routine,
               shown.c_str(), base, shown_letters, status_name(status),
               status_name(expected.status));
    if (status == number_ok || status == number_bad_suffix) {
      FUZZ_CHECK(stored == expected.value, "%s('%s', base %d, '%s') stored %lld, model %lld",
                 routine, shown.c_str(), base, shown_letters, static_cast<long long>(stored),
                 static_cast<long long>(expected.value));
      FUZZ_CHECK(end == text.c_str() + expected.end,
                 "%s('%s', base %d, '%s') ends at %td, model %zu", routine, shown.c_str(), base,
                 shown_letters, end - text.c_str(), expected.end);
    } else {
      FUZZ_CHECK(stored == untouched, "%s('%s', base %d, '%s') changed the value on %s",
                 routine, shown.c_str(), base, shown_letters, status_name(status));
    }
    // Without an end pointer the result is the same.
    int32_t signed_again = static_cast<int32_t>(untouched);
    uint32_t unsigned_again = static_cast<uint32_t>(untouched);
    const number_status again =
        is_signed ? xstrtol(text.c_str(), nullptr, base, &signed_again, letters)
                  : xstrtoul(text.c_str(), nullptr, base, &unsigned_again, letters);
    // Both variables are compared although one call writes only one of them; the other must still
    // hold the pattern.
    FUZZ_CHECK(again == status && signed_again == signed_value && unsigned_again == unsigned_value,
               "%s without end pointer differs", routine);
  }
}

// Plain 'b', 'B', 'c' and 'w' are absent, so "1B" is a bad suffix, while the closing '0' lets
// "1kB" and "1kD" through.
constexpr const char block_size_letters[] = "eEgGkKmMpPtTyYzZ0";

// Tries the two words and their abbreviations before reading a number. Empty text is a prefix of
// both, so neither branch takes it and the number model finds it invalid.
model_result model_block_size(const char *text) {
  const size_t length = strlen(text);
  const bool human = strncmp(text, "human-readable", length) == 0;
  const bool si = strncmp(text, "si", length) == 0;
  if (strcmp(text, "si") == 0 || (si && !human)) return {number_ok, human_units_1000, 0};
  if (strcmp(text, "human-readable") == 0 || (human && !si))
    return {number_ok, human_units_1024, 0};
  // Base 0 lets the prefix choose: "0x200" is 512 and "010" is 8.
  model_result read = model(text, 0, block_size_letters, false);
  if (read.status != number_ok) return read;
  // The number model accepts "1kx" and stops after the 'k', but a block size must use up the whole
  // text.
  if (text[read.end] != '\0') return {number_bad_suffix, 0, 0};
  // The number is read as unsigned but stored in a signed 32-bit unit, so "2G", 2147483648, is one
  // too large.
  if (read.value > INT32_MAX) return {number_overflow, 0, 0};
  return read;
}

void check_block_size(const std::string &text, bool from_environment, int32_t previous) {
  const char *argument = text.c_str();
  static environment_entry block_size("BLOCK_SIZE");
  // A null argument makes the routines take the text from the environment, and the same model
  // result must hold for either source.
  if (from_environment) {
    block_size.set(argument);
    argument = nullptr;
  }
  const model_result expected = model_block_size(text.c_str());
  const std::string shown = printable_copy(text);
  int32_t out = previous;
  const number_status status = parse_block_size(argument, &out);
  FUZZ_CHECK(status == expected.status, "parse_block_size('%s'): %s, model %s", shown.c_str(),
             status_name(status), status_name(expected.status));
  if (status == number_ok)
    FUZZ_CHECK(out == expected.value, "parse_block_size('%s') stored %d, model %lld",
               shown.c_str(), out, static_cast<long long>(expected.value));
  else
    FUZZ_CHECK(out == previous, "parse_block_size('%s') stored %d on %s", shown.c_str(), out,
               status_name(status));

  // choose_block_size without reporting never ends the process and always
  // leaves a usable unit: the value read, else the one before, and the
  // fallback instead of 0.
  out = previous;
  // Starts again from the previous unit, so that nothing parse_block_size stored can hide a
  // failure here.
  choose_block_size(argument, false, &out);
  int64_t wanted = expected.status == number_ok ? expected.value : previous;
  // Two ways lead to this fallback: the text "0", which reads correctly as zero, and unreadable
  // text with a previous unit of 0.
  if (wanted == 0) wanted = 1024;
  FUZZ_CHECK(out == wanted, "choose_block_size('%s') left %d, wanted %lld", shown.c_str(), out,
             static_cast<long long>(wanted));
  FUZZ_CHECK(out > 0 || out == human_units_1024 || out == human_units_1000,
             "unusable block unit %d", out);
  // The entry must not outlast this input, or it could influence the next one.
  if (from_environment) block_size.unset();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  // Clears settings inherited from the shell, so that results depend on the input alone.
  unsetenv("POSIXLY_CORRECT");
  unsetenv("BLOCK_SIZE");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzedDataProvider input(data, size);
  const uint8_t base_pick = input.ConsumeIntegral<uint8_t>();
  // Half of the picks give base 0 and 32 of them base 10. The other 96 are consecutive, so their
  // remainders cover all of 0 to 36, including the refused base 1.
  int base = base_pick < 128 ? 0 : base_pick < 160 ? 10 : base_pick % 37;
  const uint8_t letters_pick = input.ConsumeIntegralInRange<uint8_t>(0, 3);
  // Read whatever the pick, and kept in a named string because letters may point into it until the
  // end of the function.
  const std::string own_letters = input.ConsumeRandomLengthString(8);
  const bool from_environment = input.ConsumeBool();
  const int32_t previous = input.ConsumeBool() ? 0 : input.ConsumeIntegral<int32_t>();
  std::string text = input.ConsumeRemainingBytesAsString();
  text.resize(strlen(text.c_str()));

  const char *letters = nullptr;
  if (letters_pick == 1) letters = block_size_letters;
  if (letters_pick == 2) letters = "bBcwkKmMgGtTpPeEzZyY0";
  if (letters_pick == 3) letters = own_letters.c_str();
  check_xstrto(text, base, letters);
  // A failed read leaves the previous unit in place, so a negative one other than the two
  // human-readable values would fail the usable-unit check through no fault of the routine.
  if (previous == 0 || previous > 0 || previous == human_units_1024 ||
      previous == human_units_1000)
    check_block_size(text, from_environment, previous);
  return 0;
}
