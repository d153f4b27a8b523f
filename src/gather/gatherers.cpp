// Gatherers: the directories to read ahead, kept in the order the walk will
// list them, a table of sections by path, and the threads that read them.
// Everything shared is guarded by one lock; the threads allocate only with
// plain malloc and hand a failure to the printing thread in the section.
#include "src/gather/gatherers.h"

#include <pthread.h>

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
  file_kind given_kind;
  size_t examined;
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
  section *next_in_bucket;
  char *path;
  // Where the walk lists the directory: the places of its directory and of
  // each directory above it among their parents' subdirectories, from the
  // top. Compared element by element, shorter first, these keys follow the
  // walk's order.
  uint32_t *key;
  size_t key_length;
  section_state state;
  directory_check check;  // as the walk will open it
  open_outcome opened;
  int read_error;         // reading failed after the entries kept
  int close_error;
  bool out_of_memory;  // the section ends where memory ran out
  plain_array<char> names;
  plain_array<section_entry> entries;
  plain_array<file_details> details;
  plain_array<examination> outcomes;
  size_t bytes;  // memory held, for the bound
};

struct gatherer_state {
  // Adaptive: the sections of a tree are handed over in large numbers and
  // the lock is held briefly, so a thread that finds it taken spins a
  // little before it sleeps.
  pthread_mutex_t lock = PTHREAD_ADAPTIVE_MUTEX_INITIALIZER_NP;
  pthread_cond_t work = PTHREAD_COND_INITIALIZER;  // a directory to read, or room for one
  pthread_cond_t done = PTHREAD_COND_INITIALIZER;  // a section has been read
  section *buckets[bucket_count] = {};
  plain_array<section *> heap;     // to read, the first to be listed on top
  std::atomic<size_t> queued{0};  // heap.count, for looking without the lock
  uint32_t next_top = 0;          // key of the next directory read from the top
  size_t buffered = 0;            // bytes of read sections not yet taken
  int idle = 0;                   // gatherers waiting for work
  const section *awaited = nullptr;  // the section the printing thread waits for
  bool start_tried = false;
  int started = 0;
};

gatherer_state gatherers;

size_t bucket_of(const char *path) {
  size_t hash = 14695981039346656037u;
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(path); *p; ++p)
    hash = (hash ^ *p) * 1099511628211u;
  return hash & (bucket_count - 1);
}

// The section of path in the table, or null. Lock held.
section **find_section(const char *path) {
  section **link = &gatherers.buckets[bucket_of(path)];
  while (*link && strcmp((*link)->path, path) != 0) link = &(*link)->next_in_bucket;
  return link;
}

void release_section(section *s) {
  free(s->path);
  free(s->key);
  s->names.release();
  s->entries.release();
  for (size_t i = 0; i < s->details.count; ++i) free(s->details.items[i].link);
  s->details.release();
  s->outcomes.release();
  free(s);
}

// join_path on plain malloc: null when memory ran out.
char *joined_or_null(const char *directory, const char *name) {
  auto *joined = static_cast<char *>(malloc(joined_path_size(directory, name)));
  if (joined) join_path_into(joined, directory, name);
  return joined;
}

// Appends one wanted entry to s; false when memory ran out.
bool append_entry(section *s, const char *name, file_kind given_kind, bool examine) {
  const size_t length = strlen(name) + 1;
  if (!s->names.grow(s->names.count + length) || !s->entries.grow(s->entries.count + 1))
    return false;
  memcpy(s->names.items + s->names.count, name, length);
  size_t examined = 0;
  if (examine) {
    if (!s->details.grow(s->details.count + 1) || !s->outcomes.grow(s->outcomes.count + 1))
      return false;
    s->details.items[s->details.count++] = {};
    s->outcomes.items[s->outcomes.count++] = {};
    examined = s->details.count;
  }
  s->entries.items[s->entries.count++] = {s->names.count, given_kind, examined};
  s->names.count += length;
  return true;
}

// Reads the directory of s and examines its entries as reading it into the
// file table would: the same calls, the same entries wanted, the same
// trust in the types the directory records. Any thread.
void read_section(section *s) {
  disk_directory directory;
  if (!open_checked_directory(s->path, s->check, &directory, &s->opened)) return;
  const bool kind_from_entries = listing_settings.kind_from_entries;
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
    const file_kind given = trusted ? kind_of_entry_type(item.type) : kind_unknown;
    const bool examine = needs_examination(false, given);
    if (!append_entry(s, item.name, given, examine)) {
      s->out_of_memory = true;
      break;
    }
    if (examine) {
      const size_t k = s->details.count - 1;
      examine_entry(s->names.items + s->entries.items[s->entries.count - 1].name_offset, s->path,
                    directory.fd, &s->details.items[k], &s->outcomes.items[k]);
      if (s->outcomes.items[k].out_of_memory) break;
    }
    if (kind_from_entries && !first_examined) {
      first_examined = true;
      trusted = examine && s->outcomes.items[s->outcomes.count - 1].status_error == 0;
    }
  }
  s->close_error = disk().close_directory(&directory);
  s->bytes = sizeof(section) + strlen(s->path) + s->names.capacity +
             s->entries.capacity * sizeof(section_entry) +
             s->details.capacity * (sizeof(file_details) + sizeof(examination));
  for (size_t i = 0; i < s->details.count; ++i)
    if (const file_link *link = s->details.items[i].link)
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

// Queues path (taken over) to be read ahead as check says the walk will
// open it, listed at place among the subdirectories of the directory with
// key parent_key, unless the table has it already. Lock held; false when
// memory ran out (the directory is then read when the walk reaches it).
bool queue_path(char *path, const directory_check &check, const uint32_t *parent_key,
                size_t parent_length, uint32_t place) {
  section **link = find_section(path);
  if (*link || !gatherers.heap.grow(gatherers.heap.count + 1)) {
    free(path);
    return *link != nullptr;
  }
  auto *s = static_cast<section *>(calloc(1, sizeof(section)));
  auto *key = static_cast<uint32_t *>(malloc((parent_length + 1) * sizeof(uint32_t)));
  if (!s || !key) {
    free(s);
    free(key);
    free(path);
    return false;
  }
  if (parent_length) memcpy(key, parent_key, parent_length * sizeof(uint32_t));
  key[parent_length] = place;
  s->path = path;
  s->check = check;
  s->key = key;
  s->key_length = parent_length + 1;
  s->state = section_queued;
  *link = s;
  heap_push(s);
  return true;
}

// Wakes one waiting gatherer for each directory queued beyond the first
// keep of them (the one the queuing gatherer takes next itself): waking
// them all, or one for a directory that is read at once anyway, would cost
// more than the reading. Lock held.
void wake_gatherers(size_t queued, size_t keep) {
  for (size_t i = keep; i < queued && static_cast<int>(i - keep) < gatherers.idle; ++i)
    pthread_cond_signal(&gatherers.work);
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


// Whether the listing sorts names by bytes (set once the gatherers start):
// then a gatherer can put the subdirectories it finds in the order the walk
// will list them; otherwise they go in the order read, and the walk may
// reach some before they are read, which costs only time.
bool byte_name_order = false;
bool reverse_name_order = false;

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

// Queues the subdirectories of the section s (read by a gatherer) at their
// places in the walk. Lock held.
void queue_subdirectories(const section *s) {
  if (s->opened.open_error || s->opened.status_error || s->opened.replaced) return;
  plain_array<child_directory> children;
  for (size_t i = 0; i < s->entries.count; ++i) {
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
  if (byte_name_order && children.count > 1)
    qsort(children.items, children.count, sizeof(child_directory), compare_child_names);
  const size_t before = gatherers.heap.count;
  for (size_t i = 0; i < children.count; ++i) {
    char *path = joined_or_null(s->path, children.items[i].name);
    const section_entry &entry = s->entries.items[children.items[i].entry];
    if (!path || !queue_path(path, child_check(s, entry), s->key, s->key_length,
                             static_cast<uint32_t>(i)))
      break;
  }
  children.release();
  wake_gatherers(gatherers.heap.count - before, 1);
}

void *gatherer_thread(void *) {
  pthread_mutex_lock(&gatherers.lock);
  for (;;) {
    if (gatherers.heap.count == 0) {
      pthread_mutex_unlock(&gatherers.lock);
      spin_for_work();
      pthread_mutex_lock(&gatherers.lock);
    }
    while (gatherers.heap.count == 0 || gatherers.buffered >= gathered_memory_bound) {
      ++gatherers.idle;
      pthread_cond_wait(&gatherers.work, &gatherers.lock);
      --gatherers.idle;
    }
    section *s = heap_pop();
    if (s->state == section_dropped) {
      release_section(s);
      continue;
    }
    s->state = section_reading;
    pthread_mutex_unlock(&gatherers.lock);
    read_section(s);
    pthread_mutex_lock(&gatherers.lock);
    __atomic_store_n(&s->state, section_done, __ATOMIC_RELEASE);
    gatherers.buffered += s->bytes;
    queue_subdirectories(s);
    if (gatherers.awaited == s) pthread_cond_signal(&gatherers.done);
  }
  return nullptr;
}

void start_gatherers() {
  gatherers.start_tried = true;
  byte_name_order = listing_settings.sort_by == sort_name && collation_is_bytes();
  reverse_name_order = listing_settings.sort_reverse;
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return;
  pthread_attr_setstacksize(&attributes, pool_stack_size);
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  for (int i = 0; i < thread_pool.threads - 1; ++i) {
    pthread_t thread;
    if (pthread_create(&thread, &attributes, gatherer_thread, nullptr) != 0) break;
    ++gatherers.started;
  }
  pthread_attr_destroy(&attributes);
}

// Adds the entries of a section to the file table and reports its
// failures, as reading the directory into the table does.
std::optional<uint64_t> take_section(const section *s, file_identity *identity) {
  if (s->opened.open_error || s->opened.status_error || s->opened.replaced) {
    report_open_failure(s->path, s->opened);
    return std::nullopt;
  }
  if (identity) *identity = s->opened.identity;
  reset_file_table();
  uint64_t blocks = 0;
  for (size_t i = 0; i < s->entries.count; ++i) {
    const section_entry &entry = s->entries.items[i];
    const bool examined = entry.examined != 0;
    add_examined_entry(s->names.items + entry.name_offset, s->path, entry.given_kind,
                       examined ? &s->details.items[entry.examined - 1] : nullptr,
                       examined ? &s->outcomes.items[entry.examined - 1] : nullptr, &blocks);
    // The table owns the link text now.
    if (examined) s->details.items[entry.examined - 1].link = nullptr;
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
// at the top) and sorted, at their places in the walk.
void queue_table_subdirectories(const char *path, const file_identity &listed,
                                const uint32_t *key, size_t key_length) {
  pthread_mutex_lock(&gatherers.lock);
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
  const size_t before = gatherers.heap.count;
  uint32_t place = 0;
  for (size_t i = 0; i < file_table.count; ++i) {
    const file_entry &entry = file_table.entries[i];
    if (entry.kind != kind_directory || is_self_or_parent(entry.name)) continue;
    const file_more *more = more_of(entry.details);
    check.self = more ? file_identity{more->device, more->st_ino, true} : file_identity{};
    char *joined = joined_or_null(path, entry.name);
    if (!joined || !queue_path(joined, check, key, key_length, place++)) break;
  }
  wake_gatherers(gatherers.heap.count - before, 0);
  pthread_mutex_unlock(&gatherers.lock);
}

bool same_identity(const file_identity &a, const file_identity &b) {
  return a.known == b.known && (!a.known || (a.dev == b.dev && a.ino == b.ino));
}

bool same_check(const directory_check &a, const directory_check &b) {
  return same_identity(a.self, b.self) && same_identity(a.parent, b.parent) &&
         a.no_follow == b.no_follow;
}

}  // namespace

bool gatherers_wanted() {
  return listing_settings.recurse && thread_pool.threads >= minimum_gatherer_threads;
}

std::optional<uint64_t> read_gathered_directory(const char *path, const directory_check &check,
                                                file_identity *identity) {
  if (!gatherers.start_tried) start_gatherers();
  section *s = nullptr;
  section *unfit = nullptr;  // read ahead, but not as the walk opens it now
  uint32_t *key = nullptr;   // of a directory this thread reads itself
  size_t key_length = 0;
  pthread_mutex_lock(&gatherers.lock);
  section **link = find_section(path);
  if (*link) {
    s = *link;
    *link = s->next_in_bucket;
    if (s->state != section_queued) {
      if (s->state != section_done) {
        // Mostly about to be done: look again a few times before sleeping.
        pthread_mutex_unlock(&gatherers.lock);
        for (int i = 0; i < idle_spins; ++i) {
          if (__atomic_load_n(&s->state, __ATOMIC_ACQUIRE) == section_done) break;
          relax();
        }
        pthread_mutex_lock(&gatherers.lock);
      }
      gatherers.awaited = s;
      while (s->state != section_done) pthread_cond_wait(&gatherers.done, &gatherers.lock);
      gatherers.awaited = nullptr;
      const bool was_full = gatherers.buffered >= gathered_memory_bound;
      gatherers.buffered -= s->bytes;
      if (was_full && gatherers.buffered < gathered_memory_bound)
        pthread_cond_broadcast(&gatherers.work);
    }
    if (s->state == section_queued || !same_check(s->check, check)) {
      key = static_cast<uint32_t *>(heap_alloc(s->key_length * sizeof(uint32_t)));
      memcpy(key, s->key, s->key_length * sizeof(uint32_t));
      key_length = s->key_length;
      if (s->state == section_queued)
        s->state = section_dropped;  // released by the gatherer that takes it off the heap
      else
        unfit = s;
      s = nullptr;
    }
  }
  pthread_mutex_unlock(&gatherers.lock);
  if (unfit) release_section(unfit);
  if (!s) {
    file_identity listed = {};
    const std::optional<uint64_t> blocks = read_directory(path, check, &listed);
    if (identity) *identity = listed;
    if (blocks && gatherers.started > 0) {
      // In the order the walk lists them.
      sort_file_table();
      queue_table_subdirectories(path, listed, key, key_length);
    }
    free(key);
    return blocks;
  }
  const std::optional<uint64_t> blocks = take_section(s, identity);
  release_section(s);
  return blocks;
}
