// The walk's records and stack, the printing thread's side of the walk
// (see walk_queue.h), and the directories held open for their
// subdirectories.
#include "src/gather/walk_queue.h"

#include <sys/resource.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "lib/base_name.h"
#include "lib/diagnose.h"
#include "src/base/file_table.h"
#include "src/base/run_state.h"
#include "src/gather/directory.h"
#include "src/gather/disk.h"
#include "src/gather/walk_claim.h"

namespace {

walk_record *stack_top = nullptr;  // printing thread only

void push_on_stack(walk_record *record) {
  record->below = stack_top;
  stack_top = record;
}

}  // namespace

walk_record *new_walk_record(const char *directory, const char *name, const char *label,
                             const directory_check &check, bool on_heap) {
  const bool whole = name[0] == '/' || directory[0] == '\0';
  const size_t path_size = whole ? strlen(name) + 1 : joined_path_size(directory, name);
  const size_t label_size = label ? strlen(label) + 1 : 0;
  const size_t size = sizeof(walk_record) + path_size + label_size;
  void *memory = on_heap ? heap_alloc(size) : malloc(size);
  if (!memory) return nullptr;
  auto *record = new (memory) walk_record{};
  record->path = reinterpret_cast<char *>(record + 1);
  if (whole)
    memcpy(record->path, name, path_size);
  else
    join_path_into(record->path, directory, name);
  record->label = label ? record->path + path_size : nullptr;
  if (label) memcpy(record->label, label, label_size);
  record->check = check;
  record->state.store(walk_state::waiting, std::memory_order_relaxed);
  return record;
}

void discard_walk_record(walk_record *record) {
  release_batch(&record->batch);
  record->order.release();
  record->children.release();
  record->~walk_record();
  free(record);
}

directory_check child_check(const read_plan &plan, const char *parent_path,
                            const file_identity &listed, const file_identity &self) {
  // Entries found in a directory are opened as what they were found to be:
  // the directory itself, not a link put in its place, inside the directory
  // listed. Operands, and entries reached through links, are followed.
  directory_check check = {};
  if (parent_path[0] != '\0' && !plan.follow_links) {
    check.parent = listed;
    check.no_follow = true;
  }
  check.self = self;
  return check;
}

namespace {

// Directories held open for their subdirectories, and how many may be: one
// per level of the tree being walked at most, so a few tens cover any tree
// but the deepest, whose lower levels are then opened by path. Never so many
// that the descriptors the process may open run short for the walk itself.
std::atomic<size_t> held_count{0};
size_t held_limit = SIZE_MAX;  // SIZE_MAX: not set yet
bool helpers_read_ahead = false;  // set with the budget, before any helper starts

constexpr size_t most_held = 64;
// With helpers, which read directories far ahead of the walk and keep each
// one open until the walk has listed its last subdirectory.
constexpr size_t most_held_with_helpers = 256;

}  // namespace

void set_held_parent_budget(int helpers) {
  helpers_read_ahead = helpers > 0;
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) {
    held_limit = 0;
    return;
  }
  if (helpers == 0) {
    // Standard input, output and error, the directory being read, and a
    // few to spare.
    constexpr rlim_t spared = 8;
    if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= most_held + spared)
      held_limit = most_held;
    else
      held_limit = limit.rlim_cur > spared ? static_cast<size_t>(limit.rlim_cur - spared) : 0;
    return;
  }
  // Each helper has at most two descriptors open at once (a directory and
  // the place it is opened in); the rest of what the limit leaves, with
  // some spared, is shared by those held.
  constexpr rlim_t spared = 16;
  const rlim_t budget = limit.rlim_cur == RLIM_INFINITY ? 2 * most_held_with_helpers
                        : limit.rlim_cur > spared       ? limit.rlim_cur - spared
                                                        : 0;
  const rlim_t used = 2 * static_cast<rlim_t>(helpers);
  const rlim_t held = budget > used ? (budget - used) / 2 : 0;
  held_limit = held < most_held_with_helpers ? static_cast<size_t>(held) : most_held_with_helpers;
}

held_parent *hold_parent(disk_directory *directory, const char *path, size_t users) {
  if (held_limit == SIZE_MAX) set_held_parent_budget(0);
  if (held_count.fetch_add(1, std::memory_order_relaxed) >= held_limit) {
    held_count.fetch_sub(1, std::memory_order_relaxed);
    return nullptr;
  }
  auto *held = static_cast<held_parent *>(malloc(sizeof(held_parent)));
  char *copy = strdup(path);
  if (!held || !copy) {
    free(held);
    free(copy);
    held_count.fetch_sub(1, std::memory_order_relaxed);
    return nullptr;
  }
  // Whether opening its subdirectories can prove them searchable: known
  // from its own opening, or asked once here.
  if (directory->local_checks < 0)
    directory->local_checks = disk().checks_permissions_locally(directory->fd) ? 1 : 0;
  new (held) held_parent{*directory, copy, users, users, 0};
  *directory = {-1, nullptr};
  return held;
}

namespace {

void close_kept(disk_directory *directory, const char *path) {
  if (const int errnum = disk().close_directory(directory)) report_failure(path, errnum);
}

// Gives up one use of a held parent; the last frees it, reporting the
// failure to close it, if any. Printing thread.
void release_held(held_parent *from) {
  if (from->users.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  if (from->close_error) report_failure(from->path, from->close_error);
  free(from->path);
  from->~held_parent();
  free(from);
}

}  // namespace

void finish_opening(walk_record *record) {
  held_parent *from = record->check.from;
  if (!from || record->opening_done) return;
  record->opening_done = true;
  if (from->openers.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  from->close_error = disk().close_directory(&from->directory);
  held_count.fetch_sub(1, std::memory_order_relaxed);
}

void walk_release(walk_record *record) {
  // Never read through walk_read (given up, or read by a caller of its
  // own): still in the claim list, out of which it is taken first.
  if (record->state.load(std::memory_order_acquire) == walk_state::waiting)
    claim_back_if_waiting(record);
  finish_opening(record);
  if (record->check.from) release_held(record->check.from);
  // Mostly made and filled by helpers: freed by them, so that their memory
  // goes back to their own arenas off this thread, which would otherwise
  // wait for their arenas' locks.
  retire_walk_record(record);
}

bool is_self_or_parent(const char *name) {
  const char *last = base_name(name);
  return strcmp(last, ".") == 0 || strcmp(last, "..") == 0;
}

void walk_push(const char *path) {
  walk_record *record = new_walk_record("", path, nullptr, {}, true);
  push_on_stack(record);
  claim_list_push_front(&record, 1);
}

walk_record *walk_next() {
  walk_record *record = stack_top;
  if (record) stack_top = record->below;
  return record;
}

const walk_record *walk_top() { return stack_top; }

namespace {

// Whether entry of the table is queued: a directory, but for "." and ".."
// in a recursive listing.
bool is_queued(const file_entry &entry, bool recursive) {
  if (entry.kind != kind_directory && entry.kind != kind_arg_directory) return false;
  return !(recursive && is_self_or_parent(entry.name));
}

file_identity identity_in_table(const file_entry &entry) {
  const file_more *more = more_of(entry.details);
  return more ? file_identity{more->device, more->st_ino, true} : file_identity{};
}

// Decides whether the directory left open stays open for the directories
// of the table that are queued: held, and named in check as the one they
// are opened from, when they refuse links and the budget allows; else
// closed, check given its identity as their parent's if that was not known.
// Either way left_open no longer holds it.
void hold_for_subdirectories(kept_directory *left_open, size_t subdirectories,
                             directory_check *check) {
  held_parent *held = subdirectories > 0 && check->no_follow
                          ? hold_parent(&left_open->directory, left_open->path, subdirectories)
                          : nullptr;
  if (held) {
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

// Puts records, in table order, into the walk: on the stack so that the
// first comes off first, and at the front of the claim list. Releases the
// array.
void push_in_walk_order(plain_array<walk_record *> *records) {
  for (size_t i = records->count; i-- > 0;) push_on_stack(records->items[i]);
  claim_list_push_front(records->items, records->count);
  records->release();
}

void add_record(plain_array<walk_record *> *records, walk_record *record) {
  if (!records->grow(records->count + 1)) out_of_memory();
  records->items[records->count++] = record;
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
  directory_check check = child_check(plan, directory, listed, {});
  if (left_open && left_open->directory.fd >= 0) {
    size_t subdirectories = 0;
    for (size_t i = 0; i < file_table.count; ++i)
      if (is_queued(file_table.entries[i], recursive)) ++subdirectories;
    hold_for_subdirectories(left_open, subdirectories, &check);
  }
  plain_array<walk_record *> records;
  for (size_t i = 0; i < file_table.count; ++i) {
    file_entry &entry = file_table.entries[i];
    if (!is_queued(entry, recursive)) continue;
    check.self = identity_in_table(entry);
    add_record(&records,
               new_walk_record(directory, entry.name, link_name_of(entry.details), check, true));
    if (entry.kind == kind_arg_directory) {
      free(entry.name);
      entry.name = nullptr;
    }
  }
  push_in_walk_order(&records);
  drop_operand_directories();
}

namespace {

// Whether adding batch reports anything about its entries, whose place
// among the diagnostics then depends on the order they are added in.
bool entries_report(const entry_batch &batch) {
  for (size_t k = 0; k < batch.outcomes.count; ++k) {
    const examination &outcome = batch.outcomes.items[k];
    if (outcome.status_error || outcome.link_error || outcome.out_of_memory) return true;
  }
  return false;
}

// Adds the entries of a record a helper read to the file table, reporting
// what it met as reading it here would.
std::optional<uint64_t> add_read_ahead(const read_plan &plan, walk_record *record,
                                       file_identity *identity, bool *in_order) {
  const open_outcome &opened = record->opened;
  if (opened.open_error || opened.status_error || opened.replaced) {
    report_open_failure(record->path, opened);
    return std::nullopt;
  }
  *identity = opened.identity;
  reset_file_table();
  // Where nothing is reported about the entries, they go into the table in
  // the listing's order, foreseen by the helper; otherwise in the order read,
  // and the caller sorts them.
  *in_order = record->order.count > 0 && !entries_report(record->batch);
  // What the batch holds is freed with the record, by a helper (walk_release).
  return add_batch(plan, &record->batch, record->path, -1,
                   *in_order ? record->order.items : nullptr);
}

}  // namespace

std::optional<uint64_t> walk_read(const read_plan &plan, walk_record *record,
                                  file_identity *identity, kept_directory *kept, bool *in_order) {
  *in_order = false;
  if (!claim_back_or_wait(record)) return add_read_ahead(plan, record, identity, in_order);
  // Its identity is read also when it is opened relative to its parent
  // while helpers read ahead: they check the subdirectories they open with it.
  const std::optional<uint64_t> blocks =
      read_directory(plan, record->path, record->check, identity, kept, helpers_read_ahead);
  finish_opening(record);
  return blocks;
}

namespace {

// The subdirectories a helper found in a record, in name order, for finding
// the one each subdirectory of the sorted table stands for.
struct found_child {
  walk_record *record;
  const char *name;  // its last component
  bool taken;
};

int compare_found(const void *a, const void *b) {
  return strcmp(static_cast<const found_child *>(a)->name,
                static_cast<const found_child *>(b)->name);
}

bool same_identity(const file_identity &a, const file_identity &b) {
  return a.known == b.known && (!a.known || (a.dev == b.dev && a.ino == b.ino));
}

// The record among found (count of them, in name order) for the table
// entry, not taken yet: of the same name, and of the same identity where
// a directory that changed while it was read gave one name twice. Null
// when none is.
walk_record *take_found(found_child *found, size_t count, const file_entry &entry) {
  found_child key = {nullptr, entry.name, false};
  auto *hit = static_cast<found_child *>(
      bsearch(&key, found, count, sizeof(found_child), compare_found));
  if (!hit) return nullptr;
  while (hit > found && strcmp(hit[-1].name, entry.name) == 0) --hit;
  const file_identity self = identity_in_table(entry);
  found_child *fallback = nullptr;
  for (found_child *f = hit; f < found + count && strcmp(f->name, entry.name) == 0; ++f) {
    if (f->taken) continue;
    if (same_identity(f->record->check.self, self)) {
      f->taken = true;
      return f->record;
    }
    if (!fallback) fallback = f;
  }
  if (!fallback) return nullptr;
  fallback->taken = true;
  return fallback->record;
}

// Gives up a record a helper made that the table has no entry for (none,
// unless the two disagree): taken out of the walk if still waiting, else
// left to its reader, unlisted.
void abandon(walk_record *record) {
  if (record->state.load(std::memory_order_acquire) == walk_state::waiting &&
      claim_back_if_waiting(record))
    walk_release(record);
}

// The records a helper made for the subdirectories of record, matched to
// the table's subdirectories in table order into *records: one for one
// where the helper foresaw the table's order (the names agree), else each
// found by name; a subdirectory the helper made none for gets a new one,
// read by this thread. Those the table has no entry for are given up.
void match_children(const read_plan &plan, walk_record *record,
                    plain_array<walk_record *> *records) {
  size_t next = 0;
  bool in_step = true;
  for (size_t i = 0; i < file_table.count && in_step; ++i) {
    const file_entry &entry = file_table.entries[i];
    if (!is_queued(entry, true)) continue;
    in_step = next < record->children.count &&
              strcmp(base_name(record->children.items[next]->path), entry.name) == 0;
    if (in_step) add_record(records, record->children.items[next++]);
  }
  if (in_step && next == record->children.count) return;
  records->count = 0;
  plain_array<found_child> found;
  if (!found.grow(record->children.count)) out_of_memory();
  for (size_t i = 0; i < record->children.count; ++i) {
    walk_record *child = record->children.items[i];
    found.items[found.count++] = {child, base_name(child->path), false};
  }
  // In name order; equal names are told apart by take_found.
  qsort(found.items, found.count, sizeof(found_child), compare_found);
  for (size_t i = 0; i < file_table.count; ++i) {
    const file_entry &entry = file_table.entries[i];
    if (!is_queued(entry, true)) continue;
    walk_record *child = take_found(found.items, found.count, entry);
    if (!child) {
      const directory_check check =
          child_check(plan, record->path, record->opened.identity, identity_in_table(entry));
      child = new_walk_record(record->path, entry.name, nullptr, check, true);
    }
    add_record(records, child);
  }
  for (size_t i = 0; i < found.count; ++i)
    if (!found.items[i].taken) abandon(found.items[i].record);
  found.release();
}

// Pushes the subdirectories of record, read ahead, in table order, on the
// stack only: those the helper made are in the claim list already.
void push_read_ahead_children(const read_plan &plan, walk_record *record) {
  plain_array<walk_record *> records;
  match_children(plan, record, &records);
  record->children.release();
  for (size_t i = records.count; i-- > 0;) push_on_stack(records.items[i]);
  records.release();
}

}  // namespace

void walk_push_children(const read_plan &plan, walk_record *record, const file_identity &listed,
                        kept_directory *kept) {
  if (record->state.load(std::memory_order_relaxed) == walk_state::ready)
    push_read_ahead_children(plan, record);
  else
    queue_table_directories(plan, record->path, true, listed, kept);
}
