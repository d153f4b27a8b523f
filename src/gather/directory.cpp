// Reading one directory's entries into the file table as a read plan asks,
// in entry batches (see directory.h).
#include "src/gather/directory.h"

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <optional>

#include "lib/diagnose.h"
#include "lib/thread_pool.h"
#include "src/base/run_state.h"
#include "src/gather/directory_open.h"
#include "src/gather/disk.h"
#include "src/gather/entry_batch.h"
#include "src/gather/sliced_read.h"
#include "src/gather/walk_queue.h"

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

bool open_directory_reading(const read_plan &plan, const char *path, directory_reading *reading,
                            const directory_check &check, bool identity_wanted) {
  *reading = {};
  reading->path = path;
  open_outcome outcome;
  if (!open_checked_directory(plan, path, check, &reading->directory, &outcome,
                              identity_wanted)) {
    report_open_failure(path, outcome);
    return false;
  }
  reading->identity = outcome.identity;
  start_batch_reader(&reading->reader, &reading->directory, path);
  return true;
}

namespace {

void hand_names(const entry_batch &batch, size_t begin, size_t end,
                void (*take)(const char *name)) {
  for (size_t i = begin; i < end; ++i) take(batch.names.items + batch.entries.items[i].name_offset);
}

// Reports a failure to read the directory at path, as add_batch does.
void report_read_failure(const char *path, int errnum) {
  if (errnum == ENOMEM) out_of_memory();
  report_failure(path, errnum);
}

// Hands up to limit more names from the batches of a sliced read to take;
// returns how many. Once they are all handed over, the sliced read ends
// and the one reader reads on (reading->sliced is cleared); false when the
// rest could not be handed to it (reported, as a failure to read).
bool hand_sliced_names(directory_reading *reading, size_t limit, void (*take)(const char *name),
                       size_t *handed) {
  while (*handed < limit) {
    if (!reading->slice || reading->slice_next == reading->slice->entries.count) {
      reading->slice = take_sliced_batch();
      reading->slice_next = 0;
      if (!reading->slice) break;
      continue;
    }
    const size_t end =
        std::min(reading->slice->entries.count, reading->slice_next + limit - *handed);
    hand_names(*reading->slice, reading->slice_next, end, take);
    *handed += end - reading->slice_next;
    reading->slice_next = end;
  }
  if (reading->slice) return true;
  reading->sliced = false;
  int errnum = 0;
  if (end_sliced_read(&errnum) != rest_failed) return true;
  report_read_failure(reading->path, errnum);
  return false;
}

}  // namespace

bool read_directory_names(const read_plan &plan, directory_reading *reading, size_t limit,
                          void (*take)(const char *name)) {
  if (!reading->begun) {
    reading->begun = true;
    reading->sliced = begin_sliced_read(plan, &reading->reader);
  }
  // The names come in parts of limit as one reader's would, wherever the
  // slices end.
  size_t handed = 0;
  if (reading->sliced && !hand_sliced_names(reading, limit, take, &handed)) return false;
  if (handed == limit) return true;
  int errnum = 0;
  const bool more = read_names(&reading->reader, plan, limit - handed, take, &errnum);
  if (errnum) report_read_failure(reading->path, errnum);
  return more;
}

void close_directory_reading(directory_reading *reading) {
  if (const int errnum = disk().close_directory(&reading->directory))
    report_failure(reading->path, errnum);
}

namespace {

// Wanted entries read into one batch by one thread, which examines and
// adds each batch before it reads the next: small enough that a batch's
// records stay within the room clear_batch keeps (its names are still in
// the cache when they are copied into the table), large enough that a
// batch costs nothing measurable.
constexpr size_t alone_batch_size = 4096;

// With threads, one batch is examined on the pool while the next is read
// here: reading the names and examining them take about as long, and one
// hides the other. Two batches of this many wanted entries alternate;
// tiny ones when the parallel paths are forced on, so that small
// directories exercise the overlap too.
constexpr size_t pool_batch_size = 4096;
constexpr size_t forced_batch_size = 3;

// Examinations handed to one thread of the pool at a time.
constexpr size_t examination_chunk = 32;

// The pool puts at most threads_per_range threads (8) on one range: the
// status calls of one directory's entries contend for that directory's
// entry in the kernel's name cache; with a cold cache (every lookup a new
// cache entry) 15 threads spent most of their time spinning on its lock:
// -l on 200,000 files took 0.9 s with 15 threads, 0.55 s with 8 (one
// thread: 1.3 s), while with a warm cache 8 threads are within 6 % of 15.

entry_batch batches[2];

// Adds batch, read from reading's directory, to the table and empties it.
uint64_t add_and_clear(const read_plan &plan, const directory_reading &reading,
                       entry_batch *batch) {
  const uint64_t blocks = add_batch(plan, batch, reading.path, reading.directory.fd);
  clear_batch(batch);
  return blocks;
}

// Reads the whole directory into the table on this thread alone, a batch
// at a time. Returns the blocks of the entries added.
uint64_t read_alone(const read_plan &plan, directory_reading *reading) {
  entry_batch *batch = &batches[0];
  uint64_t blocks = 0;
  bool more = true;
  while (more) {
    more = read_batch(&reading->reader, plan, alone_batch_size, batch);
    examine_batch(plan, batch, reading->path, reading->directory.fd);
    blocks += add_and_clear(plan, *reading, batch);
  }
  return blocks;
}

// Adds the batches of a sliced read of the directory, when it is read in
// slices, to the table, adding their blocks to *blocks. False when the
// rest could not be handed to the one reader (reported, as a failure to
// read the directory): else it reads on.
bool add_slices(const read_plan &plan, directory_reading *reading, uint64_t *blocks) {
  if (!begin_sliced_read(plan, &reading->reader)) return true;
  while (entry_batch *slice = take_sliced_batch())
    *blocks += add_batch(plan, slice, reading->path, reading->directory.fd);
  int errnum = 0;
  if (end_sliced_read(&errnum) != rest_failed) return true;
  report_read_failure(reading->path, errnum);
  return false;
}

// Reads the whole directory into the table with the pool: in slices where
// it may be, then each batch examined on the pool while the next is read.
// Returns the blocks of the entries added.
uint64_t read_with_pool(const read_plan &plan, directory_reading *reading) {
  uint64_t blocks = 0;
  if (!add_slices(plan, reading, &blocks)) return blocks;
  const size_t size = thread_pool.forced ? forced_batch_size : pool_batch_size;
  const int fd = reading->directory.fd;
  parallel_run run;
  batch_examination job = {};
  entry_batch *on_pool = nullptr;  // the batch being examined on the pool
  for (entry_batch *batch = &batches[0];; batch = batch == &batches[0] ? &batches[1] : &batches[0]) {
    const bool more = read_batch(&reading->reader, plan, size, batch);
    if (on_pool) {
      finish_in_parallel(&run);
      on_pool->examined = on_pool->details.count;
      blocks += add_and_clear(plan, *reading, on_pool);
      on_pool = nullptr;
    }
    // Status reads that wait (a file system behind a slow link) are
    // spread over more threads, one each.
    time_first_examinations(plan, batch, reading->path, fd);
    const bool waits = status_reads_slow();
    job = {&plan, batch, reading->path, fd, batch->examined};
    const size_t count = batch->details.count - batch->examined;
    if (!more) {
      // The last batch: this thread examines with the pool.
      if (waits)
        run_waiting_in_parallel(count, 1, examine_batch_part, &job);
      else
        run_in_parallel(count, examination_chunk, examine_batch_part, &job);
      batch->examined = batch->details.count;
      return blocks + add_and_clear(plan, *reading, batch);
    }
    if (waits)
      start_waiting_in_parallel(&run, count, 1, examine_batch_part, &job);
    else
      start_in_parallel(&run, count, examination_chunk, examine_batch_part, &job);
    on_pool = batch;
  }
}

}  // namespace

std::optional<uint64_t> read_directory(const read_plan &plan, const char *path,
                                       const directory_check &check, file_identity *identity,
                                       kept_directory *keep, bool identity_wanted) {
  directory_reading reading;
  if (!open_directory_reading(plan, path, &reading, check, identity_wanted)) return std::nullopt;
  if (identity) *identity = reading.identity;
  reset_file_table();
  const uint64_t blocks =
      thread_pool.threads > 1 ? read_with_pool(plan, &reading) : read_alone(plan, &reading);
  for (entry_batch &batch : batches) trim_batch(&batch);
  if (keep && plan.recurse && !plan.follow_links)
    *keep = {reading.directory, path};
  else
    close_directory_reading(&reading);
  return blocks;
}
