// Which bytes of a text are printable characters in the current locale, and
// how many terminal columns a text takes.
//
// In single-byte locales every byte is classified on its own with the
// locale's printable class. In multibyte locales (MB_CUR_MAX > 1) a valid
// character that iswprint() accepts is kept whole; the bytes of an invalid or
// incomplete sequence, and of a non-printable character, are taken one by one.
#pragma once

#include <cstddef>

// True when the current locale's encoding is multibyte. Evaluated afresh on
// every call is too slow for the hot paths, so callers may cache it; the
// locale is set once at start-up.
bool multibyte_locale();

// The byte count of the printable multibyte character starting at text
// (at most remaining bytes), or 0 when it is not one (always 0 in single-byte
// locales). Single printable bytes are the caller's business.
size_t printable_char_length(const char *text, size_t remaining);

// Replaces every non-printable byte of text[0..length) by '?', keeping
// printable multibyte characters whole. The length does not change.
void hide_unprintable(char *text, size_t length);

// The number of terminal columns that text[0..length) takes when written:
// wcwidth() of each printable multibyte character, one column for every
// other byte.
size_t display_columns(const char *text, size_t length);
