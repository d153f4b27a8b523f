// Name printing: quoting into a stack buffer (a heap buffer only for long
// results), '?' replacement, the choice of color slot or suffix rule, and the
// indicator and number columns of the short formats.
#include "src/output/name_print.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>

#include "lib/diagnose.h"
#include "lib/human.h"
#include "lib/printable.h"
#include "src/driver/settings.h"

namespace {

// Quoted names shorter than this need no allocation.
constexpr size_t name_buffer_size = 1024;

constexpr mode_t execute_bits = S_IXUSR | S_IXGRP | S_IXOTH;

// Written for a link that is to take its target's color when no target
// color is known: the word "target" is no color, so normal text.
constexpr char no_bytes[] = "";
constexpr color_value unknown_target_color = {0, no_bytes};

// The slot a name takes by its file type alone.
color_slot slot_of_type(mode_t mode, int link_state) {
  switch (mode & S_IFMT) {
    case S_IFDIR: return slot_di;
    case S_IFLNK:
      return link_state == 0 && color_table[slot_or].bytes ? slot_or : slot_ln;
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

// The value written between lc and rc for text.
const color_value *chosen_color(const char *text, mode_t mode, int link_state) {
  if (link_state == -1 && color_table[slot_mi].bytes) return &color_table[slot_mi];
  color_slot slot = slot_of_type(mode, link_state);
  if (slot == slot_ln && color_link_as_target) return &unknown_target_color;
  if (slot == slot_fi && (mode & execute_bits)) slot = slot_ex;
  if (slot == slot_fi) {
    if (const color_value *rule = suffix_rule_of(text)) return rule;
  }
  return &color_table[slot];
}

bool counts_blocks(mode_t mode) { return S_ISREG(mode) || S_ISDIR(mode); }

}  // namespace

size_t write_quoted_name(FILE *stream, const char *text, const quoting_settings *settings,
                         size_t *columns) {
  // Literal quoting leaves the text as it is, so it needs no copy.
  if (quoting_get_style(settings) == quote_literal && !(stream && listing_settings.hide_control)) {
    const size_t length = strlen(text);
    if (stream) fwrite(text, 1, length, stream);
    if (columns) *columns = multibyte_locale() ? display_columns(text, length) : length;
    return length;
  }
  char storage[name_buffer_size];
  char *quoted = storage;
  const size_t length = quote_into(storage, sizeof storage, text, until_nul, settings);
  // The text itself is needed only to write it or to measure multibyte widths.
  const bool needs_text = stream || (columns && multibyte_locale());
  if (length >= sizeof storage && needs_text) {
    quoted = static_cast<char *>(heap_alloc(length + 1));
    quote_into(quoted, length + 1, text, until_nul, settings);
  }
  if (stream) {
    if (listing_settings.hide_control) hide_unprintable(quoted, length);
    fwrite(quoted, 1, length, stream);
  }
  if (columns) *columns = needs_text ? display_columns(quoted, length) : length;
  if (quoted != storage) free(quoted);
  return length;
}

void print_name(const char *text, mode_t mode, int link_state, position_list *positions) {
  const bool colored = listing_settings.use_color;
  const bool recorded = positions && positions_active();
  if (colored) print_color_start(text, mode, link_state);
  if (recorded) record_position(positions);
  const size_t length = write_quoted_name(stdout, text, listing_settings.name_quoting);
  output_position += static_cast<int64_t>(length);
  if (recorded) record_position(positions);
  if (colored) print_color_end();
}

void write_color_value(const color_value &value) {
  if (!value.bytes || value.length <= 0) return;
  fwrite(value.bytes, 1, static_cast<size_t>(value.length), stdout);
}

void print_color_start(const char *text, mode_t mode, int link_state) {
  write_color_value(color_table[slot_lc]);
  write_color_value(*chosen_color(text, mode, link_state));
  write_color_value(color_table[slot_rc]);
}

void print_color_end() {
  if (color_table[slot_ec].bytes) {
    write_color_value(color_table[slot_ec]);
    return;
  }
  write_color_value(color_table[slot_lc]);
  write_color_value(color_table[slot_no]);
  write_color_value(color_table[slot_rc]);
}

void print_color_finish() {
  write_color_value(color_table[slot_lc]);
  write_color_value(color_table[slot_rc]);
}

char indicator_of(mode_t mode) {
  switch (mode & S_IFMT) {
    case S_IFREG:
      return listing_settings.indicator_style == indicator_classify && (mode & execute_bits)
                 ? '*'
                 : '\0';
    case S_IFDIR: return '/';
    case S_IFLNK: return '@';
    case S_IFIFO: return '|';
    case S_IFSOCK: return '=';
    default: return '\0';
  }
}

void print_indicator(mode_t mode) {
  const char indicator = indicator_of(mode);
  if (!indicator) return;
  putchar(indicator);
  output_position += 1;
}

void print_entry(const file_entry *entry) {
  const listing_settings_record &s = listing_settings;
  const file_status &status = entry->status;
  char amount[amount_buffer_size];
  if (s.show_inode)
    printf("%*s ", 7, format_amount(static_cast<uint64_t>(status.st_ino), amount, 1, 1));
  if (s.show_blocks) {
    const uint64_t blocks =
        counts_blocks(status.st_mode) ? static_cast<uint64_t>(status.st_blocks) : 0;
    printf("%*s ", block_column_width,
           format_amount_rounded(blocks, amount, 512, s.block_unit, upward));
  }
  const bool as_target = color_link_as_target && entry->link_ok;
  print_name(entry->name, as_target ? entry->link_mode : status.st_mode, entry->link_ok ? 1 : 0,
             nullptr);
  if (s.indicator_style != indicator_none) print_indicator(status.st_mode);
}
