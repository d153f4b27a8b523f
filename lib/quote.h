// Quoting of names and values in seven styles.
//
// quote_bytes() is the core: it quotes a byte string into a caller's buffer,
// storing only what fits and always returning the length of the whole result,
// so that callers can retry with a larger buffer. The convenience calls quote
// one zero-terminated value into a reusable slot, for diagnostics.
#pragma once

#include <cstddef>
#include <cstdint>

enum quoting_style {
  quote_literal = 0,
  quote_shell = 1,
  quote_shell_always = 2,
  quote_c = 3,
  quote_escape = 4,
  quote_locale = 5,
  quote_clocale = 6,
};

// A style and the set of bytes to be preceded by a backslash in the styles
// with backslash escapes: byte b is bit (b % 32) of word (b / 32).
struct quoting_settings {
  quoting_style style;
  uint32_t quoted_chars[8];
};

// The settings every quoting starts from; literal with an empty set at start.
extern quoting_settings quoting_defaults;

// Keywords of the styles in value order, ended by nullptr, and their values.
extern const char *const quoting_style_keywords[];
extern const int quoting_style_values[];

// Source length meaning "up to the terminating zero byte".
constexpr size_t until_nul = SIZE_MAX;

// A heap copy of settings (of quoting_defaults when settings is null).
quoting_settings *quoting_copy(const quoting_settings *settings);
quoting_style quoting_get_style(const quoting_settings *settings);
void quoting_set_style(quoting_settings *settings, quoting_style style);
// Sets the membership of byte c to the low bit of flag; returns the old one (0/1).
int quoting_mark(quoting_settings *settings, char c, int flag);

// The opening (text "`") or closing (text "'") mark for the locale styles.
const char *quotation_mark(const char *text, quoting_style style);

// Quotes length bytes of source (or up to its zero byte for until_nul) in
// style into destination of size bytes, consulting only the quoted_chars of
// settings (quoting_defaults when null). Stores what fits and a terminating
// zero only when the whole text fits; returns the whole quoted length.
// In multibyte locales the backslash styles keep printable characters whole
// instead of escaping their bytes. Never allocates.
size_t quote_bytes(char *destination, size_t size, const char *source, size_t length,
                   quoting_style style, const quoting_settings *settings);

// Whether quoting length bytes of source with settings (quoting_defaults
// when null) gives source itself, byte for byte: a caller may then use the
// text as it is. False does not promise that quoting changes it.
bool quoting_keeps_text(const char *source, size_t length, const quoting_settings *settings);

// quote_bytes with the style of settings (of quoting_defaults when null).
size_t quote_into(char *destination, size_t size, const char *source, size_t length,
                  const quoting_settings *settings);

// The reusable buffer of the convenience calls. It starts as its own
// 256-byte area and moves to the heap when a result needs more; it only grows.
struct quoting_slot {
  size_t size;
  char *buffer;
  char initial[256];
};
extern quoting_slot quote_slot;

// Quotes text into quote_slot and returns its buffer; valid until the next
// convenience call. When standard error is a terminal, non-printable bytes of
// the result are written as '?' so that a hostile value cannot drive the terminal.
const char *quote_in_slot(const char *text, const quoting_settings *settings);

// Overrides the terminal test of quote_in_slot: 1 as if standard error were a
// terminal, 0 as if not, -1 (the default) asks isatty(2) on every call.
void quoting_set_stderr_terminal(int answer);

// Convenience calls for diagnostics, each through quote_in_slot.
const char *quote_text(const char *text);
const char *quote_text_style(quoting_style style, const char *text);
const char *quote_text_marking(const char *text, char c);
const char *quote_text_colon(const char *text);
