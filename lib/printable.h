// Which bytes of a text are printable characters in the current locale, and
// how many terminal columns a text takes.
//
// In single-byte locales every byte is classified on its own with the
// locale's printable class. In multibyte locales (MB_CUR_MAX > 1) a valid
// character that iswprint() accepts is kept whole; the bytes of an invalid or
// incomplete sequence, and of a non-printable character, are taken one by one.
#pragma once

#include <cstddef>

// True when the current locale's encoding is multibyte. Cheap (no locale
// query), but hot loops should ask once per text rather than once per byte.
bool multibyte_locale();

// In a multibyte locale: the byte count (1 or more, at most remaining) of the
// character starting at text when it is valid, complete and printable, else 0.
// Always 0 in single-byte locales, where callers test single bytes themselves.
size_t printable_char_length(const char *text, size_t remaining);

// Replaces every non-printable byte of text[0..length) by '?', keeping
// printable multibyte characters whole. The length does not change.
void hide_unprintable(char *text, size_t length);

// The number of terminal columns that text[0..length) takes when written:
// wcwidth() of each printable multibyte character (one per byte when wcwidth
// has no answer), one column for every other byte.
size_t display_columns(const char *text, size_t length);
