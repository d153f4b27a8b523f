// Fuzz target: the VESK_COLORS parser and its value decoder.
//
// The input is one color variable. decode_color_text is run on it directly,
// out of place and in place, and read_color_variable on the whole text; both
// are compared with a straightforward model of the entry and escape grammar.
// The color table, rules and flags are put back after every run; the copy of
// the variable is left to the next reading, which releases it.
//
// link flags: -Wl,--wrap=_Z11heap_strdupPKc
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "lib/diagnose.h"
#include "lib/quote.h"
#include "src/base/settings.h"
#include "src/output/colors.h"

// heap_strdup is wrapped at link time so that the target learns where the
// parser keeps its copy of the variable: every decoded value must lie in it.
extern "C" char *__real__Z11heap_strdupPKc(const char *text);
namespace {
char *last_copy = nullptr;
}
extern "C" char *__wrap__Z11heap_strdupPKc(const char *text) {
  last_copy = __real__Z11heap_strdupPKc(text);
  return last_copy;
}

namespace {

color_value built_in[color_slot_count];

// What the model makes of one value: the decoded bytes, how many input bytes
// it took, and whether it failed.
struct decoded {
  std::string bytes;
  size_t consumed = 0;
  bool failed = false;
};

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

decoded model_decode(const char *text, bool stop_at_equals) {
  decoded result;
  size_t i = 0;
  for (;;) {
    const char c = text[i];
    if (c == '\0' || c == ':' || (c == '=' && stop_at_equals)) break;
    ++i;
    if (c == '^') {
      const auto next = static_cast<unsigned char>(text[i]);
      if (next >= '@' && next <= '~') {
        result.bytes += static_cast<char>(next % 32);
      } else if (next == '?') {
        result.bytes += static_cast<char>(127);
      } else {
        result.failed = true;
        return result;
      }
      ++i;
      continue;
    }
    if (c != '\\') {
      result.bytes += c;
      continue;
    }
    const char next = text[i];
    if (next == '\0') {
      result.failed = true;
      return result;
    }
    ++i;
    if (next >= '0' && next <= '7') {
      unsigned long value = static_cast<unsigned long>(next - '0');
      while (text[i] >= '0' && text[i] <= '7') value = (value * 8 + (text[i++] - '0')) % 256;
      result.bytes += static_cast<char>(value % 256);
    } else if (next == 'x' || next == 'X') {
      unsigned long value = 0;
      while (hex_digit(text[i]) >= 0) value = (value * 16 + hex_digit(text[i++])) % 256;
      result.bytes += static_cast<char>(value % 256);
    } else {
      static const char letters[] = "abefnrtv?_";
      static const char values[] = {7, 8, 27, 12, 10, 13, 9, 11, 127, ' '};
      const char *found = strchr(letters, next);
      result.bytes += found ? values[found - letters] : next;
    }
  }
  result.consumed = i;
  return result;
}

// What the model makes of the whole variable.
struct parsed {
  bool ok = true;
  std::optional<std::string> unknown_key;  // the key of an unrecognized prefix
  std::optional<std::string> slots[color_slot_count];
  std::vector<std::pair<std::string, std::string>> rules;  // in reading order
};

int model_slot(const std::string &key) {
  for (int slot = 0; slot < color_slot_count; ++slot)
    if (key == color_slot_keys[slot]) return slot;
  return -1;
}

parsed model_parse(const char *text) {
  parsed result;
  size_t i = 0;
  const auto fail = [&] {
    result.ok = false;
    return result;
  };
  for (;;) {
    const char c = text[i];
    if (c == '\0') return result;
    if (c == ':') {
      ++i;
      continue;
    }
    if (c == '*') {
      ++i;
      const decoded suffix = model_decode(text + i, true);
      if (suffix.failed) return fail();
      i += suffix.consumed;
      if (text[i] != '=') return fail();
      ++i;
      const decoded sequence = model_decode(text + i, false);
      if (sequence.failed) return fail();
      i += sequence.consumed;
      result.rules.emplace_back(suffix.bytes, sequence.bytes);
      continue;
    }
    if (text[i + 1] == '\0') return fail();
    const std::string key(text + i, 2);
    if (text[i + 2] != '=') return fail();
    i += 3;
    const int slot = model_slot(key);
    if (slot < 0) {
      result.unknown_key = key;
      return fail();
    }
    const decoded value = model_decode(text + i, false);
    if (value.failed) return fail();
    i += value.consumed;
    result.slots[slot] = value.bytes;
  }
}

std::string bytes_of(const color_value &value) {
  return value.bytes ? std::string(value.bytes, static_cast<size_t>(value.length)) : "(none)";
}

bool same_value(const color_value &a, const color_value &b) {
  if (!a.bytes || !b.bytes) return !a.bytes && !b.bytes;
  return a.length == b.length && memcmp(a.bytes, b.bytes, static_cast<size_t>(a.length)) == 0;
}

void check_decoder(const char *text, bool stop_at_equals) {
  const decoded expected = model_decode(text, stop_at_equals);
  const size_t length = strlen(text);

  // Out of place, into a buffer of exactly the input's length: decoding
  // never writes more bytes than it reads.
  char *target = static_cast<char *>(malloc(length ? length : 1));
  char *output = target;
  const char *input = text;
  const int written = decode_color_text(&output, &input, stop_at_equals);
  FUZZ_CHECK((written < 0) == expected.failed, "decode of '%s': failure %d, model %d",
             printable_copy(text, length).c_str(), written < 0, expected.failed);
  FUZZ_CHECK(output - target <= input - text, "decode wrote past the input cursor");
  if (written >= 0) {
    FUZZ_CHECK(output - target == written, "returned length %d, output advanced %td", written,
               output - target);
    FUZZ_CHECK(std::string(target, static_cast<size_t>(written)) == expected.bytes,
               "decode of '%s' gave '%s', model '%s'", printable_copy(text, length).c_str(),
               printable_copy(target, static_cast<size_t>(written)).c_str(),
               printable_copy(expected.bytes).c_str());
    FUZZ_CHECK(static_cast<size_t>(input - text) == expected.consumed,
               "decode of '%s' stopped at %td, model at %zu", printable_copy(text, length).c_str(),
               input - text, expected.consumed);
    FUZZ_CHECK(*input == '\0' || *input == ':' || (stop_at_equals && *input == '='),
               "decode stopped on byte %d", *input);
  }

  // In place, as the parser does it: the same bytes come out.
  char *copy = strdup(text);
  char *in_place_output = copy;
  const char *in_place_input = copy;
  const int in_place = decode_color_text(&in_place_output, &in_place_input, stop_at_equals);
  FUZZ_CHECK(in_place == written, "in place %d, out of place %d", in_place, written);
  if (written >= 0)
    FUZZ_CHECK(memcmp(copy, target, static_cast<size_t>(written)) == 0,
               "in-place decoding differs");
  free(copy);
  free(target);
}

// Runs read_color_variable on text with its diagnostics caught in memory.
void check_variable(const char *text) {
  parsed expected = model_parse(text);
  const bool empty = *text == '\0';

  char *captured = nullptr;
  size_t captured_length = 0;
  FILE *saved_stderr = stderr;
  stderr = open_memstream(&captured, &captured_length);
  last_copy = nullptr;
  static environment_entry variable("VESK_COLORS");
  variable.set(text);
  listing_settings.use_color = true;
  read_color_variable();
  fclose(stderr);
  stderr = saved_stderr;
  const std::string messages(captured, captured_length);
  free(captured);

  const std::string shown = printable_copy(text, strlen(text));
  if (empty || expected.ok) {
    FUZZ_CHECK(listing_settings.use_color, "colors turned off by '%s'", shown.c_str());
    FUZZ_CHECK(messages.empty(), "diagnostic for '%s': %s", shown.c_str(),
               printable_copy(messages).c_str());
    const char *copy_end = last_copy ? last_copy + strlen(text) : nullptr;
    for (int slot = 0; slot < color_slot_count; ++slot) {
      const color_value &value = color_table[slot];
      if (!expected.slots[slot]) {
        FUZZ_CHECK(same_value(value, built_in[slot]), "slot %s changed to '%s' by '%s'",
                   color_slot_keys[slot], printable_copy(bytes_of(value)).c_str(),
                   shown.c_str());
        continue;
      }
      FUZZ_CHECK(value.bytes && bytes_of(value) == *expected.slots[slot],
                 "slot %s is '%s', model '%s', for '%s'", color_slot_keys[slot],
                 printable_copy(bytes_of(value)).c_str(),
                 printable_copy(*expected.slots[slot]).c_str(), shown.c_str());
      FUZZ_CHECK(value.bytes >= last_copy && value.bytes + value.length <= copy_end,
                 "slot %s lies outside the copy of the variable", color_slot_keys[slot]);
    }
    size_t count = 0;
    for (const ext_color *rule = ext_colors; rule; rule = rule->next) ++count;
    FUZZ_CHECK(count == expected.rules.size(), "%zu rules, model %zu, for '%s'", count,
               expected.rules.size(), shown.c_str());
    size_t index = count;
    for (const ext_color *rule = ext_colors; rule; rule = rule->next) {
      const auto &[suffix, sequence] = expected.rules[--index];
      FUZZ_CHECK(rule->suffix.bytes && bytes_of(rule->suffix) == suffix &&
                     rule->sequence.bytes && bytes_of(rule->sequence) == sequence,
                 "rule %zu is '%s'='%s', model '%s'='%s'", index,
                 printable_copy(bytes_of(rule->suffix)).c_str(),
                 printable_copy(bytes_of(rule->sequence)).c_str(), printable_copy(suffix).c_str(),
                 printable_copy(sequence).c_str());
    }
    const bool link_as_target = expected.slots[slot_ln] && *expected.slots[slot_ln] == "target";
    FUZZ_CHECK(color_link_as_target == link_as_target, "color_link_as_target %d for '%s'",
               color_link_as_target, shown.c_str());

    // Drop the rules, so that the next run starts without them; the copy of
    // the variable is released by the next reading.
    while (ext_colors) {
      ext_color *next = ext_colors->next;
      free(ext_colors);
      ext_colors = next;
    }
  } else {
    FUZZ_CHECK(!listing_settings.use_color, "colors still on after '%s'", shown.c_str());
    FUZZ_CHECK(ext_colors == nullptr, "rules kept after a parse error");
    FUZZ_CHECK(!color_link_as_target, "color_link_as_target on after a parse error");
    for (int slot = 0; slot < color_slot_count; ++slot)
      FUZZ_CHECK(same_value(color_table[slot], built_in[slot]),
                 "slot %s not built-in after a parse error", color_slot_keys[slot]);
    std::string wanted;
    if (expected.unknown_key)
      wanted = std::string(command_name) + ": unrecognized prefix: " + *expected.unknown_key +
               "\n";
    wanted += std::string(command_name) +
              ": unparsable value for VESK_COLORS environment variable\n";
    FUZZ_CHECK(messages == wanted, "diagnostics for '%s': '%s', wanted '%s'", shown.c_str(),
               printable_copy(messages).c_str(), printable_copy(wanted).c_str());
  }
  memcpy(color_table, built_in, sizeof color_table);
  color_link_as_target = false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  memcpy(built_in, color_table, sizeof built_in);
  quoting_set_stderr_terminal(0);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string text(reinterpret_cast<const char *>(data), size);
  const char *variable = text.c_str();  // ends at the first zero byte of the input
  check_decoder(variable, true);
  check_decoder(variable, false);
  // Every value start inside the text, as the parser meets them after '='.
  int starts = 0;
  for (const char *equals = strchr(variable, '='); equals && starts < 32;
       equals = strchr(equals + 1, '='), ++starts)
    check_decoder(equals + 1, false);
  check_variable(variable);
  return 0;
}
