// The ten-character permission string of a file mode: type letter, nine
// permission letters, and the set-user-ID, set-group-ID and sticky bits.
#pragma once

#include <sys/types.h>

// Writes the ten characters for mode into buffer (no terminator); returns buffer.
char *render_mode(mode_t mode, char *buffer);

// The letter of mode's file type: b c d - p l s, or '?' for an unknown type.
char mode_type_letter(mode_t mode);

// Rewrites the execute positions 4, 7 and 10 of a filled buffer for the
// special bits: s/S, s/S, t/T.
void apply_special_bits(mode_t mode, char *buffer);
