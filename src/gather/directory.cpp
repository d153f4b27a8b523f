// Listing directories: the last-in first-out queue of directories still to
// list, and reading one directory's entries as a read plan asks.
#include "src/gather/directory.h"

#include <dirent.h>
#include <sys/resource.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>

#include "lib/base_name.h"
#include "lib/diagnose.h"
#include "src/base/run_state.h"
#include "src/gather/disk.h"
#include "src/gather/file_table.h"
#include "src/gather/sliced_read.h"

queued_directory *directory_queue = nullptr;

namespace {

// The kind add_file_entry is given for an entry of the DT_ type type: its
// kind when the reading trusts the types its directory records for its
// entries (see learn_trust), else unknown.
file_kind given_kind(const directory_reading &reading, const disk_entry &item) {
  return reading.types_trusted && entry_type_usable(reading.path_length, item.name)
             ? kind_of_entry_type(item.type)
             : kind_unknown;
}

}  // namespace

file_kind kind_of_entry_type(unsigned char type) {
  switch (type) {
    case DT_DIR: return kind_directory;
    case DT_LNK: return kind_symlink;
    case DT_REG: case DT_FIFO: case DT_CHR: case DT_BLK: case DT_SOCK: return kind_normal;
    default: return kind_unknown;  // the directory does not say
  }
}

bool entry_type_usable(size_t directory_length, const char *name) {
  // The path is the directory, a slash and the name; it must be shorter
  // than the limit with its terminator. Most directories are far from it.
  if (directory_length + 1 + NAME_MAX + 1 < PATH_MAX) return true;
  return directory_length + 1 + strlen(name) + 1 < PATH_MAX;
}

namespace {

// After each wanted entry, whether it was added. Under a plan that takes
// kinds from the entries, the first wanted entry of each directory is still
// examined: if its status cannot be read (a directory that can be read but
// not searched, a path too long to reach), no entry's can, and every entry
// is examined so that each failure is reported as it would be.
void learn_trust(const read_plan &plan, directory_reading *reading, bool added) {
  if (reading->first_examined) return;
  reading->first_examined = true;
  reading->types_trusted = added && plan.kinds_from_entries;
}


file_identity identity_of(const struct stat &status) { return {status.st_dev, status.st_ino, true}; }

bool same_file(const struct stat &status, const file_identity &identity) {
  return status.st_dev == identity.dev && status.st_ino == identity.ino;
}

// Whether the directory open as fd, whose status is own, is the one found
// as self (anything, when self was not read). A directory found with its
// status may since have had a file system mounted on it (an automounted
// directory is mounted when it is opened): the root of that one, on another
// device than the directory above it, is then accepted in its place, being
// reached by the same name. Where the directory lies is settled before: it
// was opened in the directory it was found in, or by a path followed as
// given.
bool is_found_directory(int fd, const struct stat &own, const file_identity &self) {
  if (!self.known || same_file(own, self)) return true;
  struct stat up;
  return disk().status_at(fd, "..", false, &up) == 0 && own.st_dev != up.st_dev;
}

// Opens as a place, for opening the entry at path in it, the directory that
// path names without its last component, and confirms that it is the
// directory the entry was found in (check.parent). Returns its descriptor,
// or -1 with *outcome telling why: it could not be opened, or its status
// read, or it is another directory (also when the parent's identity is not
// known: nothing then confirms where the entry lies).
int open_found_parent(const char *path, const directory_check &check, open_outcome *outcome) {
  if (!check.parent.known) {
    outcome->replaced = true;
    return -1;
  }
  // The path up to its last component, without the slashes before it
  // (those of "/" kept); "." for a path of one component.
  size_t length = static_cast<size_t>(base_name(path) - path);
  while (length > 1 && path[length - 1] == '/') --length;
  char parent[PATH_MAX];
  if (length == 0) parent[length++] = '.';
  else memcpy(parent, path, length);
  parent[length] = '\0';
  int place;
  if (const int errnum = disk().open_place_at(AT_FDCWD, parent, &place)) {
    outcome->open_error = errnum;
    return -1;
  }
  struct stat up;
  const int errnum = disk().status_of(place, &up);
  if (errnum == 0 && same_file(up, check.parent)) return place;
  if (errnum == 0)
    outcome->replaced = true;
  else
    outcome->status_error = errnum;
  disk().close_place(place);
  return -1;
}

}  // namespace

namespace {

// A new record on top of the queue with room for a path of path_size bytes
// and a copy of label, all in one allocation; the caller writes the path.
queued_directory *push_record(size_t path_size, const char *label, const directory_check &check) {
  const size_t label_size = label ? strlen(label) + 1 : 0;
  auto *record =
      static_cast<queued_directory *>(heap_alloc(sizeof(queued_directory) + path_size + label_size));
  record->path = reinterpret_cast<char *>(record + 1);
  record->label = label ? record->path + path_size : nullptr;
  if (label) memcpy(record->label, label, label_size);
  record->check = check;
  record->next = directory_queue;
  directory_queue = record;
  return record;
}

}  // namespace

void push_directory(const char *path, const char *label, const directory_check &check) {
  const size_t path_size = strlen(path) + 1;
  memcpy(push_record(path_size, label, check)->path, path, path_size);
}

void push_joined_directory(const char *directory, const char *name, const char *label,
                           const directory_check &check) {
  join_path_into(push_record(joined_path_size(directory, name), label, check)->path, directory,
                 name);
}

queued_directory *pop_directory() {
  queued_directory *record = directory_queue;
  if (record) directory_queue = record->next;
  return record;
}

namespace {

// Directories held open for their subdirectories, and how many may be: one
// per level of the tree being walked at most, so a few tens cover any tree
// but the deepest, whose lower levels are then opened by path. Never so many
// that the descriptors the process may open run short for the walk itself.
size_t held_count = 0;
size_t held_limit = SIZE_MAX;  // SIZE_MAX: not computed yet

constexpr size_t most_held = 64;

bool may_hold_another() {
  if (held_limit == SIZE_MAX) {
    // Standard input, output and error, the directory being read, and a
    // few to spare.
    constexpr rlim_t spared = 8;
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
      held_limit = 0;
    else if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= most_held + spared)
      held_limit = most_held;
    else
      held_limit = limit.rlim_cur > spared ? static_cast<size_t>(limit.rlim_cur - spared) : 0;
  }
  return held_count < held_limit;
}

void close_kept(disk_directory *directory, const char *path) {
  if (const int errnum = disk().close_directory(directory)) report_failure(path, errnum);
}

}  // namespace

void release_directory(queued_directory *record) {
  held_parent *from = record->check.from;
  if (from && from->users.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    close_kept(&from->directory, from->path);
    free(from->path);
    free(from);
    --held_count;
  }
  free(record);
}

bool is_self_or_parent(const char *name) {
  const char *last = base_name(name);
  return strcmp(last, ".") == 0 || strcmp(last, "..") == 0;
}

void queue_table_directories(const read_plan &plan, const char *directory, bool recursive,
                             const file_identity &listed, kept_directory *left_open) {
  // Entries found in a directory are opened as what they were found to be:
  // the directory itself, not a link put in its place, inside the directory
  // listed. Operands, and entries reached through links, are followed.
  directory_check check = {};
  if (directory[0] != '\0' && !plan.follow_links) {
    check.parent = listed;
    check.no_follow = true;
  }
  if (left_open && left_open->directory.fd >= 0) {
    size_t subdirectories = 0;
    for (size_t i = 0; i < file_table.count; ++i) {
      const file_entry &entry = file_table.entries[i];
      const bool directory_kind =
          entry.kind == kind_directory || entry.kind == kind_arg_directory;
      if (directory_kind && !(recursive && is_self_or_parent(entry.name))) ++subdirectories;
    }
    if (subdirectories > 0 && check.no_follow && may_hold_another()) {
      auto *held = new (heap_alloc(sizeof(held_parent)))
          held_parent{left_open->directory, heap_strdup(left_open->path), subdirectories};
      ++held_count;
      check.from = held;
    } else {
      // Opened by their paths, they are checked against this directory's
      // identity, which a directory opened relative to its parent did not
      // read.
      struct stat own;
      if (subdirectories > 0 && !check.parent.known &&
          disk().status_of(left_open->directory.fd, &own) == 0)
        check.parent = identity_of(own);
      close_kept(&left_open->directory, left_open->path);
    }
    left_open->directory = {-1, nullptr};
  }
  for (size_t i = file_table.count; i-- > 0;) {
    file_entry &entry = file_table.entries[i];
    if (entry.kind != kind_directory && entry.kind != kind_arg_directory) continue;
    if (recursive && is_self_or_parent(entry.name)) continue;
    const file_more *more = more_of(entry.details);
    check.self = more ? file_identity{more->device, more->st_ino, true} : file_identity{};
    if (entry.name[0] == '/' || directory[0] == '\0')
      push_directory(entry.name, link_name_of(entry.details), check);
    else
      push_joined_directory(directory, entry.name, link_name_of(entry.details), check);
    if (entry.kind == kind_arg_directory) {
      free(entry.name);
      entry.name = nullptr;
    }
  }
  size_t kept = 0;
  for (size_t i = 0; i < file_table.count; ++i) {
    file_entry &entry = file_table.entries[i];
    if (entry.kind == kind_arg_directory) {
      release_link(entry);
      continue;
    }
    file_table.entries[kept++] = entry;
  }
  file_table.count = kept;
}

bool open_checked_directory(const read_plan &plan, const char *path,
                            const directory_check &check, disk_directory *directory,
                            open_outcome *outcome, bool identity_wanted) {
  *outcome = {};
  // A path at the system's length limit cannot be opened, and is given
  // whole so that opening it fails as it should.
  const bool openable = strlen(path) < PATH_MAX;
  // An entry of a listed directory is opened by its name in that directory,
  // so that nothing put in place of a directory above it can lead
  // elsewhere: in the one held open for it, or else in the one its path
  // leads to, once that is confirmed to be the one listed.
  const bool held = check.from && openable;
  const bool placed = !held && check.no_follow && openable;
  int place = -1;
  if (placed && (place = open_found_parent(path, check, outcome)) < 0) return false;
  const int dir_fd = held ? check.from->directory.fd : placed ? place : AT_FDCWD;
  const int opened = disk().open_directory_at(dir_fd, held || placed ? base_name(path) : path,
                                              !check.no_follow, directory);
  if (placed) disk().close_place(place);
  if (opened != 0) {
    outcome->open_error = opened;
    return false;
  }
  // Only its own identity is left to compare.
  if (check.self.known || (plan.recurse && (!held || identity_wanted))) {
    struct stat own;
    const int errnum = disk().status_of(directory->fd, &own);
    if (errnum == 0 && !is_found_directory(directory->fd, own, check.self))
      outcome->replaced = true;
    else
      outcome->status_error = errnum;
    if (outcome->replaced || errnum != 0) {
      disk().close_directory(directory);
      return false;
    }
    outcome->identity = identity_of(own);
    outcome->size = own.st_size;
  }
  return true;
}

void report_open_failure(const char *path, const open_outcome &outcome) {
  if (outcome.replaced) {
    report_replaced(path);
    return;
  }
  // The C library's directory stream could not be allocated: not a
  // directory that cannot be read, but the end of the run.
  if (outcome.open_error == ENOMEM) out_of_memory();
  report_failure(path, outcome.open_error ? outcome.open_error : outcome.status_error);
}

bool open_directory_reading(const read_plan &plan, const char *path, directory_reading *reading,
                            const directory_check &check, bool identity_wanted) {
  *reading = {};
  reading->path = path;
  reading->path_length = strlen(path);
  open_outcome outcome;
  if (!open_checked_directory(plan, path, check, &reading->directory, &outcome,
                              identity_wanted)) {
    report_open_failure(path, outcome);
    return false;
  }
  reading->identity = outcome.identity;
  hold_listed_directory(path, reading->directory.fd);
  return true;
}

namespace {

// The next entry of a directory whose reading has not begun or is sliced
// (see next_entry).
entry_result next_sliced_entry(const read_plan &plan, directory_reading *reading,
                               disk_entry *item, int *read_error, const file_details **details,
                               const examination **outcome) {
  if (!reading->begun) {
    reading->begun = true;
    reading->sliced = begin_sliced_read(plan, &reading->directory, reading->path);
  }
  if (reading->sliced) {
    sliced_entry taken;
    if (take_sliced_entry(&taken)) {
      *item = taken.entry;
      *details = taken.details;
      *outcome = taken.outcome;
      return entry_read;
    }
    reading->sliced = false;
    if (end_sliced_read(read_error) == rest_failed) return entry_failed;
  }
  *details = nullptr;
  *outcome = nullptr;
  return disk().read_entry(&reading->directory, item, read_error);
}

// The next entry of the directory: from what begin_sliced_read read while
// it has entries (with what its readers found examining it, or null), then
// from the disk, which reads on where they end. A large directory may be
// read by several readers at once. Once the slices are done, which is
// nearly always at once, the entries come straight from the disk: that
// path is kept short, as it is taken for every entry.
entry_result next_entry(const read_plan &plan, directory_reading *reading, disk_entry *item,
                        int *read_error, const file_details **details,
                        const examination **outcome) {
  if (!reading->begun || reading->sliced)
    return next_sliced_entry(plan, reading, item, read_error, details, outcome);
  *details = nullptr;
  *outcome = nullptr;
  return disk().read_entry(&reading->directory, item, read_error);
}

}  // namespace

bool read_directory_part(const read_plan &plan, directory_reading *reading, size_t limit) {
  disk_entry item;
  int read_error = 0;
  // The entries are examined once the part is read, many of them at once.
  bool more = true;
  bool failed = false;
  for (size_t added = 0; added < limit;) {
    const file_details *examined = nullptr;
    const examination *outcome = nullptr;
    const entry_result result = next_entry(plan, reading, &item, &read_error, &examined, &outcome);
    if (result != entry_read) {
      more = false;
      failed = result == entry_failed;
      break;
    }
    if (!entry_wanted(plan, item.name)) continue;
    ++added;
    if (examined) {
      add_examined_entry(plan, item.name, reading->path, kind_unknown, examined, outcome,
                         &reading->total_blocks);
      continue;
    }
    if (!reading->first_examined && plan.kinds_from_entries) {
      // Whether the directory's types can be trusted depends on this one.
      const size_t before = file_table.count;
      reading->total_blocks +=
          add_file_entry(plan, item.name, kind_unknown, false, reading->path);
      learn_trust(plan, reading, file_table.count > before);
      continue;
    }
    add_directory_entry(plan, item.name, given_kind(*reading, item));
  }
  reading->total_blocks += examine_added_entries(plan, reading->path);
  // The entries read before a failure are kept; the failure is not taken
  // for the directory's end.
  if (failed) {
    if (read_error == ENOMEM) out_of_memory();
    report_failure(reading->path, read_error);
  }
  return more;
}

bool read_directory_names(const read_plan &plan, directory_reading *reading, size_t limit,
                          void (*take)(const char *name)) {
  disk_entry item;
  int read_error = 0;
  // Nothing is examined: the readers of a sliced read examine nothing either.
  const file_details *examined = nullptr;
  const examination *outcome = nullptr;
  for (size_t added = 0; added < limit;) {
    const entry_result result = next_entry(plan, reading, &item, &read_error, &examined, &outcome);
    if (result == entry_read) {
      if (!entry_wanted(plan, item.name)) continue;
      ++added;
      take(item.name);
      continue;
    }
    if (result == entry_failed) {
      if (read_error == ENOMEM) out_of_memory();
      report_failure(reading->path, read_error);
    }
    return false;
  }
  return true;
}

void close_directory_reading(directory_reading *reading) {
  hold_listed_directory(nullptr, -1);
  if (const int errnum = disk().close_directory(&reading->directory))
    report_failure(reading->path, errnum);
}

namespace {

// Entries read before they are examined, in one part of a directory.
constexpr size_t examined_part_size = 65536;

}  // namespace

std::optional<uint64_t> read_directory(const read_plan &plan, const char *path,
                                       const directory_check &check, file_identity *identity,
                                       kept_directory *keep, bool identity_wanted) {
  directory_reading reading;
  if (!open_directory_reading(plan, path, &reading, check, identity_wanted)) return std::nullopt;
  if (identity) *identity = reading.identity;
  reset_file_table();
  // In parts, so that what is kept for the entries still to be examined
  // stays small however large the directory.
  while (read_directory_part(plan, &reading, examined_part_size)) {
  }
  if (keep && plan.recurse && !plan.follow_links) {
    hold_listed_directory(nullptr, -1);
    *keep = {reading.directory, path};
  } else {
    close_directory_reading(&reading);
  }
  return reading.total_blocks;
}
