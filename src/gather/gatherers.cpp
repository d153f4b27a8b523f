// Gatherers: the directories to read ahead, kept in the order the walk will
// list them, and the threads that read them. The heap of directories to
// read is guarded by one lock. A section, once read, is handed to the
// printing thread through its state alone: the printing thread finds it in
// a table of its own (filled from the subdirectories each section found)
// and takes the lock only to wait for a section or to take one back that no
// gatherer has started. The threads allocate only with plain malloc and hand
// a failure to the printing thread in the section.
#include "src/gather/gatherers.h"

#include <pthread.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "lib/base_name.h"
#include "lib/diagnose.h"
#include "src/driver/settings.h"
#include "src/gather/directory.h"
#include "src/gather/disk.h"
#include "src/gather/file_table.h"
#include "src/gather/sliced_read.h"
#include "src/gather/thread_pool.h"
#include "src/order/sort.h"

namespace {

constexpr size_t pool_stack_size = 256 * 1024;
constexpr size_t bucket_count = 1 << 14;

enum section_state { section_queued, section_reading, section_done, section_dropped };

// One entry of a section: where its name lies in the section's name bytes,
// the kind its directory gave it, and its examination (index + 1, or 0 when
// it needed none).
struct section_entry {
  size_t name_offset;
  uint32_t examined;
  file_kind given_kind;
};

// A growing array on plain malloc; grow() is false when memory ran out.
template <typename T>
struct plain_array {
  T *items = nullptr;
  size_t count = 0;
  size_t capacity = 0;

  bool grow(size_t wanted) {
    if (wanted <= capacity) return true;
    size_t larger = capacity ? capacity * 2 : 8;
    while (larger < wanted) larger *= 2;
    T *moved = static_cast<T *>(realloc(items, larger * sizeof(T)));
    if (!moved) return false;
    items = moved;
    capacity = larger;
    return true;
  }
  void release() { free(items); }
};

struct section {
  section *next_in_bucket;  // in the printing thread's table
  section *next_retired;    // in the list of sections the gatherers free
  char *path;               // in the same allocation as the record
  // Where the walk lists the directory: the places of its directory and of
  // each directory above it among their parents' subdirectories, from the
  // top. Compared element by element, shorter first, these keys follow the
  // walk's order.
  uint32_t *key;            // in the same allocation as the record
  size_t key_length;
  section_state state;
  directory_check check;  // as the walk will open it; from: the parent held open for it
  bool parent_released;   // it no longer uses check.from
  open_outcome opened;
  // Not read: large enough to be read in slices by the printing thread,
  // which reads it faster than one gatherer can.
  bool left_to_printer;
  int read_error;         // reading failed after the entries kept
  int close_error;
  bool out_of_memory;  // the section ends where memory ran out
  // What was read, in one allocation (block) of exactly its size; the
  // arrays' capacities are their counts.
  void *block;
  plain_array<char> names;
  plain_array<section_entry> entries;
  plain_array<file_details> details;
  plain_array<examination> outcomes;
  // The entries in the order the walk lists them (places in entries), when
  // the gatherer could sort them as the listing does; else empty.
  plain_array<uint32_t> order;
  // The subdirectories queued from this section, in the order the walk
  // lists them; set before the section is done.
  plain_array<section *> children;
  size_t bytes;  // memory held, for the bound
};

struct gatherer_state {
  // Adaptive: the sections of a tree are handed over in large numbers and
  // the lock is held briefly, so a thread that finds it taken spins a
  // little before it sleeps.
  pthread_mutex_t lock = PTHREAD_ADAPTIVE_MUTEX_INITIALIZER_NP;
  pthread_cond_t work = PTHREAD_COND_INITIALIZER;  // a directory to read, or room for one
  pthread_cond_t done = PTHREAD_COND_INITIALIZER;  // a section has been read
  plain_array<section *> heap;     // to read, the first to be listed on top
  std::atomic<size_t> queued{0};  // heap.count, for looking without the lock
  uint32_t next_top = 0;          // key of the next directory read from the top
  // Bytes of read sections not yet taken: added under the lock, taken off
  // by the printing thread without it.
  std::atomic<size_t> buffered{0};
  // Sections taken by the printing thread, for the gatherers to free.
  std::atomic<section *> retired{nullptr};
  int idle = 0;                   // gatherers waiting for work
  const section *awaited = nullptr;  // the section the printing thread waits for
  bool start_tried = false;
  int started = 0;
};

gatherer_state gatherers;

// The sections the printing thread will look for, by path: those queued
// from the sections it took and from the directories it read itself. Only
// the printing thread touches it.
section *expected[bucket_count] = {};

size_t bucket_of(const char *path) {
  size_t hash = 14695981039346656037u;
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(path); *p; ++p)
    hash = (hash ^ *p) * 1099511628211u;
  return hash & (bucket_count - 1);
}

// The place of path's section in the printing thread's table (*result null
// when it has none).
section **find_section(const char *path) {
  section **link = &expected[bucket_of(path)];
  while (*link && strcmp((*link)->path, path) != 0) link = &(*link)->next_in_bucket;
  return link;
}

// Puts the subdirectories queued from s into the printing thread's table,
// where it has none of their paths yet.
void expect_children(const section *s) {
  for (size_t i = 0; i < s->children.count; ++i) {
    section *child = s->children.items[i];
    section **link = find_section(child->path);
    if (*link) continue;
    child->next_in_bucket = nullptr;
    *link = child;
  }
}

// Directories that gatherers keep open for the sections of their
// subdirectories, so that these are opened relative to them: how many are
// held, and how many may be (every gatherer holds the parents of the
// directories near the walk's front; never close to the process's limit).
std::atomic<size_t> held_parents{0};
size_t held_parent_limit = 0;  // set once the gatherers start

constexpr size_t most_held_parents = 256;

// How many gatherers to start, of wanted, and how many parents they may
// hold open, so that the directories they have open never come close to
// the process's limit of descriptors: the one-thread walk has only one
// open at a time (besides the standard streams), and a listing must not
// fail for want of descriptors where it would not.
int plan_descriptors(int wanted) {
  constexpr rlim_t spared = 16;
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  const rlim_t budget = limit.rlim_cur == RLIM_INFINITY ? 2 * most_held_parents + 2 * 64
                        : limit.rlim_cur > spared        ? limit.rlim_cur - spared
                                                         : 0;
  const rlim_t gatherer_count = static_cast<rlim_t>(wanted) < budget / 2
                                    ? static_cast<rlim_t>(wanted)
                                    : budget / 2;
  const rlim_t held = (budget - gatherer_count) / 2;
  held_parent_limit = held < most_held_parents ? static_cast<size_t>(held) : most_held_parents;
  return static_cast<int>(gatherer_count);
}

// A failure to close a held parent, which happens after its section was
// taken: reported by the printing thread when it takes the next section.
struct late_failure {
  late_failure *next;
  int errnum;
  char path[];
};

std::atomic<late_failure *> late_failures{nullptr};

// Gives up the section's use of the parent held open for it; the last user
// closes it. Any thread.
void release_parent(section *s) {
  held_directory *from = s->check.from;
  if (!from || s->parent_released) return;
  s->parent_released = true;
  if (__atomic_sub_fetch(&from->users, 1, __ATOMIC_ACQ_REL) != 0) return;
  if (const int errnum = disk().close_directory(&from->directory)) {
    const size_t length = strlen(from->path);
    auto *failure = static_cast<late_failure *>(malloc(sizeof(late_failure) + length + 1));
    if (failure) {
      failure->errnum = errnum;
      memcpy(failure->path, from->path, length + 1);
      failure->next = late_failures.load(std::memory_order_relaxed);
      while (!late_failures.compare_exchange_weak(failure->next, failure,
                                                  std::memory_order_release,
                                                  std::memory_order_relaxed)) {
      }
    }
  }
  free(from->path);
  free(from);
  held_parents.fetch_sub(1, std::memory_order_relaxed);
}

// Reports the late failures to close held parents. Printing thread.
void report_late_failures() {
  late_failure *failure = late_failures.exchange(nullptr, std::memory_order_acquire);
  while (failure) {
    late_failure *next = failure->next;
    report_directory_failure(failure->path, failure->errnum);
    free(failure);
    failure = next;
  }
}

void release_section(section *s) {
  release_parent(s);
  for (size_t i = 0; i < s->outcomes.count; ++i) free(s->outcomes.items[i].more.link);
  free(s->block);
  s->children.release();
  free(s);
}

// Hands a section the printing thread is done with to the gatherers, which
// free it: memory they allocated goes back to their own arenas, off the
// printing thread.
void retire_section(section *s) {
  s->next_retired = gatherers.retired.load(std::memory_order_relaxed);
  while (!gatherers.retired.compare_exchange_weak(s->next_retired, s, std::memory_order_release,
                                                  std::memory_order_relaxed)) {
  }
}

// Frees the sections retired so far. Any gatherer.
void free_retired() {
  section *s = gatherers.retired.exchange(nullptr, std::memory_order_acquire);
  while (s) {
    section *next = s->next_retired;
    release_section(s);
    s = next;
  }
}

// Whether the listing sorts names by bytes (set once the gatherers start):
// then a gatherer sorts each section's entries as the listing will, and
// puts the subdirectories it finds in the order the walk will list them;
// otherwise they go in the order read, and the walk may reach some before
// they are read, which costs only time.
bool byte_name_order = false;
bool reverse_name_order = false;

// What a gatherer reads a directory into before the section gets room of
// exactly its size: one per gatherer, kept from one directory to the next,
// so that reading a directory costs one allocation however it grows.
struct reading_scratch {
  plain_array<char> names;
  plain_array<section_entry> entries;
  plain_array<file_details> details;
  plain_array<examination> outcomes;
};

thread_local reading_scratch scratch;

// Appends one wanted entry to r; false when memory ran out.
bool append_entry(reading_scratch &r, const char *name, file_kind given_kind, bool examine) {
  const size_t length = strlen(name) + 1;
  if (!r.names.grow(r.names.count + length) || !r.entries.grow(r.entries.count + 1))
    return false;
  memcpy(r.names.items + r.names.count, name, length);
  uint32_t examined = 0;
  if (examine) {
    if (r.details.count == UINT32_MAX || !r.details.grow(r.details.count + 1) ||
        !r.outcomes.grow(r.outcomes.count + 1))
      return false;
    r.details.items[r.details.count++] = {};
    r.outcomes.items[r.outcomes.count++] = {};
    examined = static_cast<uint32_t>(r.details.count);
  }
  r.entries.items[r.entries.count++] = {r.names.count, examined, given_kind};
  r.names.count += length;
  return true;
}

// Points array at count items of T at *at in a block, and moves *at on.
template <typename T>
void place_in_block(plain_array<T> *array, char **at, size_t count) {
  array->items = count ? reinterpret_cast<T *>(*at) : nullptr;
  array->count = array->capacity = count;
  *at += count * sizeof(T);
}

// Moves what r holds into s, in one allocation, with room for the order
// when ordered; r is left empty. False when memory ran out (s then holds
// nothing, and the link texts r held are released).
bool pack_section(section *s, reading_scratch &r, bool ordered) {
  const size_t n = r.entries.count, k = r.details.count;
  // Widest alignment first.
  static_assert(alignof(file_details) <= 8 && alignof(examination) <= 8 &&
                alignof(section_entry) <= 8);
  const size_t size = k * sizeof(file_details) + k * sizeof(examination) +
                      n * sizeof(section_entry) + (ordered ? n * sizeof(uint32_t) : 0) +
                      r.names.count;
  char *block = size ? static_cast<char *>(malloc(size)) : nullptr;
  if (size && !block) {
    for (size_t i = 0; i < k; ++i) free(r.outcomes.items[i].more.link);
    r.names.count = r.entries.count = r.details.count = r.outcomes.count = 0;
    return false;
  }
  s->block = block;
  char *at = block;
  place_in_block(&s->details, &at, k);
  place_in_block(&s->outcomes, &at, k);
  place_in_block(&s->entries, &at, n);
  place_in_block(&s->order, &at, ordered ? n : 0);
  s->order.count = 0;
  place_in_block(&s->names, &at, r.names.count);
  if (k) memcpy(s->details.items, r.details.items, k * sizeof(file_details));
  if (k) memcpy(s->outcomes.items, r.outcomes.items, k * sizeof(examination));
  if (n) memcpy(s->entries.items, r.entries.items, n * sizeof(section_entry));
  if (r.names.count) memcpy(s->names.items, r.names.items, r.names.count);
  r.names.count = r.entries.count = r.details.count = r.outcomes.count = 0;
  return true;
}

// Reads the directory of s and examines its entries as reading it into the
// file table would: the same calls, the same entries wanted, the same
// trust in the types the directory records. Any thread.
// Leaves the directory open in *directory (fd -1 when it could not be
// opened), for find_subdirectories.
void read_section(section *s, disk_directory *directory_out) {
  disk_directory &directory = *directory_out;
  directory = {-1, nullptr};
  // Its identity is read also when it is opened relative to its parent:
  // the printing thread checks the sections' subdirectories with it when
  // it opens them by path itself.
  const bool opened = open_checked_directory(s->path, s->check, &directory, &s->opened, true);
  release_parent(s);
  if (!opened) {
    directory = {-1, nullptr};
    return;
  }
  if (s->opened.identity.known && sliced_read_expected(directory.fd, s->opened.size)) {
    s->left_to_printer = true;
    disk().close_directory(&directory);
    return;
  }
  const bool kind_from_entries = listing_settings.kind_from_entries;
  const size_t path_length = strlen(s->path);
  reading_scratch &r = scratch;
  bool first_examined = false;
  bool trusted = false;
  disk_entry item;
  int read_error = 0;
  // The entries read before a failure are kept, and the failure reported.
  for (;;) {
    const entry_result result = disk().read_entry(&directory, &item, &read_error);
    if (result != entry_read) {
      if (result == entry_failed) s->read_error = read_error;
      break;
    }
    if (!entry_wanted(item.name)) continue;
    const file_kind given = trusted && entry_type_usable(path_length, item.name)
                                ? kind_of_entry_type(item.type)
                                : kind_unknown;
    const bool examine = needs_examination(false, given);
    if (!append_entry(r, item.name, given, examine)) {
      s->out_of_memory = true;
      break;
    }
    if (examine) {
      const size_t k = r.details.count - 1;
      examine_entry(r.names.items + r.entries.items[r.entries.count - 1].name_offset, s->path,
                    directory.fd, &r.details.items[k], &r.outcomes.items[k]);
      if (r.outcomes.items[k].out_of_memory) break;
    }
    if (kind_from_entries && !first_examined) {
      first_examined = true;
      trusted = examine && r.outcomes.items[r.outcomes.count - 1].status_error == 0;
    }
  }
  const bool ordered = byte_name_order && r.entries.count > 1 && r.entries.count <= UINT32_MAX;
  if (!pack_section(s, r, ordered)) {
    s->out_of_memory = true;
    return;
  }
  if (ordered) {
    // The order the listing's name sort gives: by bytes, reversed on
    // request, equal names (which a directory changing while read can give
    // twice) in the order read.
    for (size_t i = 0; i < s->entries.count; ++i) s->order.items[i] = static_cast<uint32_t>(i);
    s->order.count = s->entries.count;
    const char *names = s->names.items;
    const section_entry *entries = s->entries.items;
    const bool reverse = reverse_name_order;
    std::sort(s->order.items, s->order.items + s->order.count, [=](uint32_t a, uint32_t b) {
      const int result = strcmp(names + entries[a].name_offset, names + entries[b].name_offset);
      if (result != 0) return reverse ? result > 0 : result < 0;
      return a < b;
    });
  }
  s->bytes = sizeof(section) + strlen(s->path) + s->names.count +
             s->entries.count * sizeof(section_entry) +
             s->details.count * (sizeof(file_details) + sizeof(examination)) +
             s->order.count * sizeof(uint32_t);
  for (size_t i = 0; i < s->outcomes.count; ++i)
    if (const file_link *link = s->outcomes.items[i].more.link)
      s->bytes += sizeof(file_link) + strlen(link->name) + 1;
}

bool listed_before(const section *a, const section *b) {
  const size_t common = a->key_length < b->key_length ? a->key_length : b->key_length;
  for (size_t i = 0; i < common; ++i)
    if (a->key[i] != b->key[i]) return a->key[i] < b->key[i];
  return a->key_length < b->key_length;
}

void heap_push(section *s) {
  section **items = gatherers.heap.items;
  size_t at = gatherers.heap.count++;
  while (at > 0 && listed_before(s, items[(at - 1) / 2])) {
    items[at] = items[(at - 1) / 2];
    at = (at - 1) / 2;
  }
  items[at] = s;
  gatherers.queued.store(gatherers.heap.count, std::memory_order_relaxed);
}

section *heap_pop() {
  section **items = gatherers.heap.items;
  section *first = items[0];
  section *last = items[--gatherers.heap.count];
  const size_t count = gatherers.heap.count;
  size_t at = 0;
  for (;;) {
    size_t child = 2 * at + 1;
    if (child >= count) break;
    if (child + 1 < count && listed_before(items[child + 1], items[child])) ++child;
    if (!listed_before(items[child], last)) break;
    items[at] = items[child];
    at = child;
  }
  if (count > 0) items[at] = last;
  gatherers.queued.store(count, std::memory_order_relaxed);
  return first;
}

// A new section for the entry name of the directory at directory, to be
// read as check says the walk will open it, listed at place among the
// subdirectories of the directory with key parent_key: the record, its key
// and its path in one allocation. Null when memory ran out (the directory
// is then read when the walk reaches it). Any thread, no lock needed.
section *new_section(const char *directory, const char *name, const directory_check &check,
                     const uint32_t *parent_key, size_t parent_length, uint32_t place) {
  static_assert(sizeof(section) % alignof(uint32_t) == 0);
  const size_t key_bytes = (parent_length + 1) * sizeof(uint32_t);
  const size_t path_size = joined_path_size(directory, name);
  auto *s = static_cast<section *>(calloc(1, sizeof(section) + key_bytes + path_size));
  if (!s) return nullptr;
  auto *key = reinterpret_cast<uint32_t *>(s + 1);
  if (parent_length) memcpy(key, parent_key, parent_length * sizeof(uint32_t));
  key[parent_length] = place;
  s->path = reinterpret_cast<char *>(key) + key_bytes;
  join_path_into(s->path, directory, name);
  s->check = check;
  s->key = key;
  s->key_length = parent_length + 1;
  s->state = section_queued;
  return s;
}

// Queues the sections in children for the gatherers, as many as the heap
// has room for; the others stay queued in name only and are read by the
// printing thread when the walk reaches them. Lock held.
void queue_sections(const plain_array<section *> &children) {
  const size_t room = gatherers.heap.grow(gatherers.heap.count + children.count)
                          ? children.count
                          : 0;
  for (size_t i = 0; i < room; ++i) heap_push(children.items[i]);
  if (room < children.count)
    for (size_t i = room; i < children.count; ++i)
      __atomic_store_n(&children.items[i]->state, section_dropped, __ATOMIC_RELAXED);
}

// How many waiting gatherers to wake for queued directories: one for each
// beyond the first keep of them (the one the queuing gatherer takes next
// itself): waking them all, or one for a directory that is read at once
// anyway, would cost more than the reading. Lock held.
size_t gatherers_to_wake(size_t queued, size_t keep) {
  const size_t beyond = queued > keep ? queued - keep : 0;
  const size_t idle = static_cast<size_t>(gatherers.idle);
  return beyond < idle ? beyond : idle;
}

// Wakes one waiting gatherer for each directory queued beyond the first
// keep of them. Lock held.
void wake_gatherers(size_t queued, size_t keep) {
  for (size_t i = gatherers_to_wake(queued, keep); i > 0; --i) pthread_cond_signal(&gatherers.work);
}

// Rounds of looking for work before a gatherer goes to sleep: the
// directories of a tree are mostly small, and waking a sleeping thread
// costs more than reading one.
constexpr int idle_spins = 4000;

// Tells the processor that this thread only waits, where it can be told.
inline void relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// Waits a little, without the lock, for a directory to be queued.
void spin_for_work() {
  for (int i = 0; i < idle_spins; ++i) {
    if (gatherers.queued.load(std::memory_order_relaxed) > 0) return;
    relax();
  }
}


// A subdirectory found in a section: its name and its entry there.
struct child_directory {
  const char *name;
  size_t entry;
};

int compare_child_names(const void *a, const void *b) {
  const int result = strcmp(static_cast<const child_directory *>(a)->name,
                            static_cast<const child_directory *>(b)->name);
  return reverse_name_order ? -result : result;
}

// How the walk will open the subdirectory entry of the section s: as
// queue_table_directories says for an entry of a listed directory.
directory_check child_check(const section *s, const section_entry &entry) {
  directory_check check = {};
  if (!listing_settings.follow_links) {
    check.parent = s->opened.identity;
    check.no_follow = true;
  }
  if (entry.examined) {
    const file_more &more = s->outcomes.items[entry.examined - 1].more;
    check.self = {more.device, more.st_ino, true};
  }
  return check;
}

// The subdirectories a gatherer finds in a section, before they become
// sections: one list per gatherer, kept from one section to the next.
thread_local plain_array<child_directory> found_children;

// Makes the sections of the subdirectories of the section s (read by a
// gatherer from directory, still open), at their places in the walk, into
// s->children; then holds directory open for them, or closes it. No lock.
void find_subdirectories(section *s, disk_directory *directory) {
  if (directory->fd < 0) return;
  plain_array<child_directory> &children = found_children;
  children.count = 0;
  const size_t count = s->entries.count;
  for (size_t k = 0; k < count; ++k) {
    const size_t i = s->order.count ? s->order.items[k] : k;
    const section_entry &entry = s->entries.items[i];
    const char *name = s->names.items + entry.name_offset;
    bool directory = entry.given_kind == kind_directory;
    if (entry.examined) {
      const file_details &details = s->details.items[entry.examined - 1];
      const examination &outcome = s->outcomes.items[entry.examined - 1];
      directory = outcome.status_error == 0 && !outcome.out_of_memory &&
                  S_ISDIR(details.status.st_mode);
    }
    if (!directory || is_self_or_parent(name)) continue;
    if (!children.grow(children.count + 1)) break;
    children.items[children.count++] = {name, i};
  }
  if (byte_name_order && !s->order.count && children.count > 1)
    qsort(children.items, children.count, sizeof(child_directory), compare_child_names);
  if (children.count && s->children.grow(children.count)) {
    for (size_t i = 0; i < children.count; ++i) {
      const section_entry &entry = s->entries.items[children.items[i].entry];
      section *child = new_section(s->path, children.items[i].name, child_check(s, entry), s->key,
                                   s->key_length, static_cast<uint32_t>(i));
      if (!child) break;
      s->children.items[s->children.count++] = child;
    }
  }
  if (s->children.count > 0 && !listing_settings.follow_links &&
      held_parents.fetch_add(1, std::memory_order_relaxed) < held_parent_limit) {
    auto *held = static_cast<held_directory *>(malloc(sizeof(held_directory)));
    char *path = strdup(s->path);
    if (held && path) {
      *held = {*directory, path, s->children.count};
      for (size_t i = 0; i < s->children.count; ++i) s->children.items[i]->check.from = held;
      *directory = {-1, nullptr};
      return;
    }
    free(held);
    free(path);
    held_parents.fetch_sub(1, std::memory_order_relaxed);
  } else if (s->children.count > 0 && !listing_settings.follow_links) {
    held_parents.fetch_sub(1, std::memory_order_relaxed);
  }
  s->close_error = disk().close_directory(directory);
}

// Wakes waiting gatherers and the printing thread as wakes says, after the
// lock is let go: a wake under the lock would make the woken thread wait
// for it, and hold it longer. Resets *wakes.
struct pending_wakes {
  size_t gatherers;
  bool printer;
};

void deliver(pending_wakes *wakes) {
  for (size_t i = 0; i < wakes->gatherers; ++i) pthread_cond_signal(&gatherers.work);
  if (wakes->printer) pthread_cond_signal(&gatherers.done);
  *wakes = {0, false};
}

void *gatherer_thread(void *) {
  pending_wakes wakes = {0, false};
  pthread_mutex_lock(&gatherers.lock);
  for (;;) {
    if (gatherers.heap.count == 0) {
      pthread_mutex_unlock(&gatherers.lock);
      deliver(&wakes);
      free_retired();
      spin_for_work();
      pthread_mutex_lock(&gatherers.lock);
    }
    while (gatherers.heap.count == 0 ||
           gatherers.buffered.load(std::memory_order_relaxed) >= gathered_memory_bound) {
      ++gatherers.idle;
      pthread_cond_wait(&gatherers.work, &gatherers.lock);
      --gatherers.idle;
    }
    section *s = heap_pop();
    const bool dropped = __atomic_load_n(&s->state, __ATOMIC_RELAXED) == section_dropped;
    if (!dropped) __atomic_store_n(&s->state, section_reading, __ATOMIC_RELAXED);
    pthread_mutex_unlock(&gatherers.lock);
    deliver(&wakes);
    if (dropped) {
      release_section(s);
      pthread_mutex_lock(&gatherers.lock);
      continue;
    }
    free_retired();
    disk_directory directory;
    read_section(s, &directory);
    find_subdirectories(s, &directory);
    pthread_mutex_lock(&gatherers.lock);
    queue_sections(s->children);
    gatherers.buffered.fetch_add(s->bytes, std::memory_order_relaxed);
    wakes.gatherers = gatherers_to_wake(s->children.count, 1);
    wakes.printer = gatherers.awaited == s;
    // The printing thread may take the section from here on, without the
    // lock, and hand it back to be freed: everything above is seen by it
    // once it sees the state, and nothing here touches the section after.
    __atomic_store_n(&s->state, section_done, __ATOMIC_RELEASE);
  }
  return nullptr;
}

void start_gatherers() {
  gatherers.start_tried = true;
  const int count = plan_descriptors(thread_pool.threads - 1);
  byte_name_order = listing_settings.sort_by == sort_name && collation_is_bytes();
  reverse_name_order = listing_settings.sort_reverse;
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return;
  pthread_attr_setstacksize(&attributes, pool_stack_size);
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  for (int i = 0; i < count; ++i) {
    pthread_t thread;
    if (pthread_create(&thread, &attributes, gatherer_thread, nullptr) != 0) break;
    ++gatherers.started;
  }
  pthread_attr_destroy(&attributes);
}

// Where the entries of a section added in the order read went in the file
// table, for putting them in the order the walk lists them; kept from one
// section to the next. Printing thread only.
uint32_t *placed = nullptr;
size_t placed_capacity = 0;
file_entry *reordered = nullptr;
size_t reordered_capacity = 0;

// Whether examining any entry of s found something to report.
bool anything_to_report(const section *s) {
  for (size_t i = 0; i < s->outcomes.count; ++i) {
    const examination &outcome = s->outcomes.items[i];
    if (outcome.status_error || outcome.link_error || outcome.out_of_memory) return true;
  }
  return false;
}

void add_section_entry(const section *s, size_t i, uint64_t *blocks) {
  const section_entry &entry = s->entries.items[i];
  const bool examined = entry.examined != 0;
  examination *outcome = examined ? &s->outcomes.items[entry.examined - 1] : nullptr;
  add_examined_entry(s->names.items + entry.name_offset, s->path, entry.given_kind,
                     examined ? &s->details.items[entry.examined - 1] : nullptr, outcome, blocks);
  // The table owns the link text now.
  if (outcome) outcome->more.link = nullptr;
}

// Puts the entries of the file table, added from s in the order read, in
// the order s->order gives, leaving out those not added (their places in
// placed are UINT32_MAX).
void reorder_table(const section *s) {
  const size_t count = file_table.count;
  if (count == 0) return;
  if (count > reordered_capacity) {
    reordered_capacity = count * 2;
    free(reordered);
    reordered = static_cast<file_entry *>(heap_alloc(reordered_capacity * sizeof(file_entry)));
  }
  size_t at = 0;
  for (size_t k = 0; k < s->order.count; ++k) {
    const uint32_t place = placed[s->order.items[k]];
    if (place != UINT32_MAX) reordered[at++] = file_table.entries[place];
  }
  memcpy(file_table.entries, reordered, at * sizeof(file_entry));
}

// Adds the entries of a section to the file table and reports its
// failures, as reading the directory into the table does. *in_order tells
// whether the table is left in the order the walk lists it.
std::optional<uint64_t> take_section(section *s, file_identity *identity, bool *in_order) {
  if (s->opened.open_error || s->opened.status_error || s->opened.replaced) {
    report_open_failure(s->path, s->opened);
    return std::nullopt;
  }
  if (identity) *identity = s->opened.identity;
  reset_file_table();
  uint64_t blocks = 0;
  const size_t count = s->entries.count;
  if (s->order.count && !anything_to_report(s)) {
    // Nothing to report, so nothing whose place among the diagnostics
    // depends on the order the entries are added in.
    for (size_t k = 0; k < count; ++k) add_section_entry(s, s->order.items[k], &blocks);
    *in_order = true;
  } else if (s->order.count) {
    // What is reported comes in the order read; the table is then put in
    // the listing's order.
    if (count > placed_capacity) {
      placed_capacity = count * 2;
      free(placed);
      placed = static_cast<uint32_t *>(heap_alloc(placed_capacity * sizeof(uint32_t)));
    }
    for (size_t i = 0; i < count; ++i) {
      const size_t before = file_table.count;
      add_section_entry(s, i, &blocks);
      placed[i] = file_table.count > before ? static_cast<uint32_t>(before) : UINT32_MAX;
    }
    reorder_table(s);
    *in_order = true;
  } else {
    for (size_t i = 0; i < count; ++i) add_section_entry(s, i, &blocks);
  }
  if (s->out_of_memory) out_of_memory();
  if (s->read_error) {
    if (s->read_error == ENOMEM) out_of_memory();
    report_directory_failure(s->path, s->read_error);
  }
  if (s->close_error) report_directory_failure(s->path, s->close_error);
  return blocks;
}

// Queues the subdirectories of the file table, just read by this thread
// from the directory at path whose key is key (null: a directory of its own
// at the top) and sorted, at their places in the walk, except those the
// printing thread's table has already.
void queue_table_subdirectories(const char *path, const file_identity &listed,
                                const uint32_t *key, size_t key_length) {
  uint32_t top_key;
  if (!key) {
    top_key = gatherers.next_top++;
    key = &top_key;
    key_length = 1;
  }
  // As queue_table_directories will queue them.
  directory_check check = {};
  if (path[0] != '\0' && !listing_settings.follow_links) {
    check.parent = listed;
    check.no_follow = true;
  }
  plain_array<section *> children;
  uint32_t place = 0;
  for (size_t i = 0; i < file_table.count; ++i) {
    const file_entry &entry = file_table.entries[i];
    if (entry.kind != kind_directory || is_self_or_parent(entry.name)) continue;
    const file_more *more = more_of(entry.details);
    check.self = more ? file_identity{more->device, more->st_ino, true} : file_identity{};
    section *child = new_section(path, entry.name, check, key, key_length, place);
    if (!child) break;
    section **link = find_section(child->path);
    if (*link) {
      release_section(child);
      continue;
    }
    if (!children.grow(children.count + 1)) {
      release_section(child);
      break;
    }
    ++place;
    children.items[children.count++] = child;
    *link = child;
  }
  if (children.count) {
    pthread_mutex_lock(&gatherers.lock);
    queue_sections(children);
    wake_gatherers(children.count, 0);
    pthread_mutex_unlock(&gatherers.lock);
  }
  children.release();
}

bool out_of_descriptors(int errnum) { return errnum == EMFILE || errnum == ENFILE; }

bool same_identity(const file_identity &a, const file_identity &b) {
  return a.known == b.known && (!a.known || (a.dev == b.dev && a.ino == b.ino));
}

bool same_check(const directory_check &a, const directory_check &b) {
  return same_identity(a.self, b.self) && same_identity(a.parent, b.parent) &&
         a.no_follow == b.no_follow;
}

// Waits until s, found in the printing thread's table, is read, and counts
// it as taken. False when no gatherer had started it: it is then left for
// the gatherers to free, and the caller reads the directory itself (after
// copying what it needs of s, key_copy: its key).
bool await_section(section *s, uint32_t **key_copy, size_t *key_length) {
  int state = __atomic_load_n(&s->state, __ATOMIC_ACQUIRE);
  if (state == section_queued) {
    pthread_mutex_lock(&gatherers.lock);
    if (__atomic_load_n(&s->state, __ATOMIC_RELAXED) == section_queued) {
      *key_copy = static_cast<uint32_t *>(heap_alloc(s->key_length * sizeof(uint32_t)));
      memcpy(*key_copy, s->key, s->key_length * sizeof(uint32_t));
      *key_length = s->key_length;
      // Released by the gatherer that takes it off the heap.
      __atomic_store_n(&s->state, section_dropped, __ATOMIC_RELAXED);
      pthread_mutex_unlock(&gatherers.lock);
      return false;
    }
    pthread_mutex_unlock(&gatherers.lock);
    state = __atomic_load_n(&s->state, __ATOMIC_ACQUIRE);
  }
  if (state == section_dropped) {
    // Never queued for want of memory: not on the heap, so it is this
    // thread's to free.
    *key_copy = static_cast<uint32_t *>(heap_alloc(s->key_length * sizeof(uint32_t)));
    memcpy(*key_copy, s->key, s->key_length * sizeof(uint32_t));
    *key_length = s->key_length;
    release_section(s);
    return false;
  }
  if (state != section_done) {
    // Mostly about to be done: look again a few times before sleeping.
    for (int i = 0; i < idle_spins; ++i) {
      if (__atomic_load_n(&s->state, __ATOMIC_ACQUIRE) == section_done) break;
      relax();
    }
    if (__atomic_load_n(&s->state, __ATOMIC_ACQUIRE) != section_done) {
      pthread_mutex_lock(&gatherers.lock);
      gatherers.awaited = s;
      while (__atomic_load_n(&s->state, __ATOMIC_ACQUIRE) != section_done)
        pthread_cond_wait(&gatherers.done, &gatherers.lock);
      gatherers.awaited = nullptr;
      pthread_mutex_unlock(&gatherers.lock);
    }
  }
  const size_t before = gatherers.buffered.fetch_sub(s->bytes, std::memory_order_relaxed);
  if (before >= gathered_memory_bound && before - s->bytes < gathered_memory_bound) {
    pthread_mutex_lock(&gatherers.lock);
    pthread_cond_broadcast(&gatherers.work);
    pthread_mutex_unlock(&gatherers.lock);
  }
  return true;
}

}  // namespace

bool gatherers_wanted() {
  return listing_settings.recurse && thread_pool.threads >= minimum_gatherer_threads;
}

std::optional<uint64_t> read_gathered_directory(const char *path, const directory_check &check,
                                                file_identity *identity, bool *in_order) {
  if (!gatherers.start_tried) start_gatherers();
  report_late_failures();
  *in_order = false;
  section *s = nullptr;
  uint32_t *key = nullptr;  // of a directory this thread reads itself
  size_t key_length = 0;
  section **link = find_section(path);
  if (*link) {
    s = *link;
    *link = s->next_in_bucket;
    if (!await_section(s, &key, &key_length)) {
      s = nullptr;
    } else if (!same_check(s->check, check) || out_of_descriptors(s->opened.open_error) ||
               s->left_to_printer) {
      // Read ahead, but not as the walk opens it now, or not opened for
      // want of descriptors, which the gatherers' own may have caused, or
      // left to this thread: read now. Its subdirectories, if any, are
      // queued already.
      key = static_cast<uint32_t *>(heap_alloc(s->key_length * sizeof(uint32_t)));
      memcpy(key, s->key, s->key_length * sizeof(uint32_t));
      key_length = s->key_length;
      expect_children(s);
      retire_section(s);
      s = nullptr;
    }
  }
  if (!s) {
    file_identity listed = {};
    const std::optional<uint64_t> blocks = read_directory(path, check, &listed);
    if (identity) *identity = listed;
    if (blocks && gatherers.started > 0) {
      // In the order the walk lists them.
      sort_file_table();
      *in_order = true;
      queue_table_subdirectories(path, listed, key, key_length);
    }
    free(key);
    return blocks;
  }
  const std::optional<uint64_t> blocks = take_section(s, identity, in_order);
  if (blocks) expect_children(s);
  retire_section(s);
  return blocks;
}
