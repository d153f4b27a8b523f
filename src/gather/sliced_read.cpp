// Reading one large directory with several readers at once, through the
// disk interface: the look at the one reader's first read, the checks that
// the directory reads in hash order, the slices read (and examined) on the
// thread pool, and handing out their entries in the one reader's order.
#include "src/gather/sliced_read.h"

#include <malloc.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "lib/diagnose.h"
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
// stays small too), but enough that a reader seldom waits for room. The
// records of examined entries are larger.
constexpr size_t window_per_thread = 8;
constexpr size_t examined_window_per_thread = 2;
// With the parallel paths forced on: a fixed number, more than a small
// directory has entries in some of them, so that slices read in vain are
// met too.
constexpr size_t forced_slices = 9;

// The first room for a slice's records, doubled as it fills.
constexpr size_t first_records_capacity = 16 * 1024;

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

// What one slice read: records of the type byte followed by the name and
// its terminator; when the readers examine entries, one details record and
// outcome per record.
struct slice_reader {
  char *records;
  size_t used;
  size_t capacity;
  file_details *details;
  examination *outcomes;
  size_t kept;        // records
  size_t room;        // details and outcomes allocated
  size_t given;       // records given, whose link records the caller took over
  bool out_of_memory;
};

// A reader's own descriptor of the directory, opened when it reads its
// first slice and kept for the next ones; error says why it could not be.
struct reader_descriptor {
  disk_directory directory = {-1, nullptr};
  bool tried = false;
  int error = 0;
};

// The directory being read in slices, and what was read of it. Slice 0 is
// the first read; slice k > 0 is read by whoever claims it.
struct sliced_read_record {
  const read_plan *plan;      // the reading's: which entries are kept and examined
  disk_directory *directory;  // the one reader's, which holds the first read
  const char *path;      // its path, for examining its entries
  dev_t device;          // its identity, which every slice's descriptor must show
  ino_t inode;
  bool examine;          // the readers examine the wanted entries
  slice_span *spans;     // null: the rest is left to the one reader
  slice_reader *slices;
  size_t count;
  size_t window;         // slices claimed ahead of the one being taken, at most
  reader_descriptor taker_descriptor;  // for the slices the taker reads itself
  // Claims and completion, under lock; the pool runs the readers from
  // begin_sliced_read until the last slice is taken (running).
  mutex lock;
  condition read_done;  // a slice is read: the taker waits on it
  condition room;       // slices were taken: readers wait on it
  bool *slice_done PT_GUARDED_BY(lock);  // per slice: read (and examined)
  int readers_waiting GUARDED_BY(lock);  // on room
  size_t next_claim GUARDED_BY(lock);
  size_t taking GUARDED_BY(lock);  // the slice being taken, which bounds the readers' window
  bool stop GUARDED_BY(lock);
  bool running;
  parallel_run run;
  // Giving the entries, on the caller's thread.
  size_t giving;         // the slice whose entries are being given: the taker's own taking
  bool fitted;           // the slice being taken was found to fit
  size_t record_next;    // offset of its next record
  uint64_t next;         // the exact position of the entry after those given
  bool whole;            // every slice fitted and the last reached the end
};

sliced_read_record sliced_read;

// Keeps the entry name of length bytes and its type in slice; false when
// memory ran out.
bool append_record(slice_reader *slice, unsigned char type, const char *name, size_t name_length) {
  const size_t length = name_length + 2;
  if (slice->capacity - slice->used < length) {
    size_t capacity = slice->capacity ? slice->capacity * 2 : first_records_capacity;
    while (capacity - slice->used < length) capacity *= 2;
    auto *larger = static_cast<char *>(realloc(slice->records, capacity));
    if (!larger) return false;
    slice->records = larger;
    slice->capacity = capacity;
  }
  char *record = slice->records + slice->used;
  record[0] = static_cast<char>(type);
  memcpy(record + 1, name, length - 1);
  slice->used += length;
  ++slice->kept;
  return true;
}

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

// Reads the entries of one slice on directory, a reader's descriptor: from
// its first position to the first entry whose position is at or after its
// end, and keeps the wanted ones; span.sound tells whether every read went
// well. Runs on any thread: writes only its slice and span, allocates with
// plain malloc.
void read_entries(disk_directory *directory, slice_span &span, slice_reader *slice) {
  disk_interface &d = disk();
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
    const size_t length = strlen(entry.name);
    bytes += entry_record_size(length);
    at = entry.after;
    ++read.count;
    if (!entry_wanted(plan, entry.name)) continue;
    if (!append_record(slice, entry.type, entry.name, length)) {
      slice->out_of_memory = true;
      return;
    }
  }
  read.after = at;
  read.sound = true;
  span = read;
}

// Examines the entries a slice read, as the one reader's listing would,
// relative to fd, a descriptor of the directory: the slice's own, so that
// the threads do not all share one open file, whose count of users each
// call relative to it changes.
void examine_entries(slice_reader *slice, int fd) {
  if (slice->kept == 0) return;
  slice->details = static_cast<file_details *>(malloc(slice->kept * sizeof(file_details)));
  slice->outcomes = static_cast<examination *>(malloc(slice->kept * sizeof(examination)));
  if (!slice->details || !slice->outcomes) {
    slice->out_of_memory = true;
    return;
  }
  slice->room = slice->kept;
  const read_plan &plan = *sliced_read.plan;
  const char *record = slice->records;
  for (size_t i = 0; i < slice->kept; ++i) {
    const char *name = record + 1;
    slice->details[i] = {};
    examine_entry(plan, name, sliced_read.path, fd, &slice->details[i], &slice->outcomes[i]);
    record = name + strlen(name) + 1;
  }
}

void close_reader_descriptor(reader_descriptor *d) {
  // Only read from: closing it has nothing to report.
  if (d->tried && d->error == 0) disk().close_directory(&d->directory);
  *d = {};
}

// Reads slice k (slice 0, the first read, is read already) on the reader's
// descriptor, and examines its entries when the readers do.
void read_slice(size_t k, reader_descriptor *d) {
  slice_reader *slice = &sliced_read.slices[k];
  slice_span &span = sliced_read.spans[k];
  if (!d->tried) {
    d->tried = true;
    d->error = open_slice_descriptor(&d->directory);
  }
  if (d->error != 0) {
    // The first read's entries are the directory's whatever happens here.
    if (k == 0 && sliced_read.examine) examine_entries(slice, sliced_read.directory->fd);
    // No memory for the descriptor's buffer: the reader is short of memory.
    if (k > 0 && d->error == ENOMEM) slice->out_of_memory = true;
    return;
  }
  if (k > 0) read_entries(&d->directory, span, slice);
  if (sliced_read.examine && span.sound && !slice->out_of_memory)
    examine_entries(slice, d->directory.fd);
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

void release_slice(slice_reader *slice) {
  for (size_t i = slice->given; i < slice->room; ++i) free(slice->outcomes[i].more.link);
  free(slice->details);
  free(slice->outcomes);
  free(slice->records);
  *slice = {};
}

void release_slices() {
  for (size_t k = 0; k < sliced_read.count; ++k) release_slice(&sliced_read.slices[k]);
  free(sliced_read.slices);
  free(sliced_read.spans);
  free(sliced_read.slice_done);
  sliced_read.slices = nullptr;
  sliced_read.spans = nullptr;
  sliced_read.slice_done = nullptr;
  sliced_read.count = 0;
}

// Whether the readers examine the entries they read: when plan needs the
// statuses of entries whose kind the directory does not give (when it
// takes kinds from the directory, whether it examines an entry depends on
// the first one examined; those slices are all read before any entry is
// taken, so that the examination may use the pool).
bool readers_examine(const read_plan &plan) {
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
      readers_examine(*sliced_read.plan) ? smallest_examined_size : smallest_sliced_size;
  if (!thread_pool.forced && own.st_size < smallest) return false;
  if (!d.hash_ordered(directory->fd)) return false;
  sliced_read.device = own.st_dev;
  sliced_read.inode = own.st_ino;
  *rest = at;
  *size = own.st_size;
  return true;
}

// Copies the first read's entries into slice 0, as a slice reader keeps
// its own (read ahead already: looking at them reads nothing); false when
// memory ran out. The one reader's reads hold them until its seek.
bool keep_first_read(slice_reader *slice) {
  const read_plan &plan = *sliced_read.plan;
  disk_entry entry;
  int errnum = 0;
  for (size_t ahead = 0; disk().peek_entry(sliced_read.directory, first_read_size, &ahead, &entry,
                                           &errnum) == entry_read;) {
    if (!entry_wanted(plan, entry.name)) continue;
    if (!append_record(slice, entry.type, entry.name, strlen(entry.name))) return false;
  }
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
// being laid out (count of them) and entries taken meanwhile (ahead) or
// not; 0 when not all that must be read at once fit in the helpers' share
// of memory.
size_t slice_window(off_t size, bool ahead, int threads) {
  const sliced_read_record &s = sliced_read;
  const size_t window = !ahead ? s.count
                        : (s.examine ? examined_window_per_thread : window_per_thread) *
                              static_cast<size_t>(threads);
  // What a slice's reader keeps, about: its names in a buffer grown by
  // doubling (within twice the bytes of its part of the directory), and
  // when examined the records of their statuses besides (within three
  // times).
  const size_t part = static_cast<size_t>(size) / (s.count - 1);
  const size_t slice_bytes =
      std::max(first_records_capacity, 2 * part) + (s.examine ? 3 * part : 0);
  const size_t fitting = thread_pool.helper_memory / slice_bytes;
  if (window <= fitting) return window;
  // Under a limit on the address space: fewer slices read ahead. Slices
  // read before any is taken must all fit, or none is read.
  if (!ahead) return 0;
  return fitting > 0 ? fitting : 1;
}

// Starts reading the directory from position rest to its end in slices on
// the pool, slice 0 being the first read. Without memory for the slices
// none is read, and the one reader reads the directory.
void start_slices(uint64_t rest, off_t size) {
  sliced_read_record &s = sliced_read;
  // Entries are taken while later slices are read, unless kinds are taken
  // from the directory (see readers_examine).
  const bool ahead = !s.plan->kinds_from_entries;
  s.examine = readers_examine(*s.plan);
  int threads = 0;
  const size_t count = slices_for(size, s.examine, &threads) + 1;  // and slice 0
  s.spans = static_cast<slice_span *>(malloc(count * sizeof(slice_span)));
  s.slices = static_cast<slice_reader *>(malloc(count * sizeof(slice_reader)));
  s.slice_done = static_cast<bool *>(calloc(count, sizeof(bool)));
  if (!s.spans || !s.slices || !s.slice_done) {
    release_slices();
    return;
  }
  s.count = count;
  const uint64_t step = (hash_position_end - rest) / (count - 1);
  for (size_t k = 0; k < count; ++k) {
    s.slices[k] = {};
    s.spans[k] = {};
    if (k == 0) continue;
    s.spans[k].from = rest + (k - 1) * step;
    s.spans[k].to = k + 1 == count ? hash_position_end : rest + k * step;
  }
  if (!keep_first_read(&s.slices[0]) || (s.window = slice_window(size, ahead, threads)) == 0) {
    release_slices();
    return;
  }
  s.spans[0] = {0, rest, rest, 1, false, true};
  {
    // No reader runs yet: the lock only keeps every access alike.
    mutex_lock hold(s.lock);
    s.next_claim = 0;
    s.taking = 0;
    s.stop = false;
    s.readers_waiting = 0;
  }
  s.giving = 0;
  s.fitted = false;
  s.record_next = 0;
  s.next = 0;
  start_each_in_parallel(&s.run, static_cast<size_t>(threads - 1), read_claimed_slices, nullptr,
                         threads - 1);
  s.running = true;
  if (ahead) return;
  for (size_t k = 0; k < count; ++k) wait_for_slice(k);
  stop_readers();
}

// Moves on to the next slice, releasing the one given.
void next_slice() {
  sliced_read_record &s = sliced_read;
  release_slice(&s.slices[s.giving]);
  ++s.giving;
  s.fitted = false;
  s.record_next = 0;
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
  if (size < (readers_examine(plan) ? smallest_examined_size : smallest_sliced_size)) return false;
  return disk().hash_ordered(fd);
}

bool begin_sliced_read(const read_plan &plan, disk_directory *directory, const char *path) {
  if (thread_pool.threads < 2 || helpers_stepped_back()) return false;
  sliced_read_record &s = sliced_read;
  s.plan = &plan;
  s.directory = directory;
  s.path = path;
  s.whole = false;
  const size_t read_size = thread_pool.forced ? forced_first_read_size : first_read_size;
  uint64_t rest = 0;
  off_t size = 0;
  if (!first_read_qualifies(read_size, &rest, &size)) return false;
  start_slices(rest, size);
  return s.slices != nullptr;
}

bool take_sliced_entry(sliced_entry *entry) {
  sliced_read_record &s = sliced_read;
  *entry = {};
  while (s.giving < s.count) {
    slice_reader &slice = s.slices[s.giving];
    if (!s.fitted) {
      wait_for_slice(s.giving);
      // A slice whose reader found no memory is left to the one reader,
      // with everything after it.
      if (slice.out_of_memory) {
        step_back_helpers();
        break;
      }
      const slice_fit fit = fit_slice(s.spans[s.giving], &s.next);
      if (fit == slice_broken) break;
      if (fit == slice_passed) {
        next_slice();
        continue;
      }
      s.fitted = true;
    }
    if (s.record_next < slice.used) {
      const char *record = slice.records + s.record_next;
      const char *name = record + 1;
      s.record_next += strlen(name) + 2;
      entry->entry = {name, static_cast<unsigned char>(record[0]), 0, 0};
      if (slice.details && slice.outcomes[slice.given].out_of_memory) {
        // Not examined for want of memory: given as read, for the one
        // reader's way to examine it.
        free(slice.outcomes[slice.given].more.link);
      } else if (slice.details) {
        entry->details = &slice.details[slice.given];
        entry->outcome = &slice.outcomes[slice.given];
      }
      ++slice.given;
      return true;
    }
    next_slice();
  }
  stop_readers();
  s.whole = s.giving == s.count && s.next == hash_position_end;
  return false;
}

sliced_rest end_sliced_read(int *errnum) {
  sliced_read_record &s = sliced_read;
  stop_readers();
  const bool sliced = s.slices != nullptr;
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
