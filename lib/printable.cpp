// Placeholder until the printable-character module is written.
#include "lib/printable.h"

#include <cctype>

bool multibyte_locale() { return false; }
size_t printable_char_length(const char *, size_t) { return 0; }
void hide_unprintable(char *text, size_t length) {
  for (size_t i = 0; i < length; ++i)
    if (!isprint(static_cast<unsigned char>(text[i]))) text[i] = '?';
}
size_t display_columns(const char *, size_t length) { return length; }
