// The color configuration: the built-in table, and the parser of VESK_COLORS
// with its small escape language, decoded in place into one heap copy of the
// variable so that every value is a plain byte range.
#include "src/output/colors.h"

#include <cstdlib>
#include <cstring>

#include "lib/diagnose.h"
#include "lib/quote.h"
#include "lib/translate.h"
#include "src/base/settings.h"

namespace {

// A built-in value: the bytes of a string literal, its terminator left out.
template <size_t size>
constexpr color_value literal(const char (&bytes)[size]) {
  return {static_cast<int32_t>(size - 1), bytes};
}
constexpr color_value no_value = {0, nullptr};

constexpr color_value built_in_colors[color_slot_count] = {
    literal("\033["),  // lc
    literal("m"),       // rc
    no_value,           // ec
    literal("0"),       // no
    literal("0"),       // fi
    literal("01;34"),   // di
    literal("01;36"),   // ln
    literal("33"),      // pi
    literal("01;35"),   // so
    literal("01;33"),   // bd
    literal("01;33"),   // cd
    no_value,           // mi
    no_value,           // or
    literal("01;32"),   // ex
    literal("01;35"),   // do
};

// The word that, as the value of ln, colors links as their targets.
constexpr color_value link_as_target_word = literal("target");

// Written for a link that is to take its target's color when no target
// color is known: the word "target" is no color, so normal text.
constexpr color_value unknown_target_color = literal("");

// The heap copy of VESK_COLORS that holds every decoded value.
char *color_text = nullptr;

constexpr bool octal_digit(char c) { return c >= '0' && c <= '7'; }

// The value of a hexadecimal digit, or -1.
constexpr int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The byte a backslash followed by c stands for, when c is a letter escape.
int backslash_letter(char c) {
  static constexpr char letters[] = "abefnrtv?_";
  static constexpr unsigned char bytes[] = {7, 8, 27, 12, 10, 13, 9, 11, 127, ' '};
  const char *found = c ? strchr(letters, c) : nullptr;
  return found ? bytes[found - letters] : -1;
}

// The slot of a two-byte key, exact and case-sensitive, or -1.
int slot_of_key(const char key[2]) {
  for (int slot = 0; slot < color_slot_count; ++slot)
    if (color_slot_keys[slot][0] == key[0] && color_slot_keys[slot][1] == key[1]) return slot;
  return -1;
}

// Decodes one value at *input into *output, recording where it starts.
bool decode_into(color_value *value, char **output, const char **input, bool stop_at_equals) {
  char *start = *output;
  const int length = decode_color_text(output, input, stop_at_equals);
  if (length < 0) return false;
  *value = {length, start};
  return true;
}

// Releases the decoded copy and every suffix rule, and takes the table back
// to its built-in values.
void release_color_configuration() {
  free(color_text);
  color_text = nullptr;
  while (ext_colors) {
    ext_color *next = ext_colors->next;
    free(ext_colors);
    ext_colors = next;
  }
  // No slot may keep pointing into the released copy.
  memcpy(color_table, built_in_colors, sizeof color_table);
  color_link_as_target = false;
}

// Reports the unparsable variable and takes the configuration back to the
// built-in table without rules, with colors off for the rest of the run.
void abandon_colors() {
  diagnose(0, 0, "%s", translate("unparsable value for VESK_COLORS environment variable"));
  release_color_configuration();
  listing_settings.use_color = false;
}

// Parses the entries of color_text; false on the first malformed one.
bool parse_color_entries() {
  const char *input = color_text;
  char *output = color_text;
  for (;;) {
    const char c = *input;
    if (c == '\0') return true;
    if (c == ':') {
      ++input;
      continue;
    }
    if (c == '*') {
      ++input;
      auto *rule = static_cast<ext_color *>(heap_alloc(sizeof(ext_color)));
      *rule = {no_value, no_value, ext_colors};
      ext_colors = rule;
      if (!decode_into(&rule->suffix, &output, &input, true)) return false;
      if (*input != '=') return false;
      ++input;
      if (!decode_into(&rule->sequence, &output, &input, false)) return false;
      continue;
    }
    const char key[3] = {c, input[1], '\0'};
    if (key[1] == '\0') return false;
    if (input[2] != '=') return false;
    input += 3;
    const int slot = slot_of_key(key);
    if (slot < 0) {
      diagnose(0, 0, translate("unrecognized prefix: %s"), quote_text(key));
      return false;
    }
    if (!decode_into(&color_table[slot], &output, &input, false)) return false;
  }
}

}  // namespace

const char *const color_slot_keys[color_slot_count] = {
    "lc", "rc", "ec", "no", "fi", "di", "ln", "pi", "so", "bd", "cd", "mi", "or", "ex", "do",
};

color_value color_table[color_slot_count] = {
    built_in_colors[0],  built_in_colors[1],  built_in_colors[2],  built_in_colors[3],
    built_in_colors[4],  built_in_colors[5],  built_in_colors[6],  built_in_colors[7],
    built_in_colors[8],  built_in_colors[9],  built_in_colors[10], built_in_colors[11],
    built_in_colors[12], built_in_colors[13], built_in_colors[14],
};
ext_color *ext_colors = nullptr;
bool color_link_as_target = false;

namespace {

// The byte of the escape after a backslash, *in at the byte after the
// backslash: an octal or hexadecimal number of any length (its low eight
// bits), a letter escape, or the byte itself. *in is left after the escape;
// -1 when the text ends there, *in then left on the end.
int decode_backslash(const char **in) {
  const char c = **in;
  if (c == '\0') return -1;
  ++*in;
  // Only the low eight bits are kept, so the values never overflow.
  if (octal_digit(c)) {
    unsigned value = static_cast<unsigned>(c - '0');
    for (; octal_digit(**in); ++*in)
      value = (value * 8 + static_cast<unsigned>(**in - '0')) & 0xffu;
    return static_cast<int>(value);
  }
  if (c == 'x' || c == 'X') {
    unsigned value = 0;
    for (int digit; (digit = hex_value(**in)) >= 0; ++*in)
      value = (value * 16 + static_cast<unsigned>(digit)) & 0xffu;
    return static_cast<int>(value);
  }
  const int letter = backslash_letter(c);
  return letter >= 0 ? letter : static_cast<unsigned char>(c);
}

// The byte of the control form after a caret, *in at the byte after the
// caret: '@' to '~' give their low five bits, '?' gives 127. *in is left
// after it; -1 for any other byte, *in then left on it.
int decode_caret(const char **in) {
  const auto byte = static_cast<unsigned char>(**in);
  if (byte >= '@' && byte <= '~') {
    ++*in;
    return byte & 0x1f;
  }
  if (byte == '?') {
    ++*in;
    return 127;
  }
  return -1;
}

}  // namespace

int decode_color_text(char **output, const char **input, bool stop_at_equals) {
  const char *in = *input;
  char *out = *output;
  int written = 0;
  bool failed = false;
  for (;;) {
    const char c = *in;
    if (c == '\0' || c == ':' || (c == '=' && stop_at_equals)) break;
    ++in;
    int byte = static_cast<unsigned char>(c);
    if (c == '\\')
      byte = decode_backslash(&in);
    else if (c == '^')
      byte = decode_caret(&in);
    if (byte < 0) {
      failed = true;
      break;
    }
    *out++ = static_cast<char>(byte);
    ++written;
  }
  *input = in;
  *output = out;
  return failed ? -1 : written;
}

void read_color_variable() {
  const char *variable = getenv("VESK_COLORS");
  if (!variable || !*variable) return;
  // The program reads the variable once; a second reading (as the tests do)
  // starts from the built-in table again instead of losing the first copy.
  if (color_text) release_color_configuration();
  color_text = heap_strdup(variable);
  if (!parse_color_entries()) {
    abandon_colors();
    return;
  }
  const color_value &link = color_table[slot_ln];
  color_link_as_target = link.bytes && link.length == link_as_target_word.length &&
                         memcmp(link.bytes, link_as_target_word.bytes,
                                static_cast<size_t>(link.length)) == 0;
}

namespace {

// The slot a name takes by its file type alone.
color_slot slot_of_type(mode_t mode, link_state state) {
  switch (mode & S_IFMT) {
    case S_IFDIR: return slot_di;
    case S_IFLNK: return state == link_none && color_table[slot_or].bytes ? slot_or : slot_ln;
    case S_IFIFO: return slot_pi;
    case S_IFSOCK: return slot_so;
    case S_IFBLK: return slot_bd;
    case S_IFCHR: return slot_cd;
    default: return slot_fi;
  }
}

// The sequence of the newest suffix rule that text ends with, or null.
const color_value *suffix_rule_of(const char *text) {
  const size_t length = strlen(text);
  for (const ext_color *rule = ext_colors; rule; rule = rule->next) {
    const auto suffix_length = static_cast<size_t>(rule->suffix.length);
    if (suffix_length > length) continue;
    if (memcmp(text + length - suffix_length, rule->suffix.bytes, suffix_length) == 0)
      return &rule->sequence;
  }
  return nullptr;
}

}  // namespace

const color_value &chosen_color(const char *text, mode_t mode, link_state state) {
  if (state == link_target_missing && color_table[slot_mi].bytes) return color_table[slot_mi];
  color_slot slot = slot_of_type(mode, state);
  if (slot == slot_ln && color_link_as_target) return unknown_target_color;
  if (slot == slot_fi && (mode & any_execute_bit)) slot = slot_ex;
  if (slot == slot_fi) {
    if (const color_value *rule = suffix_rule_of(text)) return *rule;
  }
  return color_table[slot];
}
