// The block-size setting: bytes per output block, or human_units_1024 /
// human_units_1000 (lib/human.h) for human-readable output, from an option,
// VESK_BLOCK_SIZE or BLOCK_SIZE.
#pragma once

#include <cstdint>

#include "lib/xstrtol.h"

// 512 when POSIXLY_CORRECT is set (even empty), else 1024.
int32_t fallback_block_size();

// Reads text (BLOCK_SIZE when null; the fallback when that is unset too):
// the keywords "human-readable" and "si", or a number with suffixes. Stores
// into *out only on success.
number_status parse_block_size(const char *text, int32_t *out);

// parse_block_size; a result of 0 becomes the fallback and counts as invalid.
// With report on, a failure ends the process with status 2 and one of
// "invalid %s `%s'", "invalid character following %s `%s'", "%s `%s' too large".
void choose_block_size(const char *text, bool report, int32_t *out);
