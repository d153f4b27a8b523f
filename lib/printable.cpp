// Printable characters and display widths, byte-wise in single-byte locales
// and character-wise in multibyte ones.
#include "lib/printable.h"

#include <cctype>
#include <cstdlib>
#include <cwchar>
#include <cwctype>

namespace {

// Decodes the character at text; stores it in *wide and returns its byte
// count when it is valid, complete and printable, else returns 0.
size_t decode_printable(const char *text, size_t remaining, wchar_t *wide) {
  if (remaining == 0) return 0;
  // A fresh state for each call keeps a broken sequence from affecting the next decoding.
  mbstate_t state{};
  const size_t length = mbrtowc(wide, text, remaining, &state);
  // Zero means a null character, -1 an invalid sequence and -2 one cut off by the end of the text.
  if (length == 0 || length == static_cast<size_t>(-1) || length == static_cast<size_t>(-2))
    return 0;
  return iswprint(static_cast<wint_t>(*wide)) ? length : 0;
}

inline bool ascii(unsigned char byte) { return byte < 0x80; }

}  // namespace

bool multibyte_locale() { return MB_CUR_MAX > 1; }

size_t printable_char_length(const char *text, size_t remaining) {
  if (!multibyte_locale()) return 0;
  wchar_t wide;
  return decode_printable(text, remaining, &wide);
}

void hide_unprintable(char *text, size_t length) {
  if (!multibyte_locale()) {
    for (size_t i = 0; i < length; ++i)
      if (!isprint(static_cast<unsigned char>(text[i]))) text[i] = '?';
    return;
  }
  size_t i = 0;
  while (i < length) {
    const auto byte = static_cast<unsigned char>(text[i]);
    // ASCII bytes skip the costlier decoding, which relies on them standing for themselves at a
    // character's start.
    if (ascii(byte)) {
      if (!isprint(byte)) text[i] = '?';
      ++i;
      continue;
    }
    wchar_t wide;
    const size_t taken = decode_printable(text + i, length - i, &wide);
    if (taken > 0) {
      i += taken;
      continue;
    }
    // Only one byte is replaced before decoding is tried again at the next, so a valid character
    // after a stray byte survives.
    text[i] = '?';
    ++i;
  }
}

size_t display_columns(const char *text, size_t length) {
  if (!multibyte_locale()) return length;
  size_t columns = 0;
  size_t i = 0;
  while (i < length) {
    if (ascii(static_cast<unsigned char>(text[i]))) {
      ++columns;
      ++i;
      continue;
    }
    wchar_t wide;
    const size_t taken = decode_printable(text + i, length - i, &wide);
    if (taken == 0) {
      ++columns;
      ++i;
      continue;
    }
    const int width = wcwidth(wide);
    // In UTF-8 a three-byte character of width 2 adds two columns while i moves three bytes; a
    // combining mark of width 0 adds none.
    columns += width >= 0 ? static_cast<size_t>(width) : taken;
    i += taken;
  }
  return columns;
}
