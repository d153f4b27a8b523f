// The long listing line: the fixed-format text before the name, the time
// stamp, then the name, link target and indicator.
#include "src/output/long_line.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/time.h>

#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "lib/diagnose.h"
#include "lib/human.h"
#include "lib/id_names.h"
#include "lib/mode_string.h"
#include "src/base/settings.h"
#include "src/output/colors.h"
#include "src/output/counted_output.h"
#include "src/output/name_print.h"
#include "src/output/posmark.h"

clock_reading known_now = {INT64_MIN, -1};

// On a thread of the pool formatting lines ahead, how its stamps are
// judged; null on the printing thread, which judges them by known_now.
constinit thread_local stamp_judgements *line_judgements = nullptr;

namespace {

constexpr long nanoseconds_per_microsecond = 1000;
constexpr long nanoseconds_per_second = 1000000000;

// A mean Gregorian year of 365.2425 days, in seconds.
constexpr int64_t seconds_per_mean_year = 3652425LL * 86400 / 10000;
// Half of it: stamps at most this old are recent.
constexpr int64_t recent_span_seconds = seconds_per_mean_year / 2;
static_assert(recent_span_seconds == 15778476);

// The fixed-width fields, each followed by one blank. A wider value is
// printed whole.
constexpr size_t mode_text_length = 10;    // then two blanks before the link count
constexpr size_t link_count_width = 3;
constexpr size_t owner_column_width = 8;   // names are also cut at 8 bytes
constexpr size_t size_column_width = 8;
constexpr size_t device_number_width = 3;  // major and minor, with ", " between

// The most decimal digits of any 64-bit value.
constexpr size_t longest_decimal = 20;

// The bytes before the time stamp at their widest, blanks included: index
// number, block count, mode with its two blanks, link count, owner and group
// (numbers at their longest), and the device numbers, wider than any size.
constexpr size_t widest_fields =
    (longest_decimal + 1) * 5 + mode_text_length + 2 + 2 * longest_decimal + 2 + 1;
// Room for a formatted time stamp before a buffer has to grow: every format
// of the built-in catalogs takes well under this; a longer one grows it.
constexpr size_t stamp_room = 128;
// The line buffer's first size: the widest fields, a stamp and its blank,
// and the spare byte the buffer keeps, without allocating.
constexpr size_t line_buffer_start = widest_fields + stamp_room + 2;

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
// On a thread of the pool the memory comes from plain malloc, and when there
// is none the line is left to the printing thread (false).
bool grow_buffer(growing_buffer *buffer, size_t room) {
  size_t size = buffer->size;
  while (size - buffer->used < room) size *= 2;
  char *bytes = nullptr;
  if (formatting_part) {
    bytes = static_cast<char *>(malloc(size));
    if (!bytes) {
      redo_part();
      return false;
    }
  } else {
    bytes = static_cast<char *>(heap_alloc(size));
  }
  memcpy(bytes, buffer->bytes, buffer->used);
  release_buffer(buffer);
  *buffer = {bytes, size, buffer->used, true};
  return true;
}

// Makes sure that at least room bytes are free after the text; false only
// on a thread of the pool that found no memory (see grow_buffer).
inline bool ensure_room(growing_buffer *buffer, size_t room) {
  return buffer->size - buffer->used >= room || grow_buffer(buffer, room);
}

// Appends length bytes of text.
void append_bytes(growing_buffer *buffer, const char *text, size_t length) {
  if (!ensure_room(buffer, length + 1)) return;
  memcpy(buffer->bytes + buffer->used, text, length);
  buffer->used += length;
}

void append_byte(growing_buffer *buffer, char byte) {
  if (!ensure_room(buffer, 2)) return;
  buffer->bytes[buffer->used++] = byte;
}

void append_blanks(growing_buffer *buffer, size_t count) {
  if (!ensure_room(buffer, count + 1)) return;
  memset(buffer->bytes + buffer->used, ' ', count);
  buffer->used += count;
}

// Appends text right-aligned in width columns (in full when longer), then a blank.
void append_right(growing_buffer *buffer, const char *text, size_t length, size_t width) {
  if (length < width) append_blanks(buffer, width - length);
  append_bytes(buffer, text, length);
  append_byte(buffer, ' ');
}

// Appends text left-aligned in width columns (in full when longer), then a blank.
void append_left(growing_buffer *buffer, const char *text, size_t length, size_t width) {
  append_bytes(buffer, text, length);
  if (length < width) append_blanks(buffer, width - length);
  append_byte(buffer, ' ');
}

// Room for the decimal digits of any 64-bit value.
constexpr size_t digits_buffer_size = longest_decimal + 4;

// The decimal digits of a value, kept in a buffer of their own.
struct decimal_text {
  char digits[digits_buffer_size];
  const char *first;
  size_t length;

  explicit decimal_text(uintmax_t value) {
    char *const end = digits + sizeof digits;
    char *start = end;
    do {
      *--start = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0);
    first = start;
    length = static_cast<size_t>(end - start);
  }
};

// Appends value in decimal, right-aligned in width columns, then a blank:
// the digits are written in place, from the last.
void append_number_right(growing_buffer *buffer, uintmax_t value, size_t width) {
  size_t digits = 1;
  for (uintmax_t rest = value; rest >= 10; rest /= 10) ++digits;
  const size_t field = digits < width ? width : digits;
  if (!ensure_room(buffer, field + 2)) return;
  char *const start = buffer->bytes + buffer->used;
  char *at = start + field;
  *at = ' ';
  do {
    *--at = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (at > start) *--at = ' ';
  buffer->used += field + 1;
}

// Appends a zero-terminated text right-aligned in width columns, then a blank.
void append_text_right(growing_buffer *buffer, const char *text, size_t width) {
  append_right(buffer, text, strlen(text), width);
}

// Appends the stamp formatted by strftime, keeping one free byte after it.
// A result of 0 is an empty stamp only when the first byte became NUL;
// otherwise the room was too small and the buffer doubles.
void append_stamp(growing_buffer *buffer, const char *format, const struct tm *broken) {
  for (;;) {
    if (!ensure_room(buffer, 2)) return;
    char *room = buffer->bytes + buffer->used;
    room[0] = 1;
    const size_t length = strftime(room, buffer->size - buffer->used - 1, format, broken);
    if (length > 0 || room[0] == '\0') {
      buffer->used += length;
      return;
    }
    if (!ensure_room(buffer, 2 * buffer->size - buffer->used)) return;
  }
}

// Whether reading is earlier than stamp (whose sub-second part is 0); the
// clock not yet read is earlier than any stamp.
inline bool reading_before(const clock_reading &reading, int64_t stamp) {
  return reading.seconds < stamp || (reading.seconds == stamp && reading.nanoseconds < 0);
}

// The oldest stamp that reading finds recent.
inline int64_t oldest_recent_by(const clock_reading &reading) {
  const int64_t now = reading.seconds;
  return now < INT64_MIN + recent_span_seconds ? INT64_MIN : now - recent_span_seconds;
}

// Judges a stamp on a thread of the pool by the reading it was given and
// notes the judgement. A stamp later than the reading is left, with its
// part, to the printing thread, which reads the clock there.
bool judge_on_pool(int64_t stamp, stamp_judgements *judged) {
  if (reading_before(judged->reading, stamp)) {
    redo_part();
    return false;
  }
  const bool any = judged->any_recent || judged->any_old;
  if (!any || stamp > judged->latest) judged->latest = stamp;
  if (stamp >= oldest_recent_by(judged->reading)) {
    if (!judged->any_recent || stamp < judged->oldest_recent) judged->oldest_recent = stamp;
    judged->any_recent = true;
    return true;
  }
  if (!judged->any_old || stamp > judged->newest_old) judged->newest_old = stamp;
  judged->any_old = true;
  return false;
}

// Recent: no more than half a year old and not later than the clock
// reading, which is read again first when the stamp is later than it.
bool stamp_is_recent(int64_t stamp) {
  if (line_judgements) return judge_on_pool(stamp, line_judgements);
  if (reading_before(known_now, stamp)) read_clock();
  return stamp >= oldest_recent_by(known_now) && !reading_before(known_now, stamp);
}

// A stamp localtime cannot convert: its seconds, right-aligned in the width
// of a formatted stamp, with the '-' of a negative stamp before the digits.
void append_stamp_seconds(growing_buffer *buffer, int64_t stamp) {
  // The width is worked out once, on the printing thread.
  if (formatting_part && stamp_width_cache < 0) {
    redo_part();
    return;
  }
  const size_t width = static_cast<size_t>(stamp_fallback_width());
  if (stamp >= 0) {
    append_number_right(buffer, static_cast<uint64_t>(stamp), width);
    return;
  }
  const decimal_text text(0 - static_cast<uint64_t>(stamp));
  if (text.length + 1 < width) append_blanks(buffer, width - text.length - 1);
  append_byte(buffer, '-');
  append_bytes(buffer, text.first, text.length);
  append_byte(buffer, ' ');
}

// Longest format and stamp text a memo keeps; longer ones are formatted
// every time.
constexpr size_t memo_text_size = 64;

// Stamps formatted lately, so that files made in the same second (often
// many, and interleaved with few others) skip the conversion: each holds its
// seconds, their broken-down time, the format used and the text it gave. A
// stamp can only be in the slot its seconds select. Each thread that
// formats lines has its own.
struct stamp_memo {
  bool valid;
  time_t seconds;
  struct tm broken;
  char format[memo_text_size];
  char text[memo_text_size];
  size_t length;
};

constexpr size_t stamp_memo_slots = 16;
thread_local stamp_memo stamp_memos[stamp_memo_slots] = {};

stamp_memo &memo_slot(time_t seconds) {
  return stamp_memos[static_cast<uint64_t>(seconds) % stamp_memo_slots];
}

// Formats broken with format into buffer and remembers the result in memo,
// when it fits there.
void append_new_stamp(growing_buffer *buffer, const char *format, time_t seconds,
                      const struct tm &broken, stamp_memo &memo) {
  const size_t start = buffer->used;
  append_stamp(buffer, format, &broken);
  const size_t length = buffer->used - start;
  const size_t format_length = strlen(format);
  memo.valid = length < memo_text_size && format_length < memo_text_size;
  if (!memo.valid) return;
  memcpy(memo.text, buffer->bytes + start, length);
  memo.length = length;
  memcpy(memo.format, format, format_length + 1);
  memo.seconds = seconds;
  memo.broken = broken;
}

void append_time_stamp(growing_buffer *buffer, int64_t stamp) {
  const time_t seconds = static_cast<time_t>(stamp);
  stamp_memo &memo = memo_slot(seconds);
  if (memo.valid && memo.seconds == seconds) {
    // The conversion succeeded for these seconds before and would again.
    const char *format = listing_settings.time_formats[stamp_is_recent(stamp) ? 1 : 0];
    if (strcmp(format, memo.format) == 0)
      append_bytes(buffer, memo.text, memo.length);
    else
      append_new_stamp(buffer, format, seconds, memo.broken, memo);
    append_byte(buffer, ' ');
    return;
  }
  struct tm broken;
  if (!localtime_r(&seconds, &broken)) {
    append_stamp_seconds(buffer, stamp);
    return;
  }
  const char *format = listing_settings.time_formats[stamp_is_recent(stamp) ? 1 : 0];
  append_new_stamp(buffer, format, seconds, broken, memo);
  append_byte(buffer, ' ');
}

// The owner or group column last written, with the name (or, when that is
// null, the number) it was made from: the files of a directory mostly share
// their owner and group, and the looked-up names are kept for the whole run,
// so the same name means the same text.
struct id_column {
  bool valid;
  const char *name;
  uintmax_t id;
  size_t length;
  char text[longest_decimal + 2];
};

thread_local id_column owner_memo = {};
thread_local id_column group_memo = {};

// Owner or group: the name cut at 8 bytes, or the number, left-aligned in 8
// columns, then a blank.
void append_id(growing_buffer *buffer, uintmax_t id, const char *name, id_column *memo) {
  if (!memo->valid || memo->name != name || (!name && memo->id != id)) {
    growing_buffer column = make_buffer(memo->text, sizeof memo->text);
    if (name) {
      append_left(&column, name, strnlen(name, owner_column_width), owner_column_width);
    } else {
      const decimal_text text(id);
      append_left(&column, text.first, text.length, owner_column_width);
    }
    memo->valid = true;
    memo->name = name;
    memo->id = id;
    memo->length = column.used;
  }
  append_bytes(buffer, memo->text, memo->length);
}

// The owner's name as user_name_of gives it. A thread of the pool only
// reads the names already looked up: a line with another owner is left to
// the printing thread, which looks names up.
const char *owner_name(uid_t uid) {
  if (!formatting_part) return user_name_of(uid);
  const char *name = nullptr;
  if (!known_user_name(uid, &name)) redo_part();
  return name;
}

// The group's name, as owner_name does for the owner.
const char *group_name(gid_t gid) {
  if (!formatting_part) return group_name_of(gid);
  const char *name = nullptr;
  if (!known_group_name(gid, &name)) redo_part();
  return name;
}

// Everything before the name, each field with its trailing blank.
void build_fields(growing_buffer *buffer, const file_entry &entry) {
  const file_status &status = entry.details->status;
  if (listing_settings.show_inode)
    append_number_right(buffer, inode_of(entry.details), inode_column_width);
  if (listing_settings.show_blocks) {
    char amount[amount_buffer_size];
    append_text_right(buffer, format_block_count(counted_blocks_of(entry.details), amount),
                      static_cast<size_t>(block_column_width));
  }
  // The mode string is followed by a blank of its own, so two blanks precede
  // the link count.
  // The files of a directory mostly share their mode: the last text is kept.
  static thread_local mode_t rendered_mode = 0;
  static thread_local char mode_text[mode_text_length + 2] = {};
  if (status.st_mode != rendered_mode || mode_text[0] == '\0') {
    render_mode(status.st_mode, mode_text);
    mode_text[mode_text_length] = ' ';
    mode_text[mode_text_length + 1] = ' ';
    rendered_mode = status.st_mode;
  }
  append_bytes(buffer, mode_text, sizeof mode_text);
  append_number_right(buffer, static_cast<uintmax_t>(nlink_of(entry.details)), link_count_width);

  const bool numeric = listing_settings.numeric_ids;
  const uid_t uid = uid_of(entry.details);
  append_id(buffer, uid, numeric ? nullptr : owner_name(uid), &owner_memo);
  if (!listing_settings.omit_group) {
    const gid_t gid = gid_of(entry.details);
    append_id(buffer, gid, numeric ? nullptr : group_name(gid), &group_memo);
  }

  if (S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode)) {
    const decimal_text major_text(major(device_of(entry.details)));
    if (major_text.length < device_number_width)
      append_blanks(buffer, device_number_width - major_text.length);
    append_bytes(buffer, major_text.first, major_text.length);
    append_bytes(buffer, ", ", 2);
    append_number_right(buffer, minor(device_of(entry.details)), device_number_width);
  } else if (listing_settings.block_unit >= 0) {
    append_number_right(buffer, static_cast<uint64_t>(size_of(entry.details)), size_column_width);
  } else {
    char amount[amount_buffer_size];
    append_text_right(buffer,
                      format_amount(static_cast<uint64_t>(size_of(entry.details)), amount, 1,
                                    listing_settings.block_unit),
                      size_column_width);
  }
  append_time_stamp(buffer, status.stamp);
}

}  // namespace

void read_clock() {
  timeval now;
  if (gettimeofday(&now, nullptr) == 0) {
    known_now = {static_cast<int64_t>(now.tv_sec),
                 static_cast<long>(now.tv_usec) * nanoseconds_per_microsecond +
                     (nanoseconds_per_microsecond - 1)};
    return;
  }
  known_now = {static_cast<int64_t>(time(nullptr)), nanoseconds_per_second - 1};
}

void judge_stamps_by(stamp_judgements *judgements) {
  if (judgements) {
    judgements->any_recent = false;
    judgements->any_old = false;
  }
  line_judgements = judgements;
}

bool judged_alike(const stamp_judgements &judgements, const clock_reading &reading) {
  if (!judgements.any_recent && !judgements.any_old) return true;
  if (reading_before(reading, judgements.latest)) return false;
  // None is later than reading, so each is recent by it when it is old
  // enough; a stamp judged old must stay older than that.
  const int64_t oldest_recent = oldest_recent_by(reading);
  if (judgements.any_recent && judgements.oldest_recent < oldest_recent) return false;
  return !judgements.any_old || judgements.newest_old < oldest_recent;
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
    char storage[stamp_room];
    growing_buffer buffer = make_buffer(storage, sizeof storage);
    append_stamp(&buffer, listing_settings.time_formats[0], &broken);
    width = text_columns(buffer.bytes, buffer.used);
    release_buffer(&buffer);
  }
  stamp_width_cache = width < 0 ? 0 : width;
  return stamp_width_cache;
}

void print_long_line(const file_entry *entry) {
  if (positions_active()) write_counted(posmark_indent, posmark_indent_length);

  char storage[line_buffer_start];
  growing_buffer buffer = make_buffer(storage, sizeof storage);
  build_fields(&buffer, *entry);
  write_counted(buffer.bytes, buffer.used);
  release_buffer(&buffer);

  const mode_t own_mode = entry->details->status.st_mode;
  const bool link_ok = link_ok_of(entry->details);
  const bool as_target = color_link_as_target && link_ok;
  print_name(entry->name, as_target ? link_mode_of(entry->details) : own_mode,
             link_ok ? link_to_existing : link_none, &name_positions, entry->name_length);

  const bool indicators = listing_settings.indicator_style != indicator_none;
  if (entry->kind != kind_symlink) {
    if (indicators) print_indicator(own_mode);
    return;
  }
  const file_link *link = link_of(entry->details);
  if (!link) return;
  write_counted(" -> ", 4);
  print_name(link->name, link->mode, link->ok ? link_none : link_target_missing, nullptr);
  if (indicators) print_indicator(link->mode);
}
