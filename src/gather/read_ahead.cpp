// The read-ahead helpers (see read_ahead.h): each claims the first waiting
// record of the walk, reads and examines its directory into the record's
// batch with the calls reading it on the printing thread makes, puts its
// entries in the walk's order where that can be foreseen, makes its
// subdirectories' records, and hands it back ready. Everything here
// allocates with plain malloc: a helper short of memory gives its record
// back unread and the helpers step back.
#include "src/gather/read_ahead.h"

#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "lib/read_timing.h"
#include "lib/thread_pool.h"
#include "src/gather/directory_open.h"
#include "src/gather/entry_batch.h"
#include "src/gather/sliced_read.h"
#include "src/gather/walk_claim.h"
#include "src/gather/walk_queue.h"

namespace {

// The helpers, and how they fare: started by the printing thread as the
// walk finds work for them (grow_read_ahead), and more of them when their
// reads mostly wait on the file system.
struct read_ahead_record {
  const read_plan *plan = nullptr;  // the run's, set before the first helper starts
  bool set_up = false;              // printing thread
  int for_processors = 0;           // helpers wanted while reads are quick
  int most = 0;                     // helpers at most, when reads are slow
  int started = 0;                  // printing thread
  // The time the helpers took reading records, on the clock and on their
  // own processor time.
  read_times times;
};

read_ahead_record read_ahead;

// What a helper reads a directory into before it is packed into its
// record (see read_record).
thread_local entry_batch helper_scratch;

// Bytes a record read ahead takes, about, for every byte of its
// directory's size as its status tells (a name's record in the directory
// takes 20 to 40 bytes, its entry, details and examination in a batch some
// 130, twice while the batch grows).
constexpr off_t record_bytes_per_directory_byte = 16;

// Whether the directory open as fd, of size bytes as its status tells, is
// left to the printing thread: one it reads in slices under plan, or, under
// a limit on the address space, one too large for a helper's share of the
// memory the helpers may hold.
bool left_to_printing_thread(const read_plan &plan, int fd, off_t size) {
  if (sliced_read_expected(plan, fd, size)) return true;
  const size_t share = thread_pool.helper_memory / static_cast<size_t>(thread_pool.threads);
  return size > 0 && static_cast<size_t>(size) > share / record_bytes_per_directory_byte;
}

bool short_of_memory(const entry_batch &batch) {
  if (batch.out_of_memory || batch.read_error == ENOMEM) return true;
  for (size_t k = 0; k < batch.outcomes.count; ++k)
    if (batch.outcomes.items[k].out_of_memory) return true;
  return false;
}

// Puts the entries of record in the order the listing's name sort will
// give them, where the walk's order is by bytes: reversed on request, equal
// names (which a directory changing while read can give twice) in the
// order read. False when memory ran out.
bool foresee_order(const read_plan &plan, walk_record *record) {
  const entry_batch &batch = record->batch;
  const size_t count = batch.entries.count;
  if (plan.order == walk_order::as_read || count < 2 || count > UINT32_MAX) return true;
  if (!record->order.grow(count)) return false;
  for (size_t i = 0; i < count; ++i) record->order.items[i] = static_cast<uint32_t>(i);
  record->order.count = count;
  const char *names = batch.names.items;
  const batch_entry *entries = batch.entries.items;
  const bool reverse = plan.order == walk_order::bytes_reversed;
  // A total order (ties broken by place), so any sort gives this one result.
  std::sort(record->order.items, record->order.items + count, [=](uint32_t a, uint32_t b) {
    const int result = strcmp(names + entries[a].name_offset, names + entries[b].name_offset);
    if (result != 0) return reverse ? result > 0 : result < 0;
    return a < b;
  });
  return true;
}

// Whether the entry of batch is a directory the walk lists.
bool lists_subdirectory(const entry_batch &batch, const batch_entry &entry) {
  if (is_self_or_parent(batch.names.items + entry.name_offset)) return false;
  if (!entry.examined) return entry.given_kind == kind_directory;
  const examination &outcome = batch.outcomes.items[entry.examined - 1];
  return outcome.status_error == 0 && !outcome.out_of_memory &&
         S_ISDIR(batch.details.items[entry.examined - 1].status.st_mode);
}

// Makes the records of the subdirectories of record, in the walk's order
// where foreseen; false (none made) when memory ran out.
bool make_children(const read_plan &plan, walk_record *record) {
  const entry_batch &batch = record->batch;
  for (size_t k = 0; k < batch.entries.count; ++k) {
    const size_t i = record->order.count ? record->order.items[k] : k;
    const batch_entry &entry = batch.entries.items[i];
    if (!lists_subdirectory(batch, entry)) continue;
    file_identity self = {};
    if (entry.examined) {
      const file_more &more = batch.outcomes.items[entry.examined - 1].more;
      self = {more.device, more.st_ino, true};
    }
    const directory_check check = child_check(plan, record->path, record->opened.identity, self);
    walk_record *child = new_walk_record(record->path, batch.names.items + entry.name_offset,
                                         nullptr, check, false);
    if (!child || !record->children.grow(record->children.count + 1)) {
      if (child) discard_walk_record(child);
      for (size_t c = 0; c < record->children.count; ++c)
        discard_walk_record(record->children.items[c]);
      record->children.release();
      return false;
    }
    record->children.items[record->children.count++] = child;
  }
  return true;
}

// Holds the directory, still open, for the children of record to be
// opened relative to, or closes it (a failure kept for the printing thread
// to report with the entries).
void hold_or_close(const read_plan &plan, walk_record *record, disk_directory *directory) {
  const size_t count = record->children.count;
  if (count > 0 && !plan.follow_links) {
    if (held_parent *held = hold_parent(directory, record->path, count)) {
      for (size_t i = 0; i < count; ++i) record->children.items[i]->check.from = held;
      return;
    }
  }
  record->batch.close_error = disk().close_directory(directory);
}

size_t bytes_of(const walk_record &record) {
  const entry_batch &batch = record.batch;
  size_t bytes = sizeof(walk_record) + strlen(record.path) + batch.names.count +
                 batch.entries.count * sizeof(batch_entry) +
                 batch.details.count *
                     (sizeof(file_details) + sizeof(examination) + sizeof(size_t)) +
                 record.order.count * sizeof(uint32_t) +
                 record.children.count * sizeof(walk_record *);
  for (size_t k = 0; k < batch.outcomes.count; ++k)
    if (const file_link *link = batch.outcomes.items[k].more.link)
      bytes += sizeof(file_link) + strlen(link->name) + 1;
  return bytes;
}

// Gives up what reading record held, for the printing thread to read it
// again from the start.
bool give_back(walk_record *record, disk_directory *directory) {
  if (directory->fd >= 0) disk().close_directory(directory);
  release_batch(&record->batch);
  record->order.release();
  record->opened = {};
  return false;
}

// Does the examinations read_batch left in batch, of entries of the
// directory at path open as dir_fd: on this thread while status reads are
// quick; once they are slow (a file system behind a slow link), or when the
// parallel paths are forced on, the rest are spread over the pool, each
// with a request of its own in flight.
void examine_read_batch(const read_plan &plan, entry_batch *batch, const char *path, int dir_fd) {
  time_first_examinations(plan, batch, path, dir_fd);
  const size_t count = batch->details.count;
  if (count - batch->examined >= 2 && (status_reads_slow() || thread_pool.forced)) {
    batch_examination job = {&plan, batch, path, dir_fd, batch->examined};
    run_waiting_in_parallel(count - batch->examined, 1, examine_batch_part, &job);
    batch->examined = count;
    return;
  }
  examine_batch(plan, batch, path, dir_fd);
}

// Reads the directory of record as the walk opens it, under plan. False
// when it is left to the printing thread, unread.
bool read_record(const read_plan &plan, walk_record *record) {
  disk_directory directory = {-1, nullptr};
  // Its identity is read also when it is opened relative to its parent:
  // its subdirectories' checks name it.
  if (!open_checked_directory(plan, record->path, record->check, &directory, &record->opened,
                              true)) {
    // For want of descriptors, which the helpers' own may have caused, or
    // of memory: left to the printing thread, which has more of both.
    const int errnum = record->opened.open_error;
    if (errnum == EMFILE || errnum == ENFILE || errnum == ENOMEM) return give_back(record, &directory);
    finish_opening(record);
    return true;
  }
  if (record->opened.identity.known &&
      left_to_printing_thread(plan, directory.fd, record->opened.size))
    return give_back(record, &directory);
  // Read into this helper's own batch, kept from one directory to the next,
  // then moved into the record in one allocation of exactly its size.
  entry_batch &scratch = helper_scratch;
  batch_reader reader;
  start_batch_reader(&reader, &directory, record->path);
  read_batch(&reader, plan, SIZE_MAX, &scratch);
  examine_read_batch(plan, &scratch, record->path, directory.fd);
  const bool packed = !short_of_memory(scratch) && pack_batch(&scratch, &record->batch);
  if (!packed) clear_batch(&scratch);
  if (!packed || !foresee_order(plan, record) || !make_children(plan, record)) {
    step_back_helpers();
    return give_back(record, &directory);
  }
  // Read for good: the parent it was opened in is no longer needed for it.
  finish_opening(record);
  hold_or_close(plan, record, &directory);
  record->bytes = bytes_of(*record);
  return true;
}

// Timing a read costs two calls to the system for the thread's processor
// time, as many as reading a small directory makes. So once the helpers'
// sums hold this many reads, each helper times only one read in
// timed_read_stride: the sums stay a fair sample, at an eighth of the cost.
constexpr uint64_t reads_timed_in_full = 64;
constexpr unsigned timed_read_stride = 8;

// Records this helper has read since its sums were full enough.
thread_local unsigned reads_since_full = 0;

// read_record, its times added to the helpers' sums (see above).
bool timed_read(const read_plan &plan, walk_record *record) {
  if (read_ahead.times.reads.load(std::memory_order_relaxed) >= reads_timed_in_full &&
      reads_since_full++ % timed_read_stride != 0)
    return read_record(plan, record);
  const read_start start = start_read_timing();
  const bool read = read_record(plan, record);
  add_read_time(&read_ahead.times, start, 1);
  return read;
}

void *read_ahead_thread(void *) {
  const read_plan &plan = *read_ahead.plan;
  walk_record *record = walk_claim();
  for (;;) {
    if (helpers_stepped_back()) {
      // Left unread, and no more claimed: the printing thread reads on alone.
      walk_finish_claim(record, false);
      return nullptr;
    }
    record = walk_finish_and_claim(record, timed_read(plan, record));
  }
}

// How many helpers to start at most, of wanted, so that the directories
// they have open never come close to the process's limit of descriptors:
// the one-thread walk has only one open at a time (besides the standard
// streams and those held), and a listing must not fail for want of
// descriptors where it would not.
int helpers_for_descriptors(int wanted) {
  constexpr rlim_t spared = 16;
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur == RLIM_INFINITY) return wanted;
  const rlim_t budget = limit.rlim_cur > spared ? limit.rlim_cur - spared : 0;
  return static_cast<rlim_t>(wanted) < budget / 4 ? wanted : static_cast<int>(budget / 4);
}

// Helpers read ahead with at least this many while reads are quick, even on
// fewer processors: a helper spends much of a directory waiting on the
// system's calls, and on two processors three helpers took -R of /usr from
// 153 to 94 ms (one helper: no gain).
constexpr int fewest_helpers = 3;

// With reads that mostly wait (a network file system), helpers at most:
// each has one request in flight, and far more than the processors are
// needed to keep a slow link busy.
constexpr int most_helpers = most_threads_in_flight;

// Sets up the helpers' share of the walk once: how many they may be, and
// the descriptors and memory that leaves them.
void set_up_read_ahead(const read_plan &plan) {
  read_ahead.set_up = true;
  read_ahead.plan = &plan;
  // Under a limit on the address space, no more helpers than threads were
  // made room for (see configure_thread_pool).
  const bool limited = thread_pool.helper_memory != SIZE_MAX;
  const int for_processors =
      limited ? thread_pool.threads - 1 : std::max(thread_pool.threads - 1, fewest_helpers);
  read_ahead.most = helpers_for_descriptors(limited ? for_processors : std::max(for_processors, most_helpers));
  read_ahead.for_processors = std::min(for_processors, read_ahead.most);
  if (read_ahead.most <= 0) return;
  set_held_parent_budget(read_ahead.most);
  expect_helpers();
  set_walk_memory_bound(std::min(walk_memory_bound, thread_pool.helper_memory));
}

}  // namespace

bool read_ahead_wanted(const read_plan &plan) {
  return plan.recurse && thread_pool.threads >= minimum_read_ahead_threads;
}

void grow_read_ahead(const read_plan &plan) {
  if (!read_ahead_wanted(plan) || helpers_stepped_back()) return;
  if (!read_ahead.set_up) set_up_read_ahead(plan);
  // No helper before there is a directory for it: the walk reads the next
  // one itself.
  const size_t waiting = walk_waiting();
  if (waiting < 2) return;
  const int limit = reads_seen_slow(read_ahead.times) ? read_ahead.most : read_ahead.for_processors;
  const int target = waiting - 1 < static_cast<size_t>(limit) ? static_cast<int>(waiting - 1) : limit;
  while (read_ahead.started < target && start_helper_thread(read_ahead_thread))
    ++read_ahead.started;
}
