// Placeholder until the mode string is written.
#include "lib/mode_string.h"

char *render_mode(mode_t, char *buffer) {
  for (int i = 0; i < 10; ++i) buffer[i] = '-';
  return buffer;
}
char mode_type_letter(mode_t) { return '?'; }
void apply_special_bits(mode_t, char *) {}
