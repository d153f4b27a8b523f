// The walk's queue of directories still to list, and the listed
// directories held open for their subdirectories (see walk_queue.h).
#include "src/gather/walk_queue.h"

#include <sys/resource.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "lib/base_name.h"
#include "lib/diagnose.h"
#include "src/base/run_state.h"
#include "src/gather/disk.h"
#include "src/gather/file_table.h"

queued_directory *directory_queue = nullptr;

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

namespace {

// Whether entry of the table is queued: a directory, but for "." and ".."
// in a recursive listing.
bool is_queued(const file_entry &entry, bool recursive) {
  if (entry.kind != kind_directory && entry.kind != kind_arg_directory) return false;
  return !(recursive && is_self_or_parent(entry.name));
}

// The check every directory queued from the table shares. Entries found in
// a directory are opened as what they were found to be: the directory
// itself, not a link put in its place, inside the directory listed.
// Operands, and entries reached through links, are followed.
directory_check shared_check(const read_plan &plan, const char *directory,
                             const file_identity &listed) {
  directory_check check = {};
  if (directory[0] != '\0' && !plan.follow_links) {
    check.parent = listed;
    check.no_follow = true;
  }
  return check;
}

// Decides whether the directory left open stays open for the directories
// of the table that are queued: held, and named in check as the one they
// are opened from, when they refuse links and the budget allows; else
// closed, check given its identity as their parent's if that was not known.
// Either way left_open no longer holds it.
void hold_for_subdirectories(kept_directory *left_open, bool recursive, directory_check *check) {
  size_t subdirectories = 0;
  for (size_t i = 0; i < file_table.count; ++i)
    if (is_queued(file_table.entries[i], recursive)) ++subdirectories;
  if (subdirectories > 0 && check->no_follow && may_hold_another()) {
    auto *held = new (heap_alloc(sizeof(held_parent)))
        held_parent{left_open->directory, heap_strdup(left_open->path), subdirectories};
    ++held_count;
    check->from = held;
  } else {
    // Opened by their paths, they are checked against this directory's
    // identity, which a directory opened relative to its parent did not
    // read.
    struct stat own;
    if (subdirectories > 0 && !check->parent.known &&
        disk().status_of(left_open->directory.fd, &own) == 0)
      check->parent = identity_of(own);
    close_kept(&left_open->directory, left_open->path);
  }
  left_open->directory = {-1, nullptr};
}

// Pushes the directories of the table, from the last to the first, each
// with check and the identity its status showed; the names of the operand
// directories are freed and set to null.
void push_table_directories(const char *directory, bool recursive, directory_check check) {
  for (size_t i = file_table.count; i-- > 0;) {
    file_entry &entry = file_table.entries[i];
    if (!is_queued(entry, recursive)) continue;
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
}

// Removes the operand directories from the table, keeping the order of the
// other entries.
void drop_operand_directories() {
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

}  // namespace

void queue_table_directories(const read_plan &plan, const char *directory, bool recursive,
                             const file_identity &listed, kept_directory *left_open) {
  directory_check check = shared_check(plan, directory, listed);
  if (left_open && left_open->directory.fd >= 0)
    hold_for_subdirectories(left_open, recursive, &check);
  push_table_directories(directory, recursive, check);
  drop_operand_directories();
}
