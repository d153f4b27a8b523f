// Reading one directory's entries into the file table as a read plan asks
// (see directory.h).
#include "src/gather/directory.h"

#include <dirent.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <optional>

#include "lib/diagnose.h"
#include "src/base/run_state.h"
#include "src/gather/directory_open.h"
#include "src/gather/disk.h"
#include "src/gather/file_table.h"
#include "src/gather/sliced_read.h"
#include "src/gather/walk_queue.h"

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

}  // namespace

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
