// Placeholder until the quoting module is written: literal copies only.
#include "lib/quote.h"

#include <cstring>

#include "lib/diagnose.h"

quoting_settings quoting_defaults = {quote_literal, {}};
const char *const quoting_style_keywords[] = {"literal", "shell", "shell-always", "c",
                                              "escape", "locale", "clocale", nullptr};
const int quoting_style_values[] = {0, 1, 2, 3, 4, 5, 6};

quoting_settings *quoting_copy(const quoting_settings *settings) {
  auto *copy = static_cast<quoting_settings *>(heap_alloc(sizeof(quoting_settings)));
  *copy = settings ? *settings : quoting_defaults;
  return copy;
}
quoting_style quoting_get_style(const quoting_settings *settings) {
  return (settings ? settings : &quoting_defaults)->style;
}
void quoting_set_style(quoting_settings *settings, quoting_style style) {
  (settings ? settings : &quoting_defaults)->style = style;
}
int quoting_mark(quoting_settings *, char, int) { return 0; }
const char *quotation_mark(const char *text, quoting_style) { return text; }
size_t quote_bytes(char *destination, size_t size, const char *source, size_t length,
                   quoting_style, const quoting_settings *) {
  if (length == until_nul) length = std::strlen(source);
  for (size_t i = 0; i < length && i < size; ++i) destination[i] = source[i];
  if (length < size) destination[length] = '\0';
  return length;
}
size_t quote_into(char *destination, size_t size, const char *source, size_t length,
                  const quoting_settings *settings) {
  return quote_bytes(destination, size, source, length, quoting_get_style(settings), settings);
}
const char *quote_in_slot(const char *text, const quoting_settings *) { return text; }
const char *quote_text(const char *text) { return text; }
const char *quote_text_style(quoting_style, const char *text) { return text; }
const char *quote_text_marking(const char *text, char) { return text; }
const char *quote_text_colon(const char *text) { return text; }
