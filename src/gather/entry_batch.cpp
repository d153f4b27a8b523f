// Entry batches: filling them as one reader of a directory would, on any
// thread, and adding them to the file table on the printing thread.
#include "src/gather/entry_batch.h"

#include <cerrno>
#include <cstring>

#include "lib/diagnose.h"
#include "lib/read_timing.h"
#include "lib/thread_pool.h"
#include "src/base/run_state.h"
#include "src/gather/directory.h"

void start_batch_reader(batch_reader *reader, disk_directory *directory, const char *path) {
  // A directory whose opening proved that it can be searched has its
  // types trusted from the start: the status of its first wanted entry
  // would tell nothing more.
  *reader = {directory, path, strlen(path), directory->searched, directory->searched};
}

namespace {

// Gives the entry about to be appended to batch, whose name will lie at
// name_offset, the next examination slot; false when memory ran out.
// Apart, as most entries need none.
__attribute__((noinline)) bool add_examination(entry_batch *batch, size_t name_offset) {
  const size_t k = batch->details.count;
  if (k == UINT32_MAX || !batch->details.grow(k + 1) || !batch->outcomes.grow(k + 1) ||
      !batch->examined_names.grow(k + 1))
    return false;
  batch->details.items[k] = {};
  batch->outcomes.items[k] = {};
  batch->examined_names.items[k] = name_offset;
  batch->details.count = batch->outcomes.count = batch->examined_names.count = k + 1;
  return true;
}

// Appends name with given kind to batch, with an examination slot when
// examine; false when memory ran out (nothing appended).
inline bool append_entry(entry_batch *batch, const char *name, file_kind given, bool examine) {
  const size_t size = strlen(name) + 1;
  const size_t offset = batch->names.count;
  const size_t count = batch->entries.count;
  if (!batch->names.grow(offset + size) || !batch->entries.grow(count + 1)) return false;
  if (examine && !add_examination(batch, offset)) return false;
  const uint32_t examined = examine ? static_cast<uint32_t>(batch->details.count) : 0;
  memcpy(batch->names.items + offset, name, size);
  batch->entries.items[count] = {offset, examined, given};
  batch->entries.count = count + 1;
  batch->names.count = offset + size;
  return true;
}

void examine_slot(const read_plan &plan, entry_batch *batch, size_t k, const char *path,
                  int dir_fd) {
  batch->details.items[k] = {};
  examine_entry(plan, batch->names.items + batch->examined_names.items[k], path, dir_fd,
                &batch->details.items[k], &batch->outcomes.items[k]);
}

const char *name_of(const entry_batch &batch, const batch_entry &entry) {
  return batch.names.items + entry.name_offset;
}

// Whether the directory's types can be trusted depends on the first wanted
// entry, just appended to batch: if its status cannot be read (a directory
// that can be read but not searched, a path too long to reach), no entry's
// can, and every entry is examined so that each failure is reported. It is
// examined at once.
__attribute__((noinline)) void decide_trust(batch_reader *reader, const read_plan &plan,
                                            bool examine, entry_batch *batch) {
  reader->first_examined = true;
  if (!examine) return;
  const size_t k = batch->details.count - 1;
  examine_slot(plan, batch, k, reader->path, reader->directory->fd);
  // Only the entries after it are left to examine_batch.
  if (batch->examined == k) batch->examined = k + 1;
  const examination &outcome = batch->outcomes.items[k];
  reader->types_trusted = outcome.status_error == 0 && !outcome.out_of_memory;
}

}  // namespace

bool take_read_entry(batch_reader *reader, const read_plan &plan, const disk_entry &item,
                     entry_batch *batch) {
  if (!entry_wanted(plan, item.name)) return true;
  const file_kind given = reader->types_trusted && entry_type_usable(reader->path_length, item.name)
                              ? kind_of_entry_type(item.type)
                              : kind_unknown;
  const bool examine = needs_examination(plan, false, given);
  if (!append_entry(batch, item.name, given, examine)) {
    batch->out_of_memory = true;
    return false;
  }
  if (!reader->first_examined && plan.kinds_from_entries) decide_trust(reader, plan, examine, batch);
  return true;
}

bool read_batch(batch_reader *reader, const read_plan &plan, size_t limit, entry_batch *batch) {
  disk_entry item;
  int errnum = 0;
  const size_t until = batch->entries.count + limit;
  while (batch->entries.count < until) {
    const entry_result result = disk().read_entry(reader->directory, &item, &errnum);
    if (result != entry_read) {
      if (result == entry_failed) batch->read_error = errnum;
      batch->ended = true;
      return false;
    }
    if (!take_read_entry(reader, plan, item, batch)) return false;
  }
  return true;
}

bool read_names(batch_reader *reader, const read_plan &plan, size_t limit,
                void (*take)(const char *name), int *read_error) {
  // Nothing is examined, so the entry filter is the whole of the reading
  // rule; the names go on without a copy in a batch.
  disk_entry item;
  *read_error = 0;
  for (size_t handed = 0; handed < limit;) {
    const entry_result result = disk().read_entry(reader->directory, &item, read_error);
    if (result != entry_read) {
      if (result != entry_failed) *read_error = 0;
      return false;
    }
    if (!entry_wanted(plan, item.name)) continue;
    take(item.name);
    ++handed;
  }
  return true;
}

void examine_batch_range(const read_plan &plan, entry_batch *batch, const char *path, int dir_fd,
                         size_t begin, size_t end) {
  for (size_t k = begin; k < end; ++k) examine_slot(plan, batch, k, path, dir_fd);
}

void examine_batch(const read_plan &plan, entry_batch *batch, const char *path, int dir_fd) {
  examine_batch_range(plan, batch, path, dir_fd, batch->examined, batch->details.count);
  batch->examined = batch->details.count;
}

void examine_batch_part(size_t begin, size_t end, void *context) {
  const auto *job = static_cast<const batch_examination *>(context);
  examine_batch_range(*job->plan, job->batch, job->path, job->dir_fd, job->first + begin,
                      job->first + end);
}

namespace {

// The time status reads timed by time_first_examinations took, on the clock
// and on their threads' processor time.
read_times status_reads;

// Examinations of each batch timed while the reads are not known to be
// slow: enough that directories read at once as a walk widens see it early.
// Once they are, one a batch keeps the sums current, so that a listing
// whose reads turn quick (or were only seen slow on a busy machine) goes
// back to examining them as it does on a local disk.
constexpr size_t timed_examinations = 4;

}  // namespace

void time_first_examinations(const read_plan &plan, entry_batch *batch, const char *path,
                             int dir_fd) {
  const size_t first = batch->examined;
  const size_t left = batch->details.count - first;
  // Forced parallel paths hand every examination to the pool instead.
  if (left < 2 || thread_pool.waiting_threads <= 1 || thread_pool.forced) return;
  const size_t most = status_reads_slow() ? 1 : timed_examinations;
  const size_t timed = left < most ? left : most;
  const read_start start = start_read_timing();
  examine_batch_range(plan, batch, path, dir_fd, first, first + timed);
  add_read_time(&status_reads, start, timed);
  batch->examined = first + timed;
}

bool status_reads_slow() { return reads_seen_slow(status_reads); }

namespace {

// The path of the entry name of the directory at path, for a diagnostic:
// in a buffer reused from one call to the next. Printing thread.
const char *entry_path(const char *path, const char *name) {
  static char *buffer = nullptr;
  static size_t size = 0;
  const size_t needed = join_entry_path(nullptr, 0, path, name) + 1;
  if (needed > size) {
    size = needed * 2;
    buffer = static_cast<char *>(heap_realloc(buffer, size));
  }
  join_entry_path(buffer, size, path, name);
  return buffer;
}

// Settles the examined entry of batch: redoes an examination a helper
// could not do for want of memory, reports what it met, and adds the entry
// unless its status could not be read. Returns its counted blocks.
uint64_t add_examined(const read_plan &plan, entry_batch *batch, const batch_entry &entry,
                      const char *path, int dir_fd, bool tally) {
  const size_t k = entry.examined - 1;
  const char *name = name_of(*batch, entry);
  examination &outcome = batch->outcomes.items[k];
  const file_details &details = batch->details.items[k];
  if (outcome.out_of_memory && outcome.on_helper) {
    free(outcome.more.link);
    examine_slot(plan, batch, k, path, dir_fd);
  }
  if (outcome.out_of_memory) out_of_memory();
  if (outcome.status_error || outcome.link_error)
    report_failure(entry_path(path, name),
                   outcome.status_error ? outcome.status_error : outcome.link_error);
  if (outcome.status_error) return 0;
  file_entry *added = next_entry_slot();
  set_pooled_name(added, name, tally);
  const mode_t mode = details.status.st_mode;
  added->details = keep_details(details.status, outcome.more, false, plan.keep_index);
  added->kind = kind_of(plan, mode, false);
  ++file_table.count;
  // The table owns the link record now.
  outcome.more.link = nullptr;
  return counted_blocks(mode, outcome.more.st_blocks);
}

}  // namespace

uint64_t add_batch(const read_plan &plan, entry_batch *batch, const char *path, int dir_fd,
                   const uint32_t *order) {
  // Names are tallied by their first byte for the one-thread name sort;
  // with threads the sort counts them itself, in parallel.
  const bool tally = thread_pool.threads <= 1;
  uint64_t blocks = 0;
  for (size_t i = 0; i < batch->entries.count; ++i) {
    const batch_entry &entry = batch->entries.items[order ? order[i] : i];
    if (entry.examined) {
      blocks += add_examined(plan, batch, entry, path, dir_fd, tally);
      continue;
    }
    file_entry *added = next_entry_slot();
    set_pooled_name(added, name_of(*batch, entry), tally);
    added->details = {0};
    added->kind = entry.given_kind;
    ++file_table.count;
  }
  batch->entries.count = 0;
  if (batch->out_of_memory) out_of_memory();
  // The entries read before a failure are kept; the failure is not taken
  // for the directory's end.
  if (batch->read_error) {
    if (batch->read_error == ENOMEM) out_of_memory();
    report_failure(path, batch->read_error);
  }
  if (batch->close_error) report_failure(path, batch->close_error);
  return blocks;
}

namespace {

// Room a batch keeps from one use to the next: enough for a few thousand
// examined entries; a larger batch gives its room back. Trimmed, enough
// for a few hundred.
constexpr size_t kept_batch_bytes = 1u << 20;
constexpr size_t trimmed_batch_bytes = 64 * 1024;

size_t room_of(const entry_batch &batch) {
  return batch.names.capacity + batch.entries.capacity * sizeof(batch_entry) +
         batch.details.capacity * sizeof(file_details) +
         batch.outcomes.capacity * sizeof(examination) +
         batch.examined_names.capacity * sizeof(size_t);
}

void free_links(entry_batch *batch) {
  for (size_t k = 0; k < batch->outcomes.count; ++k) {
    free(batch->outcomes.items[k].more.link);
    batch->outcomes.items[k].more.link = nullptr;
  }
}

// Points array at count items of T at *at in a block, and moves *at on.
template <typename T>
void place_in_block(plain_array<T> *array, char **at, size_t count) {
  array->items = count ? reinterpret_cast<T *>(*at) : nullptr;
  array->count = array->capacity = count;
  *at += count * sizeof(T);
}

template <typename T>
void copy_items(plain_array<T> *into, const plain_array<T> &from) {
  if (from.count) memcpy(into->items, from.items, from.count * sizeof(T));
}

}  // namespace

bool pack_batch(entry_batch *from, entry_batch *into) {
  const size_t n = from->entries.count, k = from->details.count;
  // Widest alignment first.
  static_assert(alignof(file_details) <= 8 && alignof(examination) <= 8 &&
                alignof(batch_entry) <= 8 && alignof(size_t) <= 8);
  const size_t size = k * (sizeof(file_details) + sizeof(examination) + sizeof(size_t)) +
                      n * sizeof(batch_entry) + from->names.count;
  char *block = size ? static_cast<char *>(malloc(size)) : nullptr;
  if (size && !block) return false;
  *into = {};
  into->block = block;
  char *at = block;
  place_in_block(&into->details, &at, k);
  place_in_block(&into->outcomes, &at, k);
  place_in_block(&into->examined_names, &at, k);
  place_in_block(&into->entries, &at, n);
  place_in_block(&into->names, &at, from->names.count);
  copy_items(&into->details, from->details);
  copy_items(&into->outcomes, from->outcomes);
  copy_items(&into->examined_names, from->examined_names);
  copy_items(&into->entries, from->entries);
  copy_items(&into->names, from->names);
  into->examined = from->examined;
  into->read_error = from->read_error;
  into->close_error = from->close_error;
  into->out_of_memory = from->out_of_memory;
  into->ended = from->ended;
  // The link records now belong to into.
  from->outcomes.count = 0;
  clear_batch(from);
  return true;
}

void clear_batch(entry_batch *batch) {
  free_links(batch);
  if (batch->block || room_of(*batch) > kept_batch_bytes) {
    release_batch(batch);
    return;
  }
  batch->names.count = batch->entries.count = 0;
  batch->details.count = batch->outcomes.count = batch->examined_names.count = 0;
  batch->examined = 0;
  batch->read_error = batch->close_error = 0;
  batch->out_of_memory = batch->ended = false;
}

void trim_batch(entry_batch *batch) {
  if (room_of(*batch) > trimmed_batch_bytes)
    release_batch(batch);
  else
    clear_batch(batch);
}

void release_batch(entry_batch *batch) {
  free_links(batch);
  if (batch->block) {
    free(batch->block);
    *batch = {};
    return;
  }
  batch->names.release();
  batch->entries.release();
  batch->details.release();
  batch->outcomes.release();
  batch->examined_names.release();
  *batch = {};
}
