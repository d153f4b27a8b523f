// Fuzz target: the quoting core quote_bytes and the reusable slot.
//
// Every input picks a style (0 to 7; 7 is out of range and quotes like
// literal), the C or the C.UTF-8 locale, a set of marked bytes, whether the
// source is given by length or ends at its zero byte, and a few buffer sizes.
// Checked:
//   - the returned length is the same for every buffer size;
//   - with size > length the text is complete and zero-terminated, otherwise
//     the buffer holds the first size bytes of the full result; nothing is
//     written past size (each buffer is a heap block of exactly size bytes,
//     and the source one of exactly its length, so ASan sees any overrun);
//   - literal gives the source back; shell gives it unchanged exactly when no
//     byte needs quoting, else the shell-always form;
//   - shell-always and the backslash styles decode back to the source;
//   - the backslash styles write only printable text;
//   - quote_in_slot matches quote_bytes, and writes '?' for unprintable
//     bytes when standard error is taken for a terminal.
#include <fuzzer/FuzzedDataProvider.h>

#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "lib/printable.h"
#include "lib/quote.h"

namespace {

bool marked(const quoting_settings &settings, unsigned char byte) {
  return (settings.quoted_chars[byte / 32] >> (byte % 32)) & 1;
}

void unmark(quoting_settings &settings, unsigned char byte) {
  settings.quoted_chars[byte / 32] &= ~(uint32_t{1} << (byte % 32));
}

// Bytes whose escape after a backslash would read as something else when
// decoding (octal digits and escape letters), or that are a closing mark.
// The program marks only blank, ':', '*', '=', '@' and '|'.
constexpr const char ambiguous_marks[] = "01234567abfvnrt\"'`";

bool marks_are_decodable(const quoting_settings &settings) {
  for (const char *p = ambiguous_marks; *p; ++p)
    if (marked(settings, static_cast<unsigned char>(*p))) return false;
  return true;
}

// Bytes that quote_shell cannot leave bare.
bool needs_shell_quoting(const std::string &source) {
  for (size_t i = 0; i < source.size(); ++i) {
    const char c = source[i];
    if (strchr("\t\n\r\\ !\"$&()*;<>[^`|'?", c) && c != '\0') return true;
    if (i == 0 && (c == '#' || c == '~')) return true;
  }
  return false;
}

// The bytes written as a three-digit octal escape.
bool octal_escaped(unsigned value) {
  return value <= 6 || (value >= 14 && value <= 31) || value >= 127;
}

// Undoes the backslash escapes; false when the text is malformed.
bool decode_escapes(const std::string &text, std::string *out) {
  out->clear();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      *out += text[i];
      continue;
    }
    if (++i == text.size()) return false;
    const char c = text[i];
    if (i + 2 < text.size() && c >= '0' && c <= '3' && text[i + 1] >= '0' &&
        text[i + 1] <= '7' && text[i + 2] >= '0' && text[i + 2] <= '7') {
      const unsigned value = static_cast<unsigned>((c - '0') * 64 + (text[i + 1] - '0') * 8 +
                                                   (text[i + 2] - '0'));
      if (octal_escaped(value)) {
        *out += static_cast<char>(value);
        i += 2;
        continue;
      }
    }
    static const char letters[] = "abfvnrt\\";
    static const char bytes[] = {7, 8, 12, 11, 10, 13, 9, '\\'};
    const char *found = strchr(letters, c);
    *out += found && c ? bytes[found - letters] : c;
  }
  return true;
}

// Undoes shell-always quoting: 'text' with each quote written as '\''.
bool decode_shell_always(const std::string &text, std::string *out) {
  if (text.size() < 2 || text.front() != '\'' || text.back() != '\'') return false;
  const std::string inner = text.substr(1, text.size() - 2);
  out->clear();
  for (size_t i = 0; i < inner.size(); ++i) {
    if (inner[i] != '\'') {
      *out += inner[i];
      continue;
    }
    if (inner.compare(i, 4, "'\\''") != 0) return false;
    *out += '\'';
    i += 3;
  }
  return true;
}

// The surrounding marks of a style without translations.
void marks_of(int style, std::string *opening, std::string *closing) {
  switch (style) {
    case quote_shell_always: *opening = *closing = "'"; return;
    case quote_c: *opening = *closing = "\""; return;
    case quote_locale: *opening = "`"; *closing = "'"; return;
    case quote_clocale: *opening = *closing = "\""; return;
    default: opening->clear(); closing->clear(); return;
  }
}

std::string full_result(const char *source, size_t length, int style,
                        const quoting_settings &settings) {
  const auto quoting = static_cast<quoting_style>(style);
  const size_t measured = quote_bytes(nullptr, 0, source, length, quoting, &settings);
  std::vector<char> buffer(measured + 1, '\x7f');
  const size_t stored = quote_bytes(buffer.data(), buffer.size(), source, length, quoting,
                                    &settings);
  FUZZ_CHECK(stored == measured, "length %zu when measuring, %zu when storing", measured,
             stored);
  FUZZ_CHECK(buffer[measured] == '\0', "complete result not zero-terminated");
  return std::string(buffer.data(), measured);
}

void check_sizes(const char *source, size_t length, int style, const quoting_settings &settings,
                 const std::string &full, const uint16_t (&picks)[4]) {
  const auto quoting = static_cast<quoting_style>(style);
  std::vector<size_t> sizes = {0, 1, full.size(), full.size() + 1, full.size() + 2};
  for (const uint16_t pick : picks) sizes.push_back(pick % (full.size() + 3));
  for (const size_t size : sizes) {
    char *buffer = static_cast<char *>(malloc(size));
    const size_t returned = quote_bytes(buffer, size, source, length, quoting, &settings);
    FUZZ_CHECK(returned == full.size(), "style %d size %zu: length %zu, full %zu", style, size,
               returned, full.size());
    if (size > returned) {
      FUZZ_CHECK(buffer[returned] == '\0', "style %d size %zu: no terminator", style, size);
      FUZZ_CHECK(memcmp(buffer, full.data(), returned) == 0, "style %d size %zu: text differs",
                 style, size);
    } else {
      FUZZ_CHECK(memcmp(buffer, full.data(), size) == 0,
                 "style %d size %zu: stored prefix differs from the full result", style, size);
    }
    free(buffer);
  }
  // quote_into takes the style from the settings.
  quoting_settings with_style = settings;
  with_style.style = quoting;
  std::vector<char> buffer(full.size() + 1);
  FUZZ_CHECK(quote_into(buffer.data(), buffer.size(), source, length, &with_style) == full.size() &&
                 memcmp(buffer.data(), full.data(), full.size()) == 0,
             "quote_into differs from quote_bytes");
}

void check_meaning(const std::string &source, int style, const quoting_settings &settings,
                   const std::string &full, bool utf8) {
  const std::string shown = printable_copy(source) + " -> " + printable_copy(full);
  if (style == quote_literal || style > quote_clocale) {
    FUZZ_CHECK(full == source, "literal changed the text: %s", shown.c_str());
    return;
  }
  if (style == quote_shell) {
    if (!needs_shell_quoting(source)) {
      FUZZ_CHECK(full == source, "shell quoted a harmless text: %s", shown.c_str());
    } else {
      FUZZ_CHECK(full == full_result(source.data(), source.size(), quote_shell_always, settings),
                 "shell did not fall back to shell-always: %s", shown.c_str());
    }
    return;
  }
  std::string decoded;
  if (style == quote_shell_always) {
    FUZZ_CHECK(decode_shell_always(full, &decoded) && decoded == source,
               "shell-always does not decode back: %s", shown.c_str());
    return;
  }
  std::string opening, closing;
  marks_of(style, &opening, &closing);
  FUZZ_CHECK(full.size() >= opening.size() + closing.size() &&
                 full.compare(0, opening.size(), opening) == 0 &&
                 full.compare(full.size() - closing.size(), closing.size(), closing) == 0,
             "style %d lacks its marks: %s", style, shown.c_str());
  const std::string inner =
      full.substr(opening.size(), full.size() - opening.size() - closing.size());
  // The closing mark never appears unescaped inside (a marked closing mark
  // gets two backslashes; the program never marks one).
  const bool decodable = marks_are_decodable(settings);
  for (size_t at = inner.find(closing); decodable && !closing.empty() && at != std::string::npos;
       at = inner.find(closing, at + 1)) {
    size_t backslashes = 0;
    while (backslashes < at && inner[at - 1 - backslashes] == '\\') ++backslashes;
    FUZZ_CHECK(backslashes % 2 == 1, "style %d: bare closing mark inside: %s", style,
               shown.c_str());
  }
  if (decodable)
    FUZZ_CHECK(decode_escapes(inner, &decoded) && decoded == source,
               "style %d does not decode back (got %s): %s", style,
               printable_copy(decoded).c_str(), shown.c_str());
  if (!utf8) {
    for (const char c : full)
      FUZZ_CHECK(c >= 32 && c < 127, "style %d wrote byte %d: %s", style,
                 static_cast<unsigned char>(c), shown.c_str());
  } else {
    std::string hidden = full;
    hide_unprintable(hidden.data(), hidden.size());
    FUZZ_CHECK(hidden == full, "style %d wrote unprintable characters: %s", style,
               shown.c_str());
  }
}

void check_slot(const std::string &source, int style, const quoting_settings &settings,
                const std::string &full) {
  quoting_settings with_style = settings;
  with_style.style = static_cast<quoting_style>(style);
  quoting_set_stderr_terminal(0);
  const char *plain = quote_in_slot(source.c_str(), &with_style);
  FUZZ_CHECK(strlen(plain) == full.size() && memcmp(plain, full.data(), full.size()) == 0,
             "quote_in_slot differs from quote_bytes");
  FUZZ_CHECK(quote_slot.size > full.size(), "slot of %zu bytes holds %zu", quote_slot.size,
             full.size());
  quoting_set_stderr_terminal(1);
  const char *hidden = quote_in_slot(source.c_str(), &with_style);
  std::string expected = full;
  hide_unprintable(expected.data(), expected.size());
  FUZZ_CHECK(strlen(hidden) == full.size() && expected == hidden,
             "quote_in_slot on a terminal: %s", printable_copy(hidden, strlen(hidden)).c_str());
  quoting_set_stderr_terminal(0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzedDataProvider input(data, size);
  const int style = input.ConsumeIntegralInRange(0, 7);
  const bool utf8 = input.ConsumeBool();
  const bool by_length = input.ConsumeBool();
  quoting_settings settings = {quote_literal, {}};
  const unsigned set_kind = input.ConsumeIntegralInRange(0, 3);
  if (set_kind == 1) {
    // The sets the program uses.
    for (const char c : std::string(" :*=@|")) quoting_mark(&settings, c, 1);
  } else if (set_kind >= 2) {
    for (uint32_t &word : settings.quoted_chars) word = input.ConsumeIntegral<uint32_t>();
    if (set_kind == 2)
      for (const char *p = ambiguous_marks; *p; ++p)
        unmark(settings, static_cast<unsigned char>(*p));
  }
  uint16_t size_picks[4];
  for (uint16_t &pick : size_picks) pick = input.ConsumeIntegral<uint16_t>();
  std::string source = input.ConsumeRemainingBytesAsString();
  if (!by_length) source.resize(strlen(source.c_str()));

  static int current_locale = -1;
  if (current_locale != utf8) {
    FUZZ_CHECK(setlocale(LC_ALL, utf8 ? "C.UTF-8" : "C") != nullptr, "no C.UTF-8 locale");
    current_locale = utf8;
  }

  // The source as a block of exactly its bytes (plus the zero byte when the
  // routine is to find the end itself).
  const size_t block = source.size() + (by_length ? 0 : 1);
  char *copy = static_cast<char *>(malloc(block ? block : 1));
  memcpy(copy, source.data(), source.size());
  if (!by_length) copy[source.size()] = '\0';
  const size_t length = by_length ? source.size() : until_nul;

  const std::string full = full_result(copy, length, style, settings);
  check_sizes(copy, length, style, settings, full, size_picks);
  check_meaning(source, style, settings, full, utf8);
  if (source.find('\0') == std::string::npos) {
    if (by_length)
      FUZZ_CHECK(full == full_result(source.c_str(), until_nul, style, settings),
                 "until_nul and the explicit length differ");
    check_slot(source, style, settings, full);
  }
  free(copy);
  return 0;
}
