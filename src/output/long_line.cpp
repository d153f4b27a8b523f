// The long listing line: the fixed-format text before the name, the time
// stamp, then the name, link target and indicator.
#include "src/output/long_line.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/time.h>

#include <cctype>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "lib/diagnose.h"
#include "lib/human.h"
#include "lib/id_names.h"
#include "lib/mode_string.h"
#include "src/driver/settings.h"
#include "src/output/colors.h"
#include "src/output/name_print.h"
#include "src/output/posmark.h"

clock_reading known_now = {INT64_MIN, -1};

namespace {

// Half of a 365.2425-day year: stamps at most this old are recent.
constexpr int64_t recent_span_seconds = 15778476;

constexpr size_t line_buffer_start = 276;
constexpr size_t stamp_buffer_start = 100;

// Columns of a formatted stamp for the fallback; -1 until computed.
int stamp_width_cache = -1;

// A byte buffer that starts in caller-provided storage and moves to the heap
// when it has to grow.
struct growing_buffer {
  char *bytes;
  size_t size;
  size_t used;
  bool on_heap;
};

growing_buffer make_buffer(char *storage, size_t size) { return {storage, size, 0, false}; }

void release_buffer(growing_buffer *buffer) {
  if (buffer->on_heap) free(buffer->bytes);
}

// Doubles the buffer until at least room bytes are free after the text.
void ensure_room(growing_buffer *buffer, size_t room) {
  if (buffer->size - buffer->used >= room) return;
  size_t size = buffer->size;
  while (size - buffer->used < room) size *= 2;
  char *bytes = static_cast<char *>(heap_alloc(size));
  memcpy(bytes, buffer->bytes, buffer->used);
  release_buffer(buffer);
  *buffer = {bytes, size, buffer->used, true};
}

// Appends printf-formatted text, growing the buffer as needed.
[[gnu::format(printf, 2, 3)]] void append_format(growing_buffer *buffer, const char *format, ...) {
  for (;;) {
    va_list arguments;
    va_start(arguments, format);
    const size_t room = buffer->size - buffer->used;
    const int length = vsnprintf(buffer->bytes + buffer->used, room, format, arguments);
    va_end(arguments);
    if (length < 0) return;
    if (static_cast<size_t>(length) < room) {
      buffer->used += static_cast<size_t>(length);
      return;
    }
    ensure_room(buffer, static_cast<size_t>(length) + 1);
  }
}

// Appends the stamp formatted by strftime, keeping one free byte after it.
// A result of 0 is an empty stamp only when the first byte became NUL;
// otherwise the room was too small and the buffer doubles.
void append_stamp(growing_buffer *buffer, const char *format, const struct tm *broken) {
  for (;;) {
    ensure_room(buffer, 2);
    char *room = buffer->bytes + buffer->used;
    room[0] = 1;
    const size_t length = strftime(room, buffer->size - buffer->used - 1, format, broken);
    if (length > 0 || room[0] == '\0') {
      buffer->used += length;
      return;
    }
    ensure_room(buffer, 2 * buffer->size - buffer->used);
  }
}

// The stamp the settings choose: modification, status change or access.
int64_t chosen_stamp(const struct stat &status) {
  switch (listing_settings.time_used) {
    case time_changed: return status.st_ctime;
    case time_accessed: return status.st_atime;
    case time_modified: break;
  }
  return status.st_mtime;
}

// Recent: no more than half a year old and not later than known_now.
bool stamp_is_recent(int64_t stamp) {
  if (known_now.seconds < stamp || (known_now.seconds == stamp && known_now.nanoseconds < 0))
    read_clock();
  const int64_t now = known_now.seconds;
  const int64_t oldest_recent =
      now < INT64_MIN + recent_span_seconds ? INT64_MIN : now - recent_span_seconds;
  const bool not_future = stamp < now || (stamp == now && known_now.nanoseconds >= 0);
  return stamp >= oldest_recent && not_future;
}

// A stamp localtime cannot convert: its seconds, right-aligned in the width
// of a formatted stamp, with the '-' of a negative stamp before the digits.
void append_stamp_seconds(growing_buffer *buffer, int64_t stamp) {
  const int width = stamp_fallback_width();
  char digits[amount_buffer_size];
  if (stamp >= 0) {
    append_format(buffer, "%*s ", width,
                  format_amount(static_cast<uint64_t>(stamp), digits, 1, 1));
    return;
  }
  const uint64_t magnitude = 0 - static_cast<uint64_t>(stamp);
  const char *text = format_amount(magnitude, digits, 1, 1);
  const int sign_width = width - static_cast<int>(strlen(text));
  append_format(buffer, "%*s%s ", sign_width < 0 ? 0 : sign_width, "-", text);
}

void append_time_stamp(growing_buffer *buffer, int64_t stamp) {
  const time_t seconds = static_cast<time_t>(stamp);
  struct tm broken;
  if (!localtime_r(&seconds, &broken)) {
    append_stamp_seconds(buffer, stamp);
    return;
  }
  const char *format = listing_settings.time_formats[stamp_is_recent(stamp) ? 1 : 0];
  append_stamp(buffer, format, &broken);
  append_format(buffer, " ");
}

// Owner or group: the name cut at 8 bytes, or the number.
void append_id(growing_buffer *buffer, uintmax_t id, const char *name) {
  if (name) {
    append_format(buffer, "%-8.8s ", name);
    return;
  }
  append_format(buffer, "%-8ju ", id);
}

bool counts_blocks(mode_t mode) { return S_ISREG(mode) || S_ISDIR(mode); }

// Everything before the name, each field with its trailing blank.
void build_fields(growing_buffer *buffer, const file_entry &entry) {
  const struct stat &status = entry.status;
  char amount[amount_buffer_size];
  if (listing_settings.show_inode)
    append_format(buffer, "%*s ", 7, format_amount(status.st_ino, amount, 1, 1));
  if (listing_settings.show_blocks) {
    const uint64_t blocks =
        counts_blocks(status.st_mode) ? static_cast<uint64_t>(status.st_blocks) : 0;
    append_format(buffer, "%*s ", block_column_width,
                  format_amount_rounded(blocks, amount, 512, listing_settings.block_unit, upward));
  }
  // The mode string carries a blank of its own, so two blanks precede the
  // link count.
  char mode_text[12];
  render_mode(status.st_mode, mode_text);
  mode_text[10] = ' ';
  mode_text[11] = '\0';
  append_format(buffer, "%s %3ju ", mode_text, static_cast<uintmax_t>(status.st_nlink));

  const bool numeric = listing_settings.numeric_ids;
  append_id(buffer, status.st_uid, numeric ? nullptr : user_name_of(status.st_uid));
  if (!listing_settings.omit_group)
    append_id(buffer, status.st_gid, numeric ? nullptr : group_name_of(status.st_gid));

  if (S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode)) {
    append_format(buffer, "%3u, %3u ", major(status.st_rdev), minor(status.st_rdev));
  } else {
    const int32_t unit = listing_settings.block_unit > 0 ? 1 : listing_settings.block_unit;
    append_format(buffer, "%8s ",
                  format_amount(static_cast<uint64_t>(status.st_size), amount, 1, unit));
  }
  append_time_stamp(buffer, chosen_stamp(status));
}

void write_counted(const char *bytes, size_t length) {
  fwrite(bytes, 1, length, stdout);
  output_position += static_cast<int64_t>(length);
}

}  // namespace

void read_clock() {
  timeval now;
  if (gettimeofday(&now, nullptr) == 0) {
    known_now = {static_cast<int64_t>(now.tv_sec), static_cast<long>(now.tv_usec) * 1000 + 999};
    return;
  }
  known_now = {static_cast<int64_t>(time(nullptr)), 999999999};
}

int text_columns(const char *text, size_t length) {
  for (size_t i = 0; i < length; ++i)
    if (!isprint(static_cast<unsigned char>(text[i]))) return -1;
  return static_cast<int>(length);
}

int stamp_fallback_width() {
  if (stamp_width_cache >= 0) return stamp_width_cache;
  const time_t epoch = 0;
  struct tm broken;
  int width = 0;
  if (localtime_r(&epoch, &broken)) {
    char storage[stamp_buffer_start];
    growing_buffer buffer = make_buffer(storage, sizeof storage);
    append_stamp(&buffer, listing_settings.time_formats[0], &broken);
    width = text_columns(buffer.bytes, buffer.used);
    release_buffer(&buffer);
  }
  stamp_width_cache = width < 0 ? 0 : width;
  return stamp_width_cache;
}

void print_long_line(const file_entry *entry) {
  if (positions_active()) write_counted("  ", 2);

  char storage[line_buffer_start];
  growing_buffer buffer = make_buffer(storage, sizeof storage);
  build_fields(&buffer, *entry);
  write_counted(buffer.bytes, buffer.used);
  release_buffer(&buffer);

  const mode_t own_mode = entry->status.st_mode;
  const bool as_target = color_link_as_target && entry->link_ok;
  print_name(entry->name, as_target ? entry->link_mode : own_mode, entry->link_ok ? 1 : 0,
             &name_positions);

  const bool indicators = listing_settings.indicator_style != indicator_none;
  if (entry->kind != kind_symlink) {
    if (indicators) print_indicator(own_mode);
    return;
  }
  if (!entry->link_name) return;
  write_counted(" -> ", 4);
  print_name(entry->link_name, entry->link_mode, entry->link_ok ? 0 : -1, nullptr);
  if (indicators) print_indicator(entry->link_mode);
}
