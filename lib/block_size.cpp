// The block-size setting: keywords for human-readable output, or a number of
// bytes with multiplier suffixes, from an option or the environment.
#include "lib/block_size.h"

#include <cstdlib>

#include "lib/diagnose.h"
#include "lib/human.h"
#include "lib/keyword.h"
#include "lib/translate.h"

namespace {

const char *const block_size_keywords[] = {"human-readable", "si", nullptr};
const int32_t block_size_values[] = {human_units_1024, human_units_1000};

// Suffixes accepted after the number; the '0' allows "kB" and "kD".
constexpr const char block_size_suffixes[] = "eEgGkKmMpPtTyYzZ0";

// The fatal messages by number_status; only their inserted words are translated.
const char *const block_size_problems[] = {
    nullptr,
    "invalid %s `%s'",
    "invalid character following %s `%s'",
    "%s `%s' too large",
};

}  // namespace

int32_t fallback_block_size() { return std::getenv("POSIXLY_CORRECT") ? 512 : 1024; }

number_status parse_block_size(const char *text, int32_t *out) {
  if (!text) {
    text = std::getenv("BLOCK_SIZE");
    if (!text) {
      *out = fallback_block_size();
      return number_ok;
    }
  }

  const ptrdiff_t keyword =
      match_keyword(text, block_size_keywords, block_size_values, sizeof block_size_values[0]);
  if (keyword >= 0) {
    *out = block_size_values[keyword];
    return number_ok;
  }

  char *end;
  uint32_t value;
  const number_status status = xstrtoul(text, &end, 0, &value, block_size_suffixes);
  if (status != number_ok) return status;
  if (*end != '\0') return number_bad_suffix;
  if (value > INT32_MAX) return number_overflow;
  *out = static_cast<int32_t>(value);
  return number_ok;
}

void choose_block_size(const char *text, bool report, int32_t *out) {
  number_status status = parse_block_size(text, out);
  // 0 bytes per block is no usable unit, whether given or left from before.
  if (*out == 0) {
    *out = fallback_block_size();
    status = number_invalid;
  }
  if (status == number_ok || !report) return;
  // The text that was read: the BLOCK_SIZE value when none was given (it is
  // set here, since an unset one yields the fallback without a problem).
  const char *shown = text ? text : std::getenv("BLOCK_SIZE");
  diagnose(2, 0, block_size_problems[status], translate("block size"), shown ? shown : "");
}
