// Reading one large directory with several readers at once, through the
// disk interface: the look at the one reader's first read, the checks that
// the directory reads in hash order, the slices read into entry batches
// (and examined) on the thread pool, and handing the batches out in the one
// reader's order.
#include "src/gather/sliced_read.h"

#include <malloc.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "lib/mutex.h"
#include "lib/thread_pool.h"
#include "src/gather/examine.h"

namespace {

// The first read, as large as the one reader's own reads. With the parallel
// paths forced on it is small, so that directories of a few dozen entries
// are read in slices too.
constexpr size_t first_read_size = directory_read_size;
constexpr size_t forced_first_read_size = 1024;

// A directory smaller than this (its size as its status tells; about 30
// entries of short names per KiB) is read by the one reader: below it,
// waking the threads and opening a descriptor per slice cost about what
// reading in parallel saves. Measured on 15 threads: reading names alone
// breaks even at about 8,000 entries (270 KiB), reading and examining them
// at about 4,000 (135 KiB).
constexpr off_t smallest_sliced_size = 256 * 1024;
constexpr off_t smallest_examined_size = 128 * 1024;

// A slice for every slice_size of the directory's size (about 1,600 short
// names), and when the readers examine the entries, at least
// slices_per_thread per thread, so that the threads that finish early take
// more and one slow thread holds up little. Reading names alone, a reading
// thread for every size_per_thread of it, so that each has enough to read
// to be worth its start.
constexpr off_t slice_size = 64 * 1024;
constexpr size_t slices_per_thread = 4;
constexpr off_t size_per_thread = 128 * 1024;
// What the readers read waits until it is taken: at most this many slices
// per thread are read ahead of the one being taken, so that what waits
// stays small however large the directory (a listing printed as it is read
// stays small too), but enough that a reader seldom waits for room. A
// slice's batch takes about 30 bytes per entry of short names, some 50 KiB
// for a slice of 1,600 (names printed as read, 1,000,000 on 15 threads:
// 11.8 MB at most with 8 slices per thread, 7.6 with 4, 6.4 with 2, taking
// 26.8, 27.9 and 28.2 ms). Examined entries take more.
constexpr size_t window_per_thread = 4;
constexpr size_t examined_window_per_thread = 2;
// With the parallel paths forced on: a fixed number, more than a small
// directory has entries in some of them, so that slices read in vain are
// met too.
constexpr size_t forced_slices = 9;

// Reading threads at most when only names are read: each reads its own
// blocks of the directory, and they do not contend with one another.
constexpr int most_reading_threads = 16;
// Reading threads at most when they also examine the entries: as many as
// take one range of status calls (threads_per_range). Status calls in one
// directory contend for its entry in the kernel's name cache when the cache
// is cold: -l on 200,000 files, caches dropped, took 0.475 s with 12
// readers (4.9 s of system time) against 0.315 s with 8 (1.9 s) and 0.430
// with 4; warm, 8 readers take 0.050 s against 0.041 with 12 (1,000,000:
// 0.236 and 0.184), far inside what a warm listing needs.
constexpr int most_examining_threads = threads_per_range;

// A reader's own descriptor of the directory, opened when it reads its
// first slice and kept for the next ones; error says why it could not be.
struct reader_descriptor {
  disk_directory directory = {-1, nullptr};
  bool tried = false;
  int error = 0;
};

// The directory being read in slices, and what was read of it. Slice 0 is
// the first read, taken by the caller; slice k > 0 is read by whoever
// claims it. Each slice's batch is examined by whoever claims it.
struct sliced_read_record {
  const read_plan *plan;      // the reading's: which entries are kept and examined
  batch_reader *taker;        // the one reader's, whose directory holds the first read
  disk_directory *directory;  // taker->directory
  const char *path;           // its path, for examining its entries
  dev_t device;               // its identity, which every slice's descriptor must show
  ino_t inode;
  bool trusted;       // the directory's types are trusted, as the first read decided
  bool examine;       // most wanted entries are examined by the readers
  slice_span *spans;  // null: the rest is left to the one reader
  entry_batch *batches;
  size_t count;
  size_t window;  // slices claimed ahead of the one being taken, at most
  // What a slice's batch is expected to hold, by what the first read held:
  // wanted entries, the bytes of their names, examinations.
  size_t expected_entries;
  size_t expected_name_bytes;
  size_t expected_examinations;
  reader_descriptor taker_descriptor;  // for the slices the taker reads itself
  // Claims and completion, under lock; the pool runs the readers from
  // begin_sliced_read until the last slice is taken (running).
  mutex lock;
  condition read_done;  // a slice is read: the taker waits on it
  condition room;       // slices were taken: readers wait on it
  bool *slice_done PT_GUARDED_BY(lock);  // per slice: read and examined
  int readers_waiting GUARDED_BY(lock);  // on room
  size_t next_claim GUARDED_BY(lock);
  size_t taking GUARDED_BY(lock);  // the slice being taken, which bounds the readers' window
  bool stop GUARDED_BY(lock);
  bool running;
  parallel_run run;
  // Giving the batches, on the caller's thread.
  size_t giving;  // the slice whose batch is given next, or was given last (given)
  bool given;     // its batch was handed out and is released at the next take
  uint64_t next;  // the exact position of the entry after those given
  bool whole;     // every slice fitted and the last reached the end
};

sliced_read_record sliced_read;

// Opens the directory again for one slice's reader into *copy: a
// descriptor of its own, with its own position, showing the directory's
// identity. Returns 0, or the error number.
int open_slice_descriptor(disk_directory *copy) {
  disk_interface &d = disk();
  if (const int errnum = d.reopen_directory(sliced_read.directory->fd, copy)) return errnum;
  struct stat own;
  if (d.status_of(copy->fd, &own) != 0 || own.st_dev != sliced_read.device ||
      own.st_ino != sliced_read.inode) {
    d.close_directory(copy);
    return ESTALE;
  }
  return 0;
}

// Reads the entries of one slice with reader, on a reader's descriptor:
// from its first position to the first entry whose position is at or
// after its end, taking the wanted ones into batch; span.sound tells
// whether every read went well. Runs on any thread: writes only its slice's
// batch and span, allocates with plain malloc.
void read_entries(batch_reader *reader, slice_span &span, entry_batch *batch) {
  disk_interface &d = disk();
  disk_directory *directory = reader->directory;
  if (d.seek_directory(directory, span.from) != 0) return;
  // Counted in a copy, which stays in registers across the disk's calls.
  slice_span read = span;
  uint64_t at = span.from;  // the position of the entry to come
  size_t bytes = 0;         // of the entries read
  const read_plan &plan = *sliced_read.plan;
  disk_entry entry;
  int errnum = 0;
  while (at < read.to) {
    const entry_result result =
        d.read_entry_sized(directory, next_read_size(read, at, bytes), &entry, &errnum);
    if (result == entry_failed) return;
    if (result == entry_end) {
      read.ended = true;
      break;
    }
    if (entry.position < at || entry.after < entry.position) return;
    // Past deleted entries the next one may lie beyond the slice.
    if (entry.position >= read.to) {
      at = entry.position;
      break;
    }
    bytes += entry_record_size(strlen(entry.name));
    at = entry.after;
    ++read.count;
    if (!take_read_entry(reader, plan, entry, batch)) return;
  }
  read.after = at;
  read.sound = true;
  span = read;
}

void close_reader_descriptor(reader_descriptor *d) {
  // Only read from: closing it has nothing to report.
  if (d->tried && d->error == 0) disk().close_directory(&d->directory);
  *d = {};
}

// Reads slice k (slice 0, the first read, is taken already) on the
// reader's descriptor, and does the examinations its batch needs there:
// the descriptor is the slice's own, so that the threads do not all share
// one open file, whose count of users each call relative to it changes.
void read_slice(size_t k, reader_descriptor *d) {
  sliced_read_record &s = sliced_read;
  entry_batch *batch = &s.batches[k];
  if (!d->tried) {
    d->tried = true;
    d->error = open_slice_descriptor(&d->directory);
  }
  if (d->error != 0) {
    // The first read's entries are the directory's whatever happens here.
    if (k == 0) examine_batch(*s.plan, batch, s.path, s.directory->fd);
    // No memory for the descriptor's buffer: the reader is short of memory.
    if (k > 0 && d->error == ENOMEM) batch->out_of_memory = true;
    return;
  }
  if (k > 0) {
    // Room for what the slice is expected to hold, so that its arrays seldom
    // grow and are seldom much larger than what they hold. Without it, they
    // grow as they fill.
    batch->names.grow(s.expected_name_bytes);
    batch->entries.grow(s.expected_entries);
    batch->details.grow(s.expected_examinations);
    batch->outcomes.grow(s.expected_examinations);
    batch->examined_names.grow(s.expected_examinations);
    // Trust is decided: the reader takes every entry as the first read's
    // decision says.
    batch_reader reader = {&d->directory, s.path, s.taker->path_length, true, s.trusted};
    read_entries(&reader, s.spans[k], batch);
  }
  if (s.spans[k].sound && !batch->out_of_memory)
    examine_batch(*s.plan, batch, s.path, d->directory.fd);
}

// Claims and reads slices until none is left or the reading stops; the
// pool's threads run it. Waits while the slices claimed run window ahead of
// the one being taken.
void read_claimed_slices(size_t, size_t, void *) {
  sliced_read_record &s = sliced_read;
  reader_descriptor own;
  s.lock.lock();
  for (;;) {
    while (!s.stop && s.next_claim < s.count && s.next_claim >= s.taking + s.window) {
      ++s.readers_waiting;
      s.room.wait(s.lock);
      --s.readers_waiting;
    }
    if (s.stop || s.next_claim >= s.count) break;
    const size_t k = s.next_claim++;
    s.lock.unlock();
    read_slice(k, &own);
    s.lock.lock();
    s.slice_done[k] = true;
    s.read_done.signal();
  }
  s.lock.unlock();
  close_reader_descriptor(&own);
}

// Waits until slice k is read, reading the next unclaimed ones meanwhile.
void wait_for_slice(size_t k) {
  sliced_read_record &s = sliced_read;
  mutex_lock hold(s.lock);
  while (!s.slice_done[k]) {
    if (s.next_claim < s.count && s.next_claim < s.taking + s.window) {
      const size_t j = s.next_claim++;
      s.lock.unlock();
      read_slice(j, &s.taker_descriptor);
      s.lock.lock();
      s.slice_done[j] = true;
      continue;
    }
    s.read_done.wait(s.lock);
  }
}

// Stops the readers (those reading a slice finish it) and waits for them;
// the pool is then free.
void stop_readers() {
  sliced_read_record &s = sliced_read;
  if (!s.running) return;
  {
    mutex_lock hold(s.lock);
    s.stop = true;
    s.room.broadcast();
  }
  finish_in_parallel(&s.run);
  s.running = false;
  close_reader_descriptor(&s.taker_descriptor);
}

void release_slices() {
  sliced_read_record &s = sliced_read;
  for (size_t k = 0; k < s.count; ++k) release_batch(&s.batches[k]);
  free(s.batches);
  free(s.spans);
  free(s.slice_done);
  s.batches = nullptr;
  s.spans = nullptr;
  s.slice_done = nullptr;
  s.count = 0;
}

// Whether the plan alone has the readers examine the entries they read,
// whatever the first read decides: it needs the statuses of entries whose
// kind the directory does not give, and does not take kinds from the
// directory. Sets the size from which a directory is read in slices.
bool examined_by_plan(const read_plan &plan) {
  return !plan.kinds_from_entries && needs_examination(plan, false, kind_unknown);
}

// Whether the first read shows a directory read in hash order from its
// start, with more to come and worth reading in slices; on true, *rest is
// the position the rest starts at and *size the directory's size.
bool first_read_qualifies(size_t read_size, uint64_t *rest, off_t *size) {
  disk_interface &d = disk();
  disk_directory *directory = sliced_read.directory;
  disk_entry entry;
  int errnum = 0;
  size_t bytes = 0;
  uint64_t at = 0;        // the position after the last entry
  uint64_t last_own = 0;  // the position of the last entry
  for (size_t ahead = 0; d.peek_entry(directory, read_size, &ahead, &entry, &errnum) == entry_read;) {
    // "." first, then ".." at its fixed position: the order of the hash.
    if (ahead == 1 && (strcmp(entry.name, ".") != 0 || entry.after != dot_dot_position))
      return false;
    if (ahead == 2 && strcmp(entry.name, "..") != 0) return false;
    if (entry.position < at || entry.after < entry.position) return false;
    bytes += entry_record_size(strlen(entry.name));
    last_own = entry.position;
    at = entry.after;
  }
  // A read that did not fill most of its buffer left little or nothing.
  if (bytes < read_size / 2) return false;
  // The rest must start at a position of its own: not inside a run of
  // entries of equal hash, of which the read may have given only some; not
  // where seeking would give ".." again; not at the end.
  if (at == last_own || at <= dot_dot_position || at >= hash_position_end) return false;
  struct stat own;
  if (d.status_of(directory->fd, &own) != 0) return false;
  const off_t smallest =
      examined_by_plan(*sliced_read.plan) ? smallest_examined_size : smallest_sliced_size;
  if (!thread_pool.forced && own.st_size < smallest) return false;
  if (!d.hash_ordered(directory->fd)) return false;
  sliced_read.device = own.st_dev;
  sliced_read.inode = own.st_ino;
  *rest = at;
  *size = own.st_size;
  return true;
}

// Takes the first read's entries into batch with the one reader's
// batch_reader, as it takes them (read ahead already: looking at them reads
// nothing; the one reader's reads hold them until its seek): its first
// wanted entry decides whether the directory's types are trusted. False
// when memory ran out.
bool take_first_read(entry_batch *batch) {
  const read_plan &plan = *sliced_read.plan;
  disk_entry entry;
  int errnum = 0;
  for (size_t ahead = 0; disk().peek_entry(sliced_read.directory, first_read_size, &ahead, &entry,
                                           &errnum) == entry_read;)
    if (!take_read_entry(sliced_read.taker, plan, entry, batch)) return false;
  return true;
}

// How many slices beyond the first read the directory, size bytes large,
// is read in, and by how many threads (*threads, the taker's included).
size_t slices_for(off_t size, bool examine, int *threads) {
  const int limit = examine ? most_examining_threads : most_reading_threads;
  *threads = thread_pool.threads < limit ? thread_pool.threads : limit;
  const size_t count = static_cast<size_t>(size / slice_size);
  if (thread_pool.forced) return forced_slices;
  // Examining an entry takes several times as long as reading it: every
  // thread is worth its start however small the directory.
  if (examine) return std::max(count, slices_per_thread * static_cast<size_t>(*threads));
  if (size / size_per_thread < *threads) *threads = static_cast<int>(size / size_per_thread);
  if (*threads < 2) *threads = 2;
  return std::max(count, static_cast<size_t>(*threads));
}

// How many slices may be claimed ahead of the one being taken, the slices
// being laid out (count of them): fewer under a limit on the address
// space, one at least.
size_t slice_window(off_t size, int threads) {
  const sliced_read_record &s = sliced_read;
  const size_t window =
      (s.examine ? examined_window_per_thread : window_per_thread) * static_cast<size_t>(threads);
  // What a slice's batch holds, about, in arrays that may grow by
  // doubling past what was expected: its names and entries, within twice
  // the bytes of its part of the directory, and when examined the records
  // of their statuses besides (three times those bytes, six doubled).
  const size_t part = static_cast<size_t>(size) / (s.count - 1);
  const size_t slice_bytes = 2 * part + (s.examine ? 6 * part : 0) + 1;
  const size_t fitting = thread_pool.helper_memory / slice_bytes;
  if (window <= fitting) return window;
  return fitting > 0 ? fitting : 1;
}

// Lays out the slices of the directory, size bytes large, from position
// rest to its end, slice 0 being the first read; false when memory ran
// out.
bool lay_out_slices(uint64_t rest, off_t size, int *threads) {
  sliced_read_record &s = sliced_read;
  const size_t count = slices_for(size, s.examine, threads) + 1;  // and slice 0
  s.spans = static_cast<slice_span *>(malloc(count * sizeof(slice_span)));
  s.batches = static_cast<entry_batch *>(malloc(count * sizeof(entry_batch)));
  s.slice_done = static_cast<bool *>(calloc(count, sizeof(bool)));
  if (!s.spans || !s.batches || !s.slice_done) return false;
  s.count = count;
  const uint64_t step = (hash_position_end - rest) / (count - 1);
  for (size_t k = 0; k < count; ++k) {
    s.batches[k] = {};
    s.spans[k] = {};
    if (k == 0) continue;
    s.spans[k].from = rest + (k - 1) * step;
    s.spans[k].to = k + 1 == count ? hash_position_end : rest + k * step;
  }
  s.spans[0] = {0, rest, rest, 1, false, true};
  s.window = slice_window(size, *threads);
  return true;
}

// Works out what each later slice's batch is expected to hold from what
// the first read's batch holds, its entries lying at positions below rest:
// the positions of a hash-ordered directory's entries are spread evenly
// from that of ".." on. A tenth more, for the slices that hold more.
void expect_from_first_read(uint64_t rest) {
  sliced_read_record &s = sliced_read;
  const entry_batch &first = s.batches[0];
  const double share = static_cast<double>(s.spans[1].to - s.spans[1].from) /
                       static_cast<double>(rest - dot_dot_position) * 1.1;
  const auto expected = [share](size_t held) { return static_cast<size_t>(held * share) + 8; };
  s.expected_entries = expected(first.entries.count);
  s.expected_name_bytes = expected(first.names.count);
  s.expected_examinations = first.details.count ? expected(first.details.count) : 0;
}

// Takes the first read and starts reading the directory from position rest
// to its end in slices on the pool. False, with the one reader's
// batch_reader as it was, when the first read holds no wanted entry to
// decide trust by, or memory ran out: the one reader then reads the
// directory.
bool start_slices(uint64_t rest, off_t size) {
  sliced_read_record &s = sliced_read;
  const read_plan &plan = *s.plan;
  const batch_reader before = *s.taker;
  entry_batch first;
  const bool taken = take_first_read(&first);
  s.trusted = s.taker->types_trusted;
  // The readers examine every wanted entry unless the directory gives
  // their kinds.
  s.examine = needs_examination(plan, false, kind_unknown) &&
              !(plan.kinds_from_entries && s.trusted);
  int threads = 0;
  if (!taken || (plan.kinds_from_entries && !s.taker->first_examined) ||
      !lay_out_slices(rest, size, &threads)) {
    *s.taker = before;
    release_batch(&first);
    release_slices();
    return false;
  }
  s.batches[0] = first;
  expect_from_first_read(rest);
  {
    // No reader runs yet: the lock only keeps every access alike.
    mutex_lock hold(s.lock);
    s.next_claim = 0;
    s.taking = 0;
    s.stop = false;
    s.readers_waiting = 0;
  }
  s.giving = 0;
  s.given = false;
  s.next = 0;
  start_each_in_parallel(&s.run, static_cast<size_t>(threads - 1), read_claimed_slices, nullptr,
                         threads - 1);
  s.running = true;
  return true;
}

// Moves on to the next slice, releasing the batch of the one given (the
// table took over what it added).
void next_slice() {
  sliced_read_record &s = sliced_read;
  release_batch(&s.batches[s.giving]);
  ++s.giving;
  s.given = false;
  mutex_lock hold(s.lock);
  s.taking = s.giving;
  // Readers waiting for room are woken together once half the window is
  // free: waking one for every slice taken cost the taker a tenth of its
  // time.
  if (s.readers_waiting > 0 && s.taking + s.window >= s.next_claim + s.window / 2)
    s.room.broadcast();
}

}  // namespace

sliced_read_tally sliced_reads = {0, 0};

bool sliced_read_expected(const read_plan &plan, int fd, off_t size) {
  if (thread_pool.threads < 2) return false;
  if (size < (examined_by_plan(plan) ? smallest_examined_size : smallest_sliced_size)) return false;
  return disk().hash_ordered(fd);
}

bool begin_sliced_read(const read_plan &plan, batch_reader *reader) {
  if (thread_pool.threads < 2 || helpers_stepped_back()) return false;
  sliced_read_record &s = sliced_read;
  s.plan = &plan;
  s.taker = reader;
  s.directory = reader->directory;
  s.path = reader->path;
  s.whole = false;
  const size_t read_size = thread_pool.forced ? forced_first_read_size : first_read_size;
  uint64_t rest = 0;
  off_t size = 0;
  if (!first_read_qualifies(read_size, &rest, &size)) return false;
  return start_slices(rest, size);
}

entry_batch *take_sliced_batch() {
  sliced_read_record &s = sliced_read;
  if (s.given) next_slice();
  while (s.giving < s.count) {
    wait_for_slice(s.giving);
    entry_batch &batch = s.batches[s.giving];
    // A slice whose reader found no memory is left to the one reader, with
    // everything after it.
    if (batch.out_of_memory) {
      step_back_helpers();
      break;
    }
    const slice_fit fit = fit_slice(s.spans[s.giving], &s.next);
    if (fit == slice_broken) break;
    if (fit == slice_passed) {
      next_slice();
      continue;
    }
    s.given = true;
    return &batch;
  }
  stop_readers();
  s.whole = s.giving == s.count && s.next == hash_position_end;
  return nullptr;
}

sliced_rest end_sliced_read(int *errnum) {
  sliced_read_record &s = sliced_read;
  stop_readers();
  const bool sliced = s.batches != nullptr;
  release_slices();
  if (!sliced) return rest_by_one_reader;
  // What the readers allocated lies in their threads' own arenas, which
  // keep the freed pages: given back now, before the table is sorted and
  // printed, so that they add nothing to the listing's peak (2 MB on a long
  // listing of a million files).
  malloc_trim(0);
  ++(s.whole ? sliced_reads.whole : sliced_reads.handed_back);
  // The one reader reads on from the entry after those given, also when
  // that is the end, so that its last read is made as always: the seek
  // drops the first read it holds, and reading on from a position gives
  // the entries at and after it.
  if (const int failed = disk().seek_directory(s.directory, s.next)) {
    // Not seen on a position the directory gave; were it to happen, the
    // rest is reported unread rather than read twice.
    *errnum = failed;
    return rest_failed;
  }
  return rest_by_one_reader;
}
