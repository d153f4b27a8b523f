// Sections: making, reading, filling and freeing them, and the parents
// gatherers hold open for them (see gathered_section.h).
#include "src/gather/gathered_section.h"

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "lib/base_name.h"
#include "lib/thread_pool.h"
#include "src/base/run_state.h"
#include "src/gather/directory.h"
#include "src/gather/directory_open.h"
#include "src/gather/sliced_read.h"
#include "src/gather/walk_queue.h"

namespace {

// Directories that gatherers keep open for the sections of their
// subdirectories, so that these are opened relative to them: how many are
// held, and how many may be (every gatherer holds the parents of the
// directories near the walk's front; never close to the process's limit).
std::atomic<size_t> held_parents{0};
size_t held_parent_limit = 0;  // set once the gatherers start

constexpr size_t most_held_parents = 256;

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
  held_parent *from = s->check.from;
  if (!from || s->parent_released) return;
  s->parent_released = true;
  release_held(from);
}

}  // namespace

void release_held(held_parent *from) {
  if (from->users.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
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

held_parent *hold_parent(disk_directory *directory, const char *path, size_t users) {
  if (held_parents.fetch_add(1, std::memory_order_relaxed) >= held_parent_limit) {
    held_parents.fetch_sub(1, std::memory_order_relaxed);
    return nullptr;
  }
  auto *held = static_cast<held_parent *>(malloc(sizeof(held_parent)));
  char *copy = strdup(path);
  if (!held || !copy) {
    free(held);
    free(copy);
    held_parents.fetch_sub(1, std::memory_order_relaxed);
    return nullptr;
  }
  new (held) held_parent{*directory, copy, users};
  *directory = {-1, nullptr};
  return held;
}

held_parent *share_parent(section *s) {
  held_parent *from = s->check.from;
  if (!from || s->parent_released) return nullptr;
  from->users.fetch_add(1, std::memory_order_relaxed);
  return from;
}

namespace {

// Whether the walk takes names in byte order (set once the gatherers start):
// then a gatherer sorts each section's entries as the listing will, and
// puts the subdirectories it finds in the order the walk will list them;
// otherwise they go in the order read, and the walk may reach some before
// they are read, which costs only time.
bool byte_name_order = false;
bool reverse_name_order = false;

// What a gatherer reads a directory into before the section gets room of
// exactly its size: one per gatherer, kept from one directory to the next
// (up to kept_scratch_bytes), so that reading a directory costs one
// allocation however it grows.
struct reading_scratch {
  plain_array<char> names;
  plain_array<section_entry> entries;
  plain_array<file_details> details;
  plain_array<examination> outcomes;
};

thread_local reading_scratch scratch;

// Scratch larger than this, left by a large directory, is given back once
// its section is packed, so that a gatherer does not keep the room of the
// largest directory it met until the run ends (-lR of 30,000 names takes
// about 4 MB of it).
constexpr size_t kept_scratch_bytes = 1u << 20;

void trim_scratch(reading_scratch &r) {
  const size_t bytes = r.names.capacity + r.entries.capacity * sizeof(section_entry) +
                       r.details.capacity * sizeof(file_details) +
                       r.outcomes.capacity * sizeof(examination);
  if (bytes <= kept_scratch_bytes) return;
  r.names.release();
  r.entries.release();
  r.details.release();
  r.outcomes.release();
  r = {};
}

// Bytes a section and the scratch it is read into take, about, for every
// byte of its directory's size as its status tells (a name's record in the
// directory takes 20 to 40 bytes, its entry, details and examination in a
// section some 130, twice while it is read).
constexpr off_t section_bytes_per_directory_byte = 16;

// Whether the directory open as fd, of size bytes as its status tells, is
// left to the printing thread: one it reads in slices under plan, or, under
// a limit on the address space, one too large for a gatherer's share of the
// memory the helpers may hold.
bool left_to_printing_thread(const read_plan &plan, int fd, off_t size) {
  if (sliced_read_expected(plan, fd, size)) return true;
  const size_t share = thread_pool.helper_memory / static_cast<size_t>(thread_pool.threads);
  return size > 0 && static_cast<size_t>(size) > share / section_bytes_per_directory_byte;
}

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
// queue_table_directories says under plan for an entry of a listed
// directory.
directory_check child_check(const read_plan &plan, const section *s, const section_entry &entry) {
  directory_check check = {};
  if (!plan.follow_links) {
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

}  // namespace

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

void choose_section_order(walk_order order) {
  byte_name_order = order != walk_order::as_read;
  reverse_name_order = order == walk_order::bytes_reversed;
}

void report_late_failures() {
  late_failure *failure = late_failures.exchange(nullptr, std::memory_order_acquire);
  while (failure) {
    late_failure *next = failure->next;
    report_failure(failure->path, failure->errnum);
    free(failure);
    failure = next;
  }
}

bool section_short_of_memory(const section *s) {
  return s->out_of_memory || s->opened.open_error == ENOMEM || s->read_error == ENOMEM;
}

void release_section(section *s) {
  release_parent(s);
  for (size_t i = 0; i < s->outcomes.count; ++i) free(s->outcomes.items[i].more.link);
  free(s->block);
  s->children.release();
  free(s);
}

void read_section(const read_plan &plan, section *s, disk_directory *directory_out) {
  disk_directory &directory = *directory_out;
  directory = {-1, nullptr};
  // Its identity is read also when it is opened relative to its parent:
  // the printing thread checks the sections' subdirectories with it when
  // it opens them by path itself.
  const bool opened =
      open_checked_directory(plan, s->path, s->check, &directory, &s->opened, true);
  if (!opened) {
    release_parent(s);
    directory = {-1, nullptr};
    return;
  }
  if (s->opened.identity.known && left_to_printing_thread(plan, directory.fd, s->opened.size)) {
    // Its parent stays held for the printing thread to open it from.
    s->left_to_printer = true;
    disk().close_directory(&directory);
    return;
  }
  release_parent(s);
  const bool kind_from_entries = plan.kinds_from_entries;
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
    if (!entry_wanted(plan, item.name)) continue;
    const file_kind given = trusted && entry_type_usable(path_length, item.name)
                                ? kind_of_entry_type(item.type)
                                : kind_unknown;
    const bool examine = needs_examination(plan, false, given);
    if (!append_entry(r, item.name, given, examine)) {
      s->out_of_memory = true;
      break;
    }
    if (examine) {
      const size_t k = r.details.count - 1;
      examine_entry(plan, r.names.items + r.entries.items[r.entries.count - 1].name_offset,
                    s->path, directory.fd, &r.details.items[k], &r.outcomes.items[k]);
      if (r.outcomes.items[k].out_of_memory) {
        s->out_of_memory = true;
        break;
      }
    }
    if (kind_from_entries && !first_examined) {
      first_examined = true;
      trusted = examine && r.outcomes.items[r.outcomes.count - 1].status_error == 0;
    }
  }
  const bool ordered = byte_name_order && r.entries.count > 1 && r.entries.count <= UINT32_MAX;
  const bool packed = pack_section(s, r, ordered);
  trim_scratch(r);
  if (!packed) {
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

section *new_section(const char *directory, const char *name, const directory_check &check,
                     const uint32_t *parent_key, size_t parent_length, uint32_t place) {
  static_assert(sizeof(section) % alignof(uint32_t) == 0);
  const size_t key_bytes = (parent_length + 1) * sizeof(uint32_t);
  const size_t path_size = joined_path_size(directory, name);
  void *memory = malloc(sizeof(section) + key_bytes + path_size);
  if (!memory) return nullptr;
  auto *s = new (memory) section{};
  auto *key = reinterpret_cast<uint32_t *>(s + 1);
  if (parent_length) memcpy(key, parent_key, parent_length * sizeof(uint32_t));
  key[parent_length] = place;
  s->path = reinterpret_cast<char *>(key) + key_bytes;
  join_path_into(s->path, directory, name);
  s->check = check;
  s->key = key;
  s->key_length = parent_length + 1;
  s->state.store(section_queued, std::memory_order_relaxed);
  return s;
}

void find_subdirectories(const read_plan &plan, section *s, disk_directory *directory) {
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
      section *child = new_section(s->path, children.items[i].name, child_check(plan, s, entry), s->key,
                                   s->key_length, static_cast<uint32_t>(i));
      if (!child) break;
      s->children.items[s->children.count++] = child;
    }
  }
  if (s->children.count > 0 && !plan.follow_links) {
    if (held_parent *held = hold_parent(directory, s->path, s->children.count)) {
      for (size_t i = 0; i < s->children.count; ++i) s->children.items[i]->check.from = held;
      return;
    }
  }
  s->close_error = disk().close_directory(directory);
}
