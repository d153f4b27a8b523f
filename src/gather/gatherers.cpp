// Gatherers: the directories to read ahead, kept in the order the walk will
// list them, the threads that read them into sections (gathered_section.h),
// and the hand-over of each section to the printing thread. The heap of
// directories to read is guarded by one lock. A section, once read, is
// handed to the printing thread through its state alone: the printing thread
// finds it in a table of its own (filled from the subdirectories each
// section found) and takes the lock only to wait for a section or to take
// one back that no gatherer has started. The threads allocate only with
// plain malloc and hand a failure to the printing thread in the section.
#include "src/gather/gatherers.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "lib/diagnose.h"
#include "lib/mutex.h"
#include "lib/thread_pool.h"
#include "src/base/run_state.h"
#include "src/gather/directory.h"
#include "src/gather/directory_open.h"
#include "src/gather/file_table.h"
#include "src/gather/gathered_section.h"
#include "src/gather/walk_queue.h"

namespace {

constexpr size_t bucket_count = 1 << 14;

// What the gatherers share. The fields without a lock are atomic, the
// printing thread's own (next_top, start_tried, started) or set before the
// gatherers start (bound, plan).
struct gatherer_state {
  // Adaptive: the sections of a tree are handed over in large numbers and
  // the lock is held briefly, so a thread that finds it taken spins a
  // little before it sleeps.
  mutex lock{mutex_kind::adaptive};
  condition work;  // a directory to read, or room for one: gatherers wait on it
  condition done;  // a section has been read: the printing thread waits on it
  plain_array<section *> heap GUARDED_BY(lock);  // to read, the first to be listed on top
  std::atomic<size_t> queued{0};  // heap.count, for looking without the lock
  uint32_t next_top = 0;          // key of the next directory read from the top
  // Bytes of read sections not yet taken: added under the lock, taken off
  // by the printing thread without it.
  std::atomic<size_t> buffered{0};
  // Sections taken by the printing thread, for the gatherers to free.
  std::atomic<section *> retired{nullptr};
  int idle GUARDED_BY(lock) = 0;  // gatherers waiting for work
  const section *awaited GUARDED_BY(lock) = nullptr;  // the section the printing thread waits for
  bool start_tried = false;
  int started = 0;
  const read_plan *plan = nullptr;  // the run's: the gatherers read as it asks
  // What the sections read and not yet taken may hold: gathered_memory_bound,
  // or less under a limit on the address space. Set before the gatherers start.
  size_t bound = gathered_memory_bound;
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

// Hands a section the printing thread is done with to the gatherers, which
// free it: memory they allocated goes back to their own arenas, off the
// printing thread. Once the helpers have stepped back, the printing thread
// frees it at once: the gatherers may no longer look for work.
void retire_section(section *s) {
  if (helpers_stepped_back()) {
    release_section(s);
    return;
  }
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

bool listed_before(const section *a, const section *b) {
  const size_t common = a->key_length < b->key_length ? a->key_length : b->key_length;
  for (size_t i = 0; i < common; ++i)
    if (a->key[i] != b->key[i]) return a->key[i] < b->key[i];
  return a->key_length < b->key_length;
}

void heap_push(section *s) REQUIRES(gatherers.lock) {
  section **items = gatherers.heap.items;
  size_t at = gatherers.heap.count++;
  while (at > 0 && listed_before(s, items[(at - 1) / 2])) {
    items[at] = items[(at - 1) / 2];
    at = (at - 1) / 2;
  }
  items[at] = s;
  gatherers.queued.store(gatherers.heap.count, std::memory_order_relaxed);
}

section *heap_pop() REQUIRES(gatherers.lock) {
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

// Queues the sections in children for the gatherers, as many as the heap
// has room for; the others stay queued in name only and are read by the
// printing thread when the walk reaches them.
void queue_sections(const plain_array<section *> &children) REQUIRES(gatherers.lock) {
  const size_t room = gatherers.heap.grow(gatherers.heap.count + children.count)
                          ? children.count
                          : 0;
  for (size_t i = 0; i < room; ++i) heap_push(children.items[i]);
  if (room < children.count)
    for (size_t i = room; i < children.count; ++i)
      children.items[i]->state.store(section_dropped, std::memory_order_relaxed);
}

// How many waiting gatherers to wake for queued directories: one for each
// beyond the first keep of them (the one the queuing gatherer takes next
// itself): waking them all, or one for a directory that is read at once
// anyway, would cost more than the reading.
size_t gatherers_to_wake(size_t queued, size_t keep) REQUIRES(gatherers.lock) {
  const size_t beyond = queued > keep ? queued - keep : 0;
  const size_t idle = static_cast<size_t>(gatherers.idle);
  return beyond < idle ? beyond : idle;
}

// Wakes one waiting gatherer for each directory queued beyond the first
// keep of them.
void wake_gatherers(size_t queued, size_t keep) REQUIRES(gatherers.lock) {
  for (size_t i = gatherers_to_wake(queued, keep); i > 0; --i) gatherers.work.signal();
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
void spin_for_work() EXCLUDES(gatherers.lock) {
  for (int i = 0; i < idle_spins; ++i) {
    if (gatherers.queued.load(std::memory_order_relaxed) > 0) return;
    relax();
  }
}

// Wakes waiting gatherers and the printing thread as wakes says, after the
// lock is let go: a wake under the lock would make the woken thread wait
// for it, and hold it longer. Resets *wakes.
struct pending_wakes {
  size_t gatherers;
  bool printer;
};

void deliver(pending_wakes *wakes) EXCLUDES(gatherers.lock) {
  for (size_t i = 0; i < wakes->gatherers; ++i) gatherers.work.signal();
  if (wakes->printer) gatherers.done.signal();
  *wakes = {0, false};
}

void *gatherer_thread(void *) {
  const read_plan &plan = *gatherers.plan;
  pending_wakes wakes = {0, false};
  gatherers.lock.lock();
  for (;;) {
    if (gatherers.heap.count == 0) {
      gatherers.lock.unlock();
      deliver(&wakes);
      free_retired();
      spin_for_work();
      gatherers.lock.lock();
    }
    while (gatherers.heap.count == 0 ||
           gatherers.buffered.load(std::memory_order_relaxed) >= gatherers.bound) {
      if (wakes.gatherers > 0 || wakes.printer) {
        // The wakes for the section read last go out before this thread
        // waits for room: the printing thread may be waiting for that
        // section, and only it makes room.
        gatherers.lock.unlock();
        deliver(&wakes);
        gatherers.lock.lock();
        continue;
      }
      ++gatherers.idle;
      gatherers.work.wait(gatherers.lock);
      --gatherers.idle;
    }
    section *s = heap_pop();
    const bool dropped = s->state.load(std::memory_order_relaxed) == section_dropped;
    if (!dropped) s->state.store(section_reading, std::memory_order_relaxed);
    gatherers.lock.unlock();
    deliver(&wakes);
    if (dropped) {
      release_section(s);
      gatherers.lock.lock();
      continue;
    }
    free_retired();
    if (helpers_stepped_back()) {
      // Left unread, to the printing thread.
      s->left_to_printer = true;
    } else {
      disk_directory directory;
      read_section(plan, s, &directory);
      find_subdirectories(plan, s, &directory);
      if (section_short_of_memory(s)) step_back_helpers();
    }
    gatherers.lock.lock();
    queue_sections(s->children);
    gatherers.buffered.fetch_add(s->bytes, std::memory_order_relaxed);
    wakes.gatherers = gatherers_to_wake(s->children.count, 1);
    wakes.printer = gatherers.awaited == s;
    // The printing thread may take the section from here on, without the
    // lock, and hand it back to be freed: everything above is seen by it
    // once it sees the state, and nothing here touches the section after.
    s->state.store(section_done, std::memory_order_release);
  }
  return nullptr;
}

void start_gatherers(const read_plan &plan) {
  gatherers.start_tried = true;
  gatherers.plan = &plan;
  const int count = plan_descriptors(thread_pool.threads - 1);
  choose_section_order(plan.order);
  if (thread_pool.helper_memory < gatherers.bound) gatherers.bound = thread_pool.helper_memory;
  while (gatherers.started < count && start_helper_thread(gatherer_thread)) ++gatherers.started;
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

void add_section_entry(const read_plan &plan, const section *s, size_t i, uint64_t *blocks) {
  const section_entry &entry = s->entries.items[i];
  const bool examined = entry.examined != 0;
  examination *outcome = examined ? &s->outcomes.items[entry.examined - 1] : nullptr;
  add_examined_entry(plan, s->names.items + entry.name_offset, s->path, entry.given_kind,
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
std::optional<uint64_t> take_section(const read_plan &plan, section *s, file_identity *identity,
                                     bool *in_order) {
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
    for (size_t k = 0; k < count; ++k) add_section_entry(plan, s, s->order.items[k], &blocks);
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
      add_section_entry(plan, s, i, &blocks);
      placed[i] = file_table.count > before ? static_cast<uint32_t>(before) : UINT32_MAX;
    }
    reorder_table(s);
    *in_order = true;
  } else {
    for (size_t i = 0; i < count; ++i) add_section_entry(plan, s, i, &blocks);
  }
  if (s->read_error) report_failure(s->path, s->read_error);
  if (s->close_error) report_failure(s->path, s->close_error);
  return blocks;
}

// A directory the printing thread read itself, whose subdirectories go to
// the gatherers once the caller has sorted the table
// (hand_over_subdirectories). Printing thread only.
struct hand_over_record {
  bool pending = false;
  const char *path = nullptr;  // as given to read_gathered_directory, not copied
  file_identity listed = {};
  uint32_t *key = nullptr;  // its key, or null: a directory of its own at the top
  size_t key_length = 0;
  kept_directory kept = {{-1, nullptr}, nullptr};
};

hand_over_record hand_over;

// Queues the subdirectories of the file table, just read by this thread
// from the directory at path whose key is key (null: a directory of its own
// at the top) and sorted, at their places in the walk, to be opened as the
// walk will open them under plan, except those the printing thread's table
// has already. The directory, left open in *kept
// (fd -1: not), is held for them to be opened relative to, or closed (a
// failure reported, run_status 1).
void queue_table_subdirectories(const read_plan &plan, const char *path,
                                const file_identity &listed, const uint32_t *key,
                                size_t key_length, kept_directory *kept) {
  uint32_t top_key;
  if (!key) {
    top_key = gatherers.next_top++;
    key = &top_key;
    key_length = 1;
  }
  // As queue_table_directories will queue them.
  directory_check check = {};
  if (path[0] != '\0' && !plan.follow_links) {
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
  if (kept->directory.fd >= 0) {
    held_parent *held = children.count && check.no_follow
                               ? hold_parent(&kept->directory, path, children.count)
                               : nullptr;
    for (size_t i = 0; held && i < children.count; ++i) children.items[i]->check.from = held;
    if (!held) {
      if (const int errnum = disk().close_directory(&kept->directory))
        report_failure(path, errnum);
    }
  }
  if (children.count) {
    mutex_lock hold(gatherers.lock);
    queue_sections(children);
    wake_gatherers(children.count, 0);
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
// copying what it needs of s, key_copy: its key), relative to *from, the
// parent held for s (null: none), of which it then has a use to release.
bool await_section(section *s, uint32_t **key_copy, size_t *key_length, held_parent **from)
    EXCLUDES(gatherers.lock) {
  section_state state = s->state.load(std::memory_order_acquire);
  if (state == section_queued) {
    gatherers.lock.lock();
    if (s->state.load(std::memory_order_relaxed) == section_queued) {
      *key_copy = static_cast<uint32_t *>(heap_alloc(s->key_length * sizeof(uint32_t)));
      memcpy(*key_copy, s->key, s->key_length * sizeof(uint32_t));
      *key_length = s->key_length;
      *from = share_parent(s);
      // Released by the gatherer that takes it off the heap.
      s->state.store(section_dropped, std::memory_order_relaxed);
      gatherers.lock.unlock();
      return false;
    }
    gatherers.lock.unlock();
    state = s->state.load(std::memory_order_acquire);
  }
  if (state == section_dropped) {
    // Never queued for want of memory: not on the heap, so it is this
    // thread's to free.
    *key_copy = static_cast<uint32_t *>(heap_alloc(s->key_length * sizeof(uint32_t)));
    memcpy(*key_copy, s->key, s->key_length * sizeof(uint32_t));
    *key_length = s->key_length;
    *from = share_parent(s);
    release_section(s);
    return false;
  }
  if (state != section_done) {
    // Mostly about to be done: look again a few times before sleeping.
    for (int i = 0; i < idle_spins; ++i) {
      if (s->state.load(std::memory_order_acquire) == section_done) break;
      relax();
    }
    if (s->state.load(std::memory_order_acquire) != section_done) {
      mutex_lock hold(gatherers.lock);
      gatherers.awaited = s;
      while (s->state.load(std::memory_order_acquire) != section_done)
        gatherers.done.wait(gatherers.lock);
      gatherers.awaited = nullptr;
    }
  }
  const size_t before = gatherers.buffered.fetch_sub(s->bytes, std::memory_order_relaxed);
  if (before >= gatherers.bound && before - s->bytes < gatherers.bound) {
    mutex_lock hold(gatherers.lock);
    gatherers.work.broadcast();
  }
  return true;
}

}  // namespace

void hand_over_subdirectories(const read_plan &plan) {
  if (!hand_over.pending) return;
  hand_over_record h = hand_over;
  hand_over = {};
  if (!helpers_stepped_back()) {
    queue_table_subdirectories(plan, h.path, h.listed, h.key, h.key_length, &h.kept);
  } else if (h.kept.directory.fd >= 0) {
    // The gatherers take no more work: the directory is not held for them.
    if (const int errnum = disk().close_directory(&h.kept.directory)) report_failure(h.path, errnum);
  }
  free(h.key);
}

bool gatherers_wanted(const read_plan &plan) {
  return plan.recurse && thread_pool.threads >= minimum_gatherer_threads;
}

std::optional<uint64_t> read_gathered_directory(const read_plan &plan, const char *path,
                                                const directory_check &check,
                                                file_identity *identity, bool *in_order) {
  if (!gatherers.start_tried && !helpers_stepped_back()) start_gatherers(plan);
  report_late_failures();
  *in_order = false;
  section *s = nullptr;
  uint32_t *key = nullptr;  // of a directory this thread reads itself
  size_t key_length = 0;
  // The parent held for the section of a directory this thread reads itself.
  held_parent *from = nullptr;
  section **link = find_section(path);
  if (*link) {
    s = *link;
    *link = s->next_in_bucket;
    if (!await_section(s, &key, &key_length, &from)) {
      s = nullptr;
    } else if (!same_check(s->check, check) || out_of_descriptors(s->opened.open_error) ||
               s->left_to_printer || section_short_of_memory(s)) {
      // Read ahead, but not as the walk opens it now, or not opened for
      // want of descriptors, which the gatherers' own may have caused, or
      // left to this thread, or read short of memory: read now. Its
      // subdirectories, if any, are queued already.
      key = static_cast<uint32_t *>(heap_alloc(s->key_length * sizeof(uint32_t)));
      memcpy(key, s->key, s->key_length * sizeof(uint32_t));
      key_length = s->key_length;
      from = share_parent(s);
      expect_children(s);
      retire_section(s);
      s = nullptr;
    }
  }
  if (!s) {
    // Opened as a gatherer would open it: relative to the parent held for
    // it, when one is; its identity read for its subdirectories' checks,
    // and the directory left open for them to be opened relative to.
    directory_check opened = check;
    if (from) opened.from = from;
    file_identity listed = {};
    kept_directory kept = {{-1, nullptr}, nullptr};
    const std::optional<uint64_t> blocks = read_directory(
        plan, path, opened, &listed, gatherers.started > 0 ? &kept : nullptr, true);
    if (from) release_held(from);
    if (identity) *identity = listed;
    if (blocks && gatherers.started > 0) {
      // Its subdirectories are queued in the order the walk lists them,
      // once the caller has sorted the table.
      hand_over = {true, path, listed, key, key_length, kept};
      return blocks;
    }
    free(key);
    return blocks;
  }
  const std::optional<uint64_t> blocks = take_section(plan, s, identity, in_order);
  if (blocks) expect_children(s);
  retire_section(s);
  return blocks;
}
