// Quoting of byte strings in seven styles, the process-wide default settings
// and the reusable slot for quoting values in diagnostics.
#include "lib/quote.h"

#include <unistd.h>

#include <cctype>
#include <cstring>

#include "lib/diagnose.h"
#include "lib/printable.h"
#include "lib/translate.h"

// Renders byte strings in a chosen style by looking up the class of each byte in a table built at
// compile time. quote_bytes does the work: it copies the text outright when keeps_text finds that
// quoting would change nothing, and otherwise writes through an emitter that keeps counting past
// the end of the buffer, so the result tells the length needed. Null settings stand for the shared
// quoting_defaults. The quote_text functions all end in quote_in_slot, which grows one shared
// buffer when needed and returns it, so each call overwrites the text returned by the one before.
quoting_settings quoting_defaults = {quote_literal, {}};
// Keywords and values are paired by index, so a style added or moved in one array must change in
// the other too.
const char *const quoting_style_keywords[] = {"literal", "shell", "shell-always", "c",
                                              "escape", "locale", "clocale", nullptr};
const int quoting_style_values[] = {quote_literal, quote_shell,  quote_shell_always, quote_c,
                                    quote_escape,  quote_locale, quote_clocale};

// The slot starts out pointing at the area inside itself, so short results need no heap memory.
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

// Every byte starts as class_other and the later steps overwrite the special ones, so bytes named
// nowhere, such as those from 0x80 up, are left to the printable test.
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
  // strchr also finds the terminating zero of its string, so a null byte has to be ruled out
  // first.
  return byte != '\0' && std::strchr("!'()-/<=>", byte) != nullptr;
}

// Stores bytes while they fit and counts all of them.
struct emitter {
  char *destination;
  size_t size;
  size_t count;

  // With size 4 and six bytes put, four are stored and count ends at 6. With size 0 destination is
  // not touched.
  void put(char byte) {
    if (count < size) destination[count] = byte;
    ++count;
  }
  void put_text(const char *text) {
    for (; *text; ++text) put(*text);
  }
};

// One bit per byte value in 32-bit words: ':' is 58, so it is bit 26 of word 1.
inline bool marked(const quoting_settings *settings, unsigned char byte) {
  return (settings->quoted_chars[byte / 32] >> (byte % 32)) & 1;
}

// True when quoting source in style gives source itself, byte for byte: so
// always in the literal style, in the shell style when no byte forces quotes,
// and in the escape style when every byte is printable ASCII that is neither
// a backslash nor marked. Other styles add quotes, so never there. Inline:
// quote_bytes asks it first for every name.
inline bool keeps_text(const char *source, size_t length, quoting_style style,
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

// Stores source as it is: what fits of it, and a terminating zero when that
// fits too; returns its length.
size_t store_unchanged(char *destination, size_t size, const char *source, size_t length) {
  const size_t stored = length < size ? length : size;
  if (stored > 0) std::memcpy(destination, source, stored);
  if (length < size) destination[length] = '\0';
  return length;
}

// The shell-always style: the text between single quotes, each single
// quote in it written as '\'' (closing the quotes, an escaped quote,
// opening them again), every other byte as it is. The shell style quotes
// so whenever it quotes at all.
inline void put_in_single_quotes(emitter &out, const char *source, size_t length) {
  out.put('\'');
  for (size_t i = 0; i < length; ++i) {
    if (source[i] == '\'') {
      out.put('\'');
      out.put('\\');
      out.put('\'');
    }
    out.put(source[i]);
  }
  out.put('\'');
}

// Writes the opening mark of a backslash style and returns its closing one.
inline const char *open_backslash_style(emitter &out, quoting_style style) {
  switch (style) {
    case quote_c:
      out.put('"');
      return "\"";
    case quote_locale:
    case quote_clocale:
      out.put_text(quotation_mark("`", style));
      return quotation_mark("'", style);
    default:
      return "";
  }
}

// A byte written as it is in a backslash style, after a backslash when the
// settings mark it.
inline void put_marked(emitter &out, const quoting_settings *settings, unsigned char byte) {
  if (marked(settings, byte)) out.put('\\');
  out.put(static_cast<char>(byte));
}

// Whether source[i], a question mark, starts a C trigraph: "??" and a
// third byte that makes one.
inline bool trigraph_at(const char *source, size_t length, size_t i) {
  return length - i > 2 && source[i + 1] == '?' &&
         trigraph_end(static_cast<unsigned char>(source[i + 2]));
}

// Writes, in a backslash style, the byte of class_other at text, of left
// bytes (left >= 1): in a multibyte locale a printable character starting
// there whole, else a printable byte as it is and any other as a
// three-digit octal escape. Returns the bytes taken.
inline size_t put_other(emitter &out, const quoting_settings *settings, const char *text,
                        size_t left, bool multibyte) {
  const auto x = static_cast<unsigned char>(*text);
  if (multibyte && x >= 0x80) {
    const size_t taken = printable_char_length(text, left);
    if (taken > 0) {
      for (size_t k = 0; k < taken; ++k) out.put(text[k]);
      return taken;
    }
  }
  if (isprint(x)) {
    put_marked(out, settings, x);
    return 1;
  }
  out.put('\\');
  out.put(static_cast<char>('0' + x / 64));
  out.put(static_cast<char>('0' + x / 8 % 8));
  out.put(static_cast<char>('0' + x % 8));
  return 1;
}

// The backslash styles (c, escape, locale, clocale): the text between the
// style's marks, with backslash escapes for control bytes, the backslash,
// the marked bytes, a closing mark inside the text and, in the C style,
// trigraphs. In multibyte locales printable characters are kept whole.
inline void put_with_backslashes(emitter &out, const char *source, size_t length,
                                 quoting_style style, const quoting_settings *settings) {
  const char *closing = open_backslash_style(out, style);
  const size_t closing_length = std::strlen(closing);
  const bool multibyte = multibyte_locale();
  for (size_t i = 0; i < length; ++i) {
    const auto x = static_cast<unsigned char>(source[i]);
    if (closing_length > 0 && closing_length <= length - i &&
        std::memcmp(source + i, closing, closing_length) == 0)
      out.put('\\');
    switch (bytes.kind[x]) {
      case class_break:
      case class_control:
        out.put('\\');
        out.put(bytes.letter[x]);
        break;
      case class_question:
        if (style == quote_c && trigraph_at(source, length, i)) {
          out.put('?');
          out.put('\\');
          out.put('?');
          put_marked(out, settings, static_cast<unsigned char>(source[i + 2]));
          i += 2;
        } else {
          put_marked(out, settings, x);
        }
        break;
      case class_other:
        i += put_other(out, settings, source + i, length - i, multibyte) - 1;
        break;
      default:
        put_marked(out, settings, x);
        break;
    }
  }
  out.put_text(closing);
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
  // The exclusive or flips the bit only when the wanted value differs from the present one. Only
  // the lowest bit of flag counts, so 2 clears the mark.
  word ^= static_cast<uint32_t>((flag & 1) ^ previous) << shift;
  return previous;
}

const char *quotation_mark(const char *text, quoting_style style) {
  const char *translation = translate(text);
  // Comparing pointers rather than text detects that translate handed back its own argument. Only
  // the clocale style then falls back to a double quote; the locale style keeps the untranslated
  // mark.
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
  // keeps_text holds for every text in the literal style, and for every
  // text the shell style can leave unquoted.
  if (keeps_text(source, length, style, settings))
    return store_unchanged(destination, size, source, length);
  emitter out{destination, size, 0};
  if (style == quote_shell || style == quote_shell_always)
    put_in_single_quotes(out, source, length);
  else
    put_with_backslashes(out, source, length, style, settings);
  if (out.count < size) destination[out.count] = '\0';
  return out.count;
}

size_t quote_into(char *destination, size_t size, const char *source, size_t length,
                  const quoting_settings *settings) {
  return quote_bytes(destination, size, source, length, quoting_get_style(settings), settings);
}

const char *quote_in_slot(const char *text, const quoting_settings *settings) {
  // text must not point into the slot, since quoting writes there while still reading text.
  size_t length = quote_into(quote_slot.buffer, quote_slot.size, text, until_nul, settings);
  // A length equal to the size is already too long, as it leaves no room for the terminator. A
  // length of 300 grows the slot to 301, and the second pass then fits.
  if (length >= quote_slot.size) {
    // The initial area is part of the record and must never reach the heap routines.
    char *previous = quote_slot.buffer == quote_slot.initial ? nullptr : quote_slot.buffer;
    quote_slot.size = length + 1;
    quote_slot.buffer = static_cast<char *>(heap_realloc(previous, quote_slot.size));
    length = quote_into(quote_slot.buffer, quote_slot.size, text, until_nul, settings);
  }
  // Replaces bytes in place without changing the length, and only for a terminal; redirected
  // output keeps the original bytes.
  if (stderr_is_terminal()) hide_unprintable(quote_slot.buffer, length);
  return quote_slot.buffer;
}

void quoting_set_stderr_terminal(int answer) {
  // Any negative answer restores asking isatty, and any positive one is stored as 1.
  stderr_terminal_answer = answer < 0 ? -1 : answer != 0;
}

const char *quote_text(const char *text) { return quote_in_slot(text, nullptr); }

const char *quote_text_style(quoting_style style, const char *text) {
  // No byte is marked here, so marks set in quoting_defaults do not apply.
  const quoting_settings settings = {style, {}};
  return quote_in_slot(text, &settings);
}

const char *quote_text_marking(const char *text, char c) {
  // Working on a copy keeps the extra mark from staying in the shared defaults after this call.
  quoting_settings settings = quoting_defaults;
  quoting_mark(&settings, c, 1);
  return quote_in_slot(text, &settings);
}

const char *quote_text_colon(const char *text) { return quote_text_marking(text, ':'); }
