// Placeholder until the block-size setting is written.
#include "lib/block_size.h"

#include <cstdlib>

int32_t fallback_block_size() { return std::getenv("POSIXLY_CORRECT") ? 512 : 1024; }
number_status parse_block_size(const char *, int32_t *out) {
  *out = fallback_block_size();
  return number_ok;
}
void choose_block_size(const char *text, bool, int32_t *out) { parse_block_size(text, out); }
