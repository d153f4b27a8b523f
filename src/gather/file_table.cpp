// The file table of one listing and adding one file to it, reading only as
// much about the file as the settings need.
#include "src/gather/file_table.h"

#include <fcntl.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "lib/diagnose.h"
#include "lib/text_pool.h"
#include "src/base/run_state.h"
#include "src/base/settings.h"
#include "src/gather/disk.h"
#include "src/gather/thread_pool.h"

file_table_record file_table = {nullptr, 0, 0};
first_byte_tally_record first_byte_tally = {};

namespace {

constexpr uint32_t units_of(size_t bytes) { return static_cast<uint32_t>((bytes + 7) / 8); }

// The first block of the details pool is always there, so that the empty
// record (number 0) can be read before anything is added; the units of the
// empty record are never handed out.
alignas(16) char first_details_block[size_t{8} * details_block_units];
char *first_details_blocks[1] = {first_details_block};
constexpr uint32_t empty_record_units = units_of(sizeof(file_details));

}  // namespace

details_pool_record details_pool = {first_details_blocks, 1, 1, 0, empty_record_units};
file_owners_record file_owners = {};

namespace {

// Reused buffer for the paths examined; grows to the longest path seen.
char *path_buffer = nullptr;
size_t path_buffer_size = 0;

const char *entry_path(const char *name, const char *directory) {
  if (name[0] == '/' || directory[0] == '\0') return name;
  const size_t needed = join_entry_path(nullptr, 0, directory, name) + 1;
  if (needed > path_buffer_size) {
    path_buffer_size = needed * 2;
    path_buffer = static_cast<char *>(heap_realloc(path_buffer, path_buffer_size));
  }
  join_entry_path(path_buffer, path_buffer_size, directory, name);
  return path_buffer;
}

// The directory whose entries are being added and its open descriptor, set
// by the directory listing while it reads the directory; fd -1 when none.
struct held_directory {
  const char *path;
  int fd;
};

held_directory listed_directory = {nullptr, -1};

// Where the status of the entry name found in directory, whose joined path
// is path, is read: relative to the directory's descriptor while it is being
// listed, which spares walking the directory's path again for every entry;
// otherwise by the path. A path at the system's length limit is refused
// when given whole, so such a path is still given whole.
file_location locate(const char *path, const char *name, const char *directory) {
  if (path != name && directory == listed_directory.path && listed_directory.fd >= 0 &&
      strlen(path) + 1 < PATH_MAX)
    return {listed_directory.fd, name, path};
  return {AT_FDCWD, path, path};
}

// The names of directory entries, kept from one listing to the next.
text_pool entry_names;

void empty_details_pool() {
  details_pool.current = 0;
  details_pool.used = empty_record_units;
}

// The record numbered number, to be filled.
file_details *writable_details(details_ref ref) {
  return const_cast<file_details *>(details_at(ref.number));
}

file_more *writable_more(file_details *details) {
  return &reinterpret_cast<file_details_with_more *>(details)->more;
}

// Room for a new record of units units in the details pool, for the caller
// to fill whole: the next block when the current one is full. Memory exhausted when the number
// could not tell the record.
details_ref new_details_record(uint32_t units) {
  details_pool_record &pool = details_pool;
  if (pool.used + units > details_block_units) {
    ++pool.current;
    pool.used = 0;
    if (pool.current >> (32 - details_block_shift)) out_of_memory();
    if (pool.current == pool.count) {
      if (pool.count == pool.capacity) {
        const size_t capacity = pool.capacity * 2;
        auto *blocks = static_cast<char **>(heap_alloc(capacity * sizeof(char *)));
        memcpy(blocks, pool.blocks, pool.count * sizeof(char *));
        if (pool.blocks != first_details_blocks) free(pool.blocks);
        pool.blocks = blocks;
        pool.capacity = capacity;
      }
      pool.blocks[pool.count++] =
          static_cast<char *>(heap_alloc(size_t{8} * details_block_units));
    }
  }
  const auto number = static_cast<uint32_t>(pool.current << details_block_shift | pool.used);
  pool.used += units;
  return {number};
}

// The place of the owner uid and group gid in file_owners, added there when
// there is room; wide_owner when there is none.
unsigned owner_place(uid_t uid, gid_t gid) {
  file_owners_record &owners = file_owners;
  if (owners.last < owners.count && owners.uid[owners.last] == uid &&
      owners.gid[owners.last] == gid)
    return owners.last;
  // Open addressing: the table never holds more than half its slots.
  static_assert(owner_slot_count >= 2 * wide_owner);
  const uint32_t hash = (uid * 0x9e3779b1u) ^ (gid * 0x85ebca77u);
  unsigned slot = (hash ^ (hash >> 15)) & (owner_slot_count - 1);
  for (; owners.slots[slot] != 0; slot = (slot + 1) & (owner_slot_count - 1)) {
    const unsigned k = owners.slots[slot] - 1u;
    if (owners.uid[k] == uid && owners.gid[k] == gid) {
      owners.last = k;
      return k;
    }
  }
  if (owners.count == wide_owner) return wide_owner;
  const unsigned k = owners.count++;
  owners.uid[k] = uid;
  owners.gid[k] = gid;
  owners.slot_of[k] = static_cast<uint16_t>(slot);
  owners.slots[slot] = static_cast<uint16_t>(k + 1);
  owners.last = k;
  return k;
}

void empty_owners() {
  file_owners_record &owners = file_owners;
  for (unsigned k = 0; k < owners.count; ++k) owners.slots[owners.slot_of[k]] = 0;
  owners.count = 0;
}

// Whether a file of status, whose file_more is more, needs its file_more
// kept: keep_more, needs_more_status, a link text, or a size, link count or
// owner status does not hold.
bool more_needed(const file_status &status, const file_more &more, bool keep_more) {
  return keep_more || more.link || needs_more_status(status.st_mode) ||
         status.small_size == wide_size || status.small_nlink == wide_nlink ||
         status.owner == wide_owner;
}

// A new record in the pool holding status, its owner given a place in
// file_owners, and more where more_needed says, else its index number and
// blocks where they are shown.
details_ref keep_details(const file_status &status, const file_more &more, bool keep_more) {
  file_status kept = status;
  kept.owner = owner_place(more.st_uid, more.st_gid);
  if (!more_needed(kept, more, keep_more)) {
    if (!listing_settings.show_inode && !listing_settings.show_blocks) {
      const details_ref ref = new_details_record(units_of(sizeof(file_details)));
      writable_details(ref)->status = kept;
      return ref;
    }
    const details_ref ref = new_details_record(units_of(sizeof(file_details_with_index)));
    auto *record = reinterpret_cast<file_details_with_index *>(writable_details(ref));
    record->details.status = kept;
    record->details.status.has_index = 1;
    record->index = {more.st_ino, more.st_blocks};
    return ref;
  }
  const details_ref ref = new_details_record(units_of(sizeof(file_details_with_more)));
  file_details *details = writable_details(ref);
  details->status = kept;
  details->status.has_more = 1;
  *writable_more(details) = more;
  return ref;
}

}  // namespace

uint64_t counted_blocks(mode_t mode, blkcnt_t blocks) {
  const bool counted = S_ISREG(mode) || S_ISDIR(mode);
  return counted ? static_cast<uint64_t>(blocks) : 0;
}

bool needs_more_status(mode_t mode) {
  return S_ISDIR(mode) || S_ISCHR(mode) || S_ISBLK(mode);
}

details_ref new_file_details(const struct stat &from, file_link *link, bool keep_more) {
  file_status status;
  file_more more = {};
  keep_status(from, &status, &more);
  more.link = link;
  return keep_details(status, more, keep_more);
}

file_link *new_file_link(const char *text, mode_t mode, bool ok) {
  const size_t length = strlen(text);
  auto *link = static_cast<file_link *>(heap_alloc(sizeof(file_link) + length + 1));
  *link = {reinterpret_cast<char *>(link + 1), mode, ok};
  memcpy(link->name, text, length + 1);
  return link;
}

void release_link(const file_entry &entry) {
  if (const file_more *more = more_of(entry.details)) free(more->link);
}

void init_file_table(size_t capacity) {
  file_table.entries = static_cast<file_entry *>(heap_alloc(capacity * sizeof(file_entry)));
  file_table.count = 0;
  first_byte_tally = {};
  file_table.capacity = capacity;
}

void reset_file_table() {
  for (size_t i = 0; i < file_table.count; ++i) {
    const file_entry &entry = file_table.entries[i];
    if (!entry.name_pooled) free(entry.name);
    // Only links have a link text, and operands a replaced one: the details
    // of the other entries are not touched.
    if (entry.kind == kind_symlink || !entry.name_pooled) release_link(entry);
  }
  pool_empty(entry_names);
  empty_details_pool();
  empty_owners();
  file_table.count = 0;
  if (first_byte_tally.total != 0) first_byte_tally = {};
}

void keep_status(const struct stat &from, file_status *to, file_more *more) {
  more->st_ino = from.st_ino;
  const bool device_file = S_ISCHR(from.st_mode) || S_ISBLK(from.st_mode);
  more->device = device_file ? from.st_rdev : from.st_dev;
  more->st_blocks = from.st_blocks;
  more->st_size = from.st_size;
  more->st_nlink = from.st_nlink;
  *to = {};
  const bool size_fits = from.st_size >= 0 && static_cast<uint64_t>(from.st_size) < wide_size;
  to->small_size = size_fits ? static_cast<uint64_t>(from.st_size) : wide_size;
  to->small_nlink = from.st_nlink < wide_nlink ? from.st_nlink : wide_nlink;
  to->owner = wide_owner;
  more->st_uid = from.st_uid;
  more->st_gid = from.st_gid;
  switch (listing_settings.time_used) {
    case time_changed: to->stamp = from.st_ctim.tv_sec; break;
    case time_accessed: to->stamp = from.st_atim.tv_sec; break;
    case time_modified: to->stamp = from.st_mtim.tv_sec; break;
  }
  // The type and permission bits take sixteen bits on every system this
  // program is built for.
  static_assert((S_IFMT | 07777) <= 0xffff);
  to->st_mode = from.st_mode & 0xffff;
}

size_t join_entry_path(char *buffer, size_t size, const char *directory, const char *name) {
  const size_t directory_length = strcmp(directory, ".") == 0 ? 0 : strlen(directory);
  const bool slash = directory_length > 0 && directory[directory_length - 1] != '/';
  const size_t name_length = strlen(name);
  const size_t length = directory_length + (slash ? 1 : 0) + name_length;
  if (size == 0) return length;
  size_t at = 0;
  const auto put = [&](const char *bytes, size_t count) {
    const size_t fits = count < size - 1 - at ? count : size - 1 - at;
    memcpy(buffer + at, bytes, fits);
    at += fits;
  };
  put(directory, directory_length);
  if (slash) put("/", 1);
  put(name, name_length);
  buffer[at] = '\0';
  return length;
}

namespace {

// link_target_path on plain malloc: null also when memory ran out.
char *target_path_or_null(const char *path, const char *link_text) {
  const char *slash = strrchr(path, '/');
  if (link_text[0] == '/' || !slash) return strdup(link_text);
  const size_t dir_length = static_cast<size_t>(slash - path) + 1;
  const size_t text_length = strlen(link_text);
  auto *joined = static_cast<char *>(malloc(dir_length + text_length + 2));
  if (!joined) return nullptr;
  memcpy(joined, path, dir_length);
  memcpy(joined + dir_length, link_text, text_length + 1);
  return joined;
}

// Reads the whole target text of the link at where into a new *link, on
// plain malloc: the record with the text after it; told is the size the
// link's status tells. Returns 0, the error number of the failed read, or -1
// when memory ran out; *link stays null on failure.
int read_link_text(const file_location &where, off_t told, file_link **link) {
  // The status tells the text's length; a link that changed since may have
  // a longer one, so the buffer grows until the whole text fits. A length
  // the status cannot be trusted with starts small.
  constexpr off_t first_limit = 4096;
  size_t size = static_cast<size_t>(told > 0 && told < first_limit ? told : first_limit) + 1;
  auto *record = static_cast<file_link *>(malloc(sizeof(file_link) + size));
  if (!record) return -1;
  for (;;) {
    char *text = reinterpret_cast<char *>(record + 1);
    size_t length = 0;
    const int errnum = disk().read_link_at(where.dir_fd, where.name, text, size, &length);
    if (errnum != 0) {
      free(record);
      return errnum;
    }
    if (length < size) {
      text[length] = '\0';
      *record = {text, 0, false};
      *link = record;
      return 0;
    }
    size *= 2;
    auto *larger = static_cast<file_link *>(realloc(record, sizeof(file_link) + size));
    if (!larger) {
      free(record);
      return -1;
    }
    record = larger;
  }
}

}  // namespace

char *link_target_path(const char *path, const char *link_text) {
  if (!link_text) return nullptr;
  char *target = target_path_or_null(path, link_text);
  if (!target) out_of_memory();
  return target;
}

void read_link_name(const file_location &where, off_t told, file_more *more) {
  const int result = read_link_text(where, told, &more->link);
  if (result < 0) out_of_memory();
  if (result > 0) report_failure(where.path, result);
}

namespace {

// The kind of a file whose status says mode.
file_kind kind_of(mode_t mode, bool command_line) {
  if (S_ISLNK(mode)) return kind_symlink;
  if (!S_ISDIR(mode)) return kind_normal;
  return command_line && !listing_settings.dirs_as_files ? kind_arg_directory : kind_directory;
}

// Reads the text of the symbolic link entry found at where (name as given)
// and, when the settings need it, its target's status: link->ok and
// link->mode, or for an operand followed outside the long format the
// target's whole status. Returns the name the entry takes in place of its
// own (the target path of an operand that stands for a directory), or null.
// The details have their file_more.
char *examine_link(file_details *details, const file_location &where, const char *name,
                   bool command_line) {
  const listing_settings_record &s = listing_settings;
  file_more *more = writable_more(details);
  read_link_name(where, more->st_size, more);
  char *target = link_target_path(where.path, link_name_of(details));
  const bool examine = target && ((command_line && s.output_format != fmt_long) ||
                                  s.indicator_style != indicator_none || s.check_link_color);
  struct stat target_status;
  if (!examine || status_of_path(target, true, &target_status) != 0) {
    free(target);
    return nullptr;
  }
  file_link *link = more->link;
  link->ok = true;
  if (!(command_line && s.output_format != fmt_long && S_ISDIR(target_status.st_mode))) {
    link->mode = target_status.st_mode;
    free(target);
    return nullptr;
  }
  keep_status(target_status, &details->status, more);
  details->status.has_more = 1;
  more->link = link;
  if (s.dirs_as_files) {
    free(target);
    return nullptr;
  }
  // The operand stands for the directory it points to; its own name becomes
  // the label of that directory's header.
  more->link = new_file_link(name, link->mode, link->ok);
  free(link);
  return target;
}

}  // namespace

namespace {

// Entries examined by one thread of the pool at a time.
constexpr size_t examination_chunk = 32;

// Notes in outcome that memory ran out examining an entry, and whether on
// a helper thread, which then makes the helpers step back.
void note_out_of_memory(examination *outcome) {
  outcome->out_of_memory = true;
  outcome->on_helper = on_helper_thread();
  if (outcome->on_helper) step_back_helpers();
}

}  // namespace

// Reads into details what the settings need about the entry name of the
// directory being read, whose path is directory: its status, and for a
// symbolic link its text and its target's mode when they are shown. Safe
// on any thread: it reports nothing, writes only *details and *outcome, and
// allocates with plain malloc.
void examine_entry(const char *name, const char *directory, int dir_fd, file_details *details,
                   examination *outcome) {
  const listing_settings_record &s = listing_settings;
  *outcome = {};
  // Relative to the open directory, unless the whole path is at the
  // system's length limit (where asking by the path fails as it should).
  char *path = nullptr;
  file_location where = {dir_fd, name, nullptr};
  const bool whole_path = name[0] == '/' || directory[0] == '\0';
  const size_t path_size = whole_path ? 0 : join_entry_path(nullptr, 0, directory, name) + 1;
  if (whole_path || dir_fd < 0 || path_size >= PATH_MAX) {
    if (!whole_path) {
      path = static_cast<char *>(malloc(path_size));
      if (!path) {
        note_out_of_memory(outcome);
        return;
      }
      join_entry_path(path, path_size, directory, name);
    }
    where = {AT_FDCWD, whole_path ? name : path, whole_path ? name : path};
  }
  struct stat status;
  if (const int errnum = disk().status_at(where.dir_fd, where.name, s.follow_links, &status)) {
    outcome->status_error = errnum;
    free(path);
    return;
  }
  keep_status(status, &details->status, &outcome->more);
  if (!S_ISLNK(status.st_mode) || !(s.output_format == fmt_long || s.check_link_color)) {
    free(path);
    return;
  }
  const int link_result = read_link_text(where, status.st_size, &outcome->more.link);
  if (link_result != 0) {
    if (link_result < 0) note_out_of_memory(outcome);
    else outcome->link_error = link_result;
    free(path);
    return;
  }
  if (s.indicator_style == indicator_none && !s.check_link_color) {
    free(path);
    return;
  }
  if (!path && !whole_path) {
    path = static_cast<char *>(malloc(path_size));
    if (!path) {
      note_out_of_memory(outcome);
      return;
    }
    join_entry_path(path, path_size, directory, name);
  }
  file_link *link = outcome->more.link;
  char *target = target_path_or_null(whole_path ? name : path, link->name);
  free(path);
  if (!target) {
    note_out_of_memory(outcome);
    return;
  }
  struct stat target_status;
  if (status_of_path(target, true, &target_status) == 0) {
    link->ok = true;
    link->mode = target_status.st_mode;
  }
  free(target);
}

namespace {

// Reports, on this thread and in table order, what examining the entry name
// of directory found. Returns whether the entry stays in the listing.
bool settle_entry(const char *name, const char *directory, const examination &outcome) {
  if (outcome.out_of_memory) out_of_memory();
  if (outcome.status_error == 0 && outcome.link_error == 0) return true;
  report_failure(entry_path(name, directory), outcome.status_error ? outcome.status_error
                                                                      : outcome.link_error);
  return outcome.status_error == 0;
}

// The entries added by add_directory_entry whose examination is still to
// come: their places in the table, and what their examination finds (the
// status in a record of its own until the entry is settled, when the table
// keeps it in its pool). All grow to the largest directory part seen.
struct pending_list {
  size_t *places = nullptr;
  file_details *details = nullptr;
  examination *outcomes = nullptr;
  size_t count = 0;
  size_t capacity = 0;
  size_t started = 0;  // the entries before this one are examined or being examined
};

pending_list pending;

// A large directory's pending entries are examined in parts while its
// further names are read: reading the names and examining them take about
// as long, and one can hide the other. A part is handed to the pool's
// threads once this many entries are pending; until it is finished (when
// the next part is ready, or the reading ends) its threads read only the
// part's own copies of the names, so that the table may grow meanwhile, and
// write only the part's places in the pending list, which is not moved
// while a part runs.
constexpr size_t examination_part_size = 4096;
// When the parallel paths are forced on, parts are tiny, so that many of
// them run while a small directory is read.
constexpr size_t forced_part_size = 3;

struct examination_part {
  const char *names[examination_part_size];
  size_t first;  // the place of its first entry in the pending list
  size_t count;
  bool running;
  const char *directory;
  int dir_fd;
  parallel_run run;
};

examination_part part;

void examine_part_range(size_t begin, size_t end, void *) {
  for (size_t k = begin; k < end; ++k)
    examine_entry(part.names[k], part.directory, part.dir_fd, &pending.details[part.first + k],
                  &pending.outcomes[part.first + k]);
}

// Waits for the part being examined.
void finish_part() {
  finish_in_parallel(&part.run);
  part.running = false;
}

// What the pool's threads need to examine the pending entries.
struct examination_job {
  const char *directory;
  int dir_fd;
  size_t first;  // the range's first entry in the pending list
};

void examine_range(size_t begin, size_t end, void *context) {
  const auto *job = static_cast<const examination_job *>(context);
  for (size_t k = job->first + begin; k < job->first + end; ++k)
    examine_entry(file_table.entries[pending.places[k]].name, job->directory, job->dir_fd,
                  &pending.details[k], &pending.outcomes[k]);
}

file_entry *next_entry_slot() {
  if (file_table.count == file_table.capacity) {
    file_table.capacity *= 2;
    file_table.entries = static_cast<file_entry *>(
        heap_realloc(file_table.entries, file_table.capacity * sizeof(file_entry)));
  }
  return &file_table.entries[file_table.count];
}

// Sets the name of entry, of length bytes.
void set_name(file_entry *entry, char *name, size_t length, bool pooled) {
  // No name reaches this length on any system (paths and arguments are far
  // shorter), but one that did could not be told.
  if (length >> 23) out_of_memory();
  entry->name = name;
  entry->name_length = static_cast<uint32_t>(length);
  entry->name_pooled = pooled;
}

// Gives entry a copy of name, found in a directory, in the name pool.
void set_pooled_name(file_entry *entry, const char *name) {
  const size_t length = strlen(name);
  // On the pool's threads the sort counts the first bytes itself, in
  // parallel: the tally would only slow this thread down.
  if (thread_pool.threads <= 1) {
    ++first_byte_tally.names[static_cast<unsigned char>(name[0])];
    ++first_byte_tally.total;
  }
  set_name(entry, pool_copy_known(entry_names, name, length), length, true);
}

// Hands the pending entries not yet started to the pool as the next part,
// once the part before it is finished.
void examine_part_ahead() {
  if (part.running) finish_part();
  part.first = pending.started;
  part.count = pending.count - pending.started;
  for (size_t k = 0; k < part.count; ++k)
    part.names[k] = file_table.entries[pending.places[part.first + k]].name;
  part.directory = listed_directory.path;
  part.dir_fd = listed_directory.fd;
  part.running = true;
  pending.started = pending.count;
  start_in_parallel(&part.run, part.count, examination_chunk, examine_part_range, nullptr);
}

void release_pending() {
  free(pending.places);
  free(pending.details);
  free(pending.outcomes);
  pending.places = nullptr;
  pending.details = nullptr;
  pending.outcomes = nullptr;
  pending.capacity = 0;
}

}  // namespace

void hold_listed_directory(const char *directory, int fd) {
  listed_directory = {directory, fd};
  // Once a large directory is read, the room its pending entries took is
  // given back, so that it adds nothing while the table is sorted and
  // printed.
  constexpr size_t kept_capacity = 4096;
  if (fd < 0 && pending.count == 0 && pending.capacity > kept_capacity) release_pending();
}

bool needs_examination(bool command_line, file_kind given_kind) {
  const listing_settings_record &s = listing_settings;
  return command_line || s.needs_status || (s.needs_kind && given_kind == kind_unknown);
}

bool add_examined_entry(const char *name, const char *directory, file_kind given_kind,
                        const file_details *details, const examination *outcome,
                        uint64_t *blocks) {
  if (details && !settle_entry(name, directory, *outcome)) return false;
  file_entry *entry = next_entry_slot();
  set_pooled_name(entry, name);
  if (!details) {
    entry->details = {0};
    entry->kind = given_kind;
  } else {
    const mode_t mode = details->status.st_mode;
    entry->details = keep_details(details->status, outcome->more, false);
    entry->kind = kind_of(mode, false);
    *blocks += counted_blocks(mode, outcome->more.st_blocks);
  }
  ++file_table.count;
  return true;
}

void add_directory_entry(const char *name, file_kind given_kind) {
  file_entry *entry = next_entry_slot();
  set_pooled_name(entry, name);
  entry->kind = given_kind;
  entry->details = {0};
  if (needs_examination(false, given_kind)) {
    if (pending.count == pending.capacity) {
      // The part being examined writes into the list: it ends before the
      // list moves.
      if (part.running) finish_part();
      pending.capacity = pending.capacity ? pending.capacity * 2 : 256;
      pending.places = static_cast<size_t *>(
          heap_realloc(pending.places, pending.capacity * sizeof(size_t)));
      pending.details = static_cast<file_details *>(
          heap_realloc(pending.details, pending.capacity * sizeof(file_details)));
      pending.outcomes = static_cast<examination *>(
          heap_realloc(pending.outcomes, pending.capacity * sizeof(examination)));
    }
    pending.places[pending.count++] = file_table.count;
  }
  ++file_table.count;
  const size_t part_size = thread_pool.forced ? forced_part_size : examination_part_size;
  if (pending.count - pending.started == part_size && thread_pool.threads > 1 &&
      listed_directory.fd >= 0)
    examine_part_ahead();
}

uint64_t examine_added_entries(const char *directory) {
  if (pending.count == 0) return 0;
  if (part.running) finish_part();
  examination_job job = {directory, listed_directory.path == directory ? listed_directory.fd : -1,
                         pending.started};
  run_in_parallel(pending.count - pending.started, examination_chunk, examine_range, &job);
  // In table order: report, leave out the entries whose status could not be
  // read, keep the statuses of the others, set their kinds and count the
  // blocks.
  uint64_t blocks = 0;
  size_t kept = pending.places[0];
  size_t next_pending = 0;
  for (size_t i = kept; i < file_table.count; ++i) {
    file_entry &entry = file_table.entries[i];
    if (next_pending < pending.count && pending.places[next_pending] == i) {
      examination &outcome = pending.outcomes[next_pending];
      // What a helper could not examine for want of memory is examined
      // again here.
      if (outcome.out_of_memory && outcome.on_helper) {
        free(outcome.more.link);
        examine_entry(entry.name, directory, job.dir_fd, &pending.details[next_pending], &outcome);
      }
      const file_status &status = pending.details[next_pending++].status;
      if (!settle_entry(entry.name, directory, outcome)) {
        if (thread_pool.threads <= 1) {
          --first_byte_tally.names[static_cast<unsigned char>(entry.name[0])];
          --first_byte_tally.total;
        }
        continue;
      }
      const mode_t mode = status.st_mode;
      entry.details = keep_details(status, outcome.more, false);
      entry.kind = kind_of(mode, false);
      blocks += counted_blocks(mode, outcome.more.st_blocks);
    }
    file_table.entries[kept++] = entry;
  }
  file_table.count = kept;
  pending.count = 0;
  pending.started = 0;
  return blocks;
}

uint64_t add_file_entry(const char *name, file_kind given_kind, bool command_line,
                        const char *directory) {
  if (!command_line) {
    // An entry of the directory being read, alone: the same steps as for
    // many, on this thread.
    add_directory_entry(name, given_kind);
    return examine_added_entries(directory);
  }
  const listing_settings_record &s = listing_settings;
  file_entry *entry = next_entry_slot();
  const char *path = entry_path(name, directory);
  const file_location where = locate(path, name, directory);
  struct stat status;
  if (const int errnum = disk().status_at(where.dir_fd, where.name, s.follow_links, &status)) {
    report_failure(path, errnum);
    return 0;
  }
  // Operands keep their file_more always: few, and a link among them may
  // stand for a directory.
  entry->details = new_file_details(status, nullptr, true);
  file_details *details = writable_details(entry->details);

  char *replaced_name = nullptr;
  if (S_ISLNK(details->status.st_mode)) replaced_name = examine_link(details, where, name, true);
  entry->kind = kind_of(details->status.st_mode, true);
  const uint64_t blocks = counted_blocks_of(details);
  char *kept_name = replaced_name ? replaced_name : heap_strdup(name);
  set_name(entry, kept_name, strlen(kept_name), false);
  ++file_table.count;
  return blocks;
}
