// Quoting of byte strings in seven styles, the process-wide default settings
// and the reusable slot for quoting values in diagnostics.
#include "lib/quote.h"

#include <unistd.h>

#include <cctype>
#include <cstring>

#include "lib/diagnose.h"
#include "lib/printable.h"
#include "lib/translate.h"

quoting_settings quoting_defaults = {quote_literal, {}};
const char *const quoting_style_keywords[] = {"literal", "shell", "shell-always", "c",
                                              "escape", "locale", "clocale", nullptr};
const int quoting_style_values[] = {quote_literal, quote_shell,  quote_shell_always, quote_c,
                                    quote_escape,  quote_locale, quote_clocale};

quoting_slot quote_slot = {sizeof quote_slot.initial, quote_slot.initial, {}};

namespace {

// How quote_bytes treats a byte.
enum byte_class : unsigned char {
  class_other,         // printable test decides (with escapes), else unchanged
  class_plain,         // never special
  class_control,       // bell, backspace, form feed, vertical tab
  class_break,         // newline, carriage return, tab, backslash
  class_shell,         // forces quoting in the shell style
  class_shell_start,   // '#' and '~': as class_shell at index 0 only
  class_single_quote,
  class_question,
};

struct byte_table {
  byte_class kind[256];
  char letter[256];  // the letter after the backslash for control and break bytes
};

constexpr byte_table make_byte_table() {
  byte_table table{};
  for (int b = 0; b < 256; ++b) table.kind[b] = class_other;
  constexpr const char *plain = "%+,-./0123456789:=ABCDEFGHIJKLMNOPQRSTUVWXYZ]_"
                                "abcdefghijklmnopqrstuvwxyz{}";
  for (const char *p = plain; *p; ++p) table.kind[static_cast<unsigned char>(*p)] = class_plain;
  constexpr const char *shell = " !\"$&()*;<>[^`|";
  for (const char *p = shell; *p; ++p) table.kind[static_cast<unsigned char>(*p)] = class_shell;
  table.kind[static_cast<unsigned char>('#')] = class_shell_start;
  table.kind[static_cast<unsigned char>('~')] = class_shell_start;
  table.kind[static_cast<unsigned char>('\'')] = class_single_quote;
  table.kind[static_cast<unsigned char>('?')] = class_question;
  constexpr struct {
    unsigned char byte;
    byte_class kind;
    char letter;
  } escapes[] = {{7, class_control, 'a'},  {8, class_control, 'b'}, {12, class_control, 'f'},
                 {11, class_control, 'v'}, {10, class_break, 'n'},  {13, class_break, 'r'},
                 {9, class_break, 't'},    {'\\', class_break, '\\'}};
  for (const auto &e : escapes) {
    table.kind[e.byte] = e.kind;
    table.letter[e.byte] = e.letter;
  }
  return table;
}

constexpr byte_table bytes = make_byte_table();

// The third byte of a C trigraph ("??" followed by it).
inline bool trigraph_end(unsigned char byte) {
  return byte != '\0' && std::strchr("!'()-/<=>", byte) != nullptr;
}

// Stores bytes while they fit and counts all of them.
struct emitter {
  char *destination;
  size_t size;
  size_t count;

  void put(char byte) {
    if (count < size) destination[count] = byte;
    ++count;
  }
  void put_text(const char *text) {
    for (; *text; ++text) put(*text);
  }
};

inline bool marked(const quoting_settings *settings, unsigned char byte) {
  return (settings->quoted_chars[byte / 32] >> (byte % 32)) & 1;
}

// True when quoting source in style gives source itself, byte for byte: so
// always in the literal style, in the shell style when no byte forces quotes,
// and in the escape style when every byte is printable ASCII that is neither
// a backslash nor marked. Other styles add quotes, so never there.
bool keeps_text(const char *source, size_t length, quoting_style style,
                const quoting_settings *settings) {
  switch (style) {
    case quote_literal:
      return true;
    case quote_shell:
      for (size_t i = 0; i < length; ++i) {
        switch (bytes.kind[static_cast<unsigned char>(source[i])]) {
          case class_break:
          case class_shell:
          case class_single_quote:
          case class_question:
            return false;
          case class_shell_start:
            if (i == 0) return false;
            break;
          default:
            break;
        }
      }
      return true;
    case quote_escape:
      for (size_t i = 0; i < length; ++i) {
        const auto x = static_cast<unsigned char>(source[i]);
        if (x < 0x20 || x >= 0x7f || x == '\\' || marked(settings, x)) return false;
        if (bytes.kind[x] == class_other && !isprint(x)) return false;
      }
      return true;
    default:
      return false;
  }
}

// -1: ask isatty(2); 0 or 1: the answer given by quoting_set_stderr_terminal.
int stderr_terminal_answer = -1;

bool stderr_is_terminal() {
  if (stderr_terminal_answer >= 0) return stderr_terminal_answer != 0;
  return isatty(STDERR_FILENO) == 1;
}

}  // namespace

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

int quoting_mark(quoting_settings *settings, char c, int flag) {
  quoting_settings *target = settings ? settings : &quoting_defaults;
  const auto byte = static_cast<unsigned char>(c);
  uint32_t &word = target->quoted_chars[byte / 32];
  const unsigned shift = byte % 32;
  const int previous = static_cast<int>((word >> shift) & 1);
  word ^= static_cast<uint32_t>((flag & 1) ^ previous) << shift;
  return previous;
}

const char *quotation_mark(const char *text, quoting_style style) {
  const char *translation = translate(text);
  if (translation == text && style == quote_clocale) return "\"";
  return translation;
}

bool quoting_keeps_text(const char *source, size_t length, const quoting_settings *settings) {
  if (!settings) settings = &quoting_defaults;
  quoting_style style = settings->style;
  if (style < quote_literal || style > quote_clocale) style = quote_literal;
  return keeps_text(source, length, style, settings);
}

size_t quote_bytes(char *destination, size_t size, const char *source, size_t length,
                   quoting_style style, const quoting_settings *settings) {
  if (!settings) settings = &quoting_defaults;
  if (length == until_nul) length = std::strlen(source);
  if (style < quote_literal || style > quote_clocale) style = quote_literal;

  if (keeps_text(source, length, style, settings)) {
    const size_t stored = length < size ? length : size;
    if (stored > 0) std::memcpy(destination, source, stored);
    if (length < size) destination[length] = '\0';
    return length;
  }

  emitter out{destination, size, 0};
  const char *closing = "";
  bool escapes = false;
  switch (style) {
    case quote_literal:
    case quote_shell:
      break;
    case quote_shell_always:
      out.put('\'');
      closing = "'";
      break;
    case quote_c:
      out.put('"');
      closing = "\"";
      escapes = true;
      break;
    case quote_escape:
      escapes = true;
      break;
    case quote_locale:
    case quote_clocale:
      out.put_text(quotation_mark("`", style));
      closing = quotation_mark("'", style);
      escapes = true;
      break;
  }
  const size_t closing_length = std::strlen(closing);
  // Only the backslash styles look at whole multibyte characters.
  const bool multibyte = escapes && multibyte_locale();

  const auto plain = [&](unsigned char byte) {
    if (escapes && marked(settings, byte)) out.put('\\');
    out.put(static_cast<char>(byte));
  };
  const auto restart = [&] {
    return quote_bytes(destination, size, source, length, quote_shell_always, settings);
  };

  for (size_t i = 0; i < length; ++i) {
    const auto x = static_cast<unsigned char>(source[i]);
    if (escapes && closing_length > 0 && closing_length <= length - i &&
        std::memcmp(source + i, closing, closing_length) == 0)
      out.put('\\');

    switch (bytes.kind[x]) {
      case class_plain:
        plain(x);
        break;
      case class_break:
        if (style == quote_shell) return restart();
        [[fallthrough]];
      case class_control:
        if (escapes) {
          out.put('\\');
          out.put(bytes.letter[x]);
        } else {
          out.put(static_cast<char>(x));
        }
        break;
      case class_shell_start:
        if (i != 0) {
          plain(x);
          break;
        }
        [[fallthrough]];
      case class_shell:
        if (style == quote_shell) return restart();
        plain(x);
        break;
      case class_single_quote:
        if (style == quote_shell) return restart();
        if (style == quote_shell_always) {
          out.put('\'');
          out.put('\\');
          out.put('\'');
        }
        plain(x);
        break;
      case class_question:
        if (style == quote_shell) return restart();
        if (style == quote_c && length - i > 2 && source[i + 1] == '?' &&
            trigraph_end(static_cast<unsigned char>(source[i + 2]))) {
          out.put('?');
          out.put('\\');
          out.put('?');
          plain(static_cast<unsigned char>(source[i + 2]));
          i += 2;
          break;
        }
        plain(x);
        break;
      case class_other:
        if (!escapes) {
          out.put(static_cast<char>(x));
          break;
        }
        if (multibyte && x >= 0x80) {
          // A printable multibyte character is written as it stands.
          const size_t taken = printable_char_length(source + i, length - i);
          if (taken > 0) {
            for (size_t k = 0; k < taken; ++k) out.put(source[i + k]);
            i += taken - 1;
            break;
          }
        }
        if (isprint(x)) {
          plain(x);
          break;
        }
        out.put('\\');
        out.put(static_cast<char>('0' + x / 64));
        out.put(static_cast<char>('0' + x / 8 % 8));
        out.put(static_cast<char>('0' + x % 8));
        break;
    }
  }

  out.put_text(closing);
  if (out.count < size) destination[out.count] = '\0';
  return out.count;
}

size_t quote_into(char *destination, size_t size, const char *source, size_t length,
                  const quoting_settings *settings) {
  return quote_bytes(destination, size, source, length, quoting_get_style(settings), settings);
}

const char *quote_in_slot(const char *text, const quoting_settings *settings) {
  size_t length = quote_into(quote_slot.buffer, quote_slot.size, text, until_nul, settings);
  if (length >= quote_slot.size) {
    // The initial area is part of the record and must never reach the heap routines.
    char *previous = quote_slot.buffer == quote_slot.initial ? nullptr : quote_slot.buffer;
    quote_slot.size = length + 1;
    quote_slot.buffer = static_cast<char *>(heap_realloc(previous, quote_slot.size));
    length = quote_into(quote_slot.buffer, quote_slot.size, text, until_nul, settings);
  }
  if (stderr_is_terminal()) hide_unprintable(quote_slot.buffer, length);
  return quote_slot.buffer;
}

void quoting_set_stderr_terminal(int answer) {
  stderr_terminal_answer = answer < 0 ? -1 : answer != 0;
}

const char *quote_text(const char *text) { return quote_in_slot(text, nullptr); }

const char *quote_text_style(quoting_style style, const char *text) {
  const quoting_settings settings = {style, {}};
  return quote_in_slot(text, &settings);
}

const char *quote_text_marking(const char *text, char c) {
  quoting_settings settings = quoting_defaults;
  quoting_mark(&settings, c, 1);
  return quote_in_slot(text, &settings);
}

const char *quote_text_colon(const char *text) { return quote_text_marking(text, ':'); }
