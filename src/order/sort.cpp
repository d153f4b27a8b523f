// The fourteen comparisons (seven orders, each forward and reversed) and the
// sorting of the file table with qsort.
#include "src/order/sort.h"

#include <clocale>
#include <cstdlib>
#include <cstring>

#include "lib/version_compare.h"
#include "src/driver/settings.h"

namespace {

using comparison = int (*)(const file_entry *, const file_entry *);

// Set per sort when the collation locale is "C" or "POSIX": there the
// collation order is the byte order, which strcmp gives more cheaply.
bool byte_collation = false;

inline int collate(const char *a, const char *b) {
  return byte_collation ? strcmp(a, b) : strcoll(a, b);
}

bool collation_is_bytes() {
  const char *name = setlocale(LC_COLLATE, nullptr);
  return name && (strcmp(name, "C") == 0 || strcmp(name, "POSIX") == 0);
}

int by_name(const file_entry *a, const file_entry *b) { return collate(a->name, b->name); }

// Newer (or larger) first; relational tests so the extremes order correctly.
template <typename T>
int larger_first(T x, T y, const file_entry *a, const file_entry *b) {
  if (x > y) return -1;
  if (x < y) return 1;
  return by_name(a, b);
}

int by_mtime(const file_entry *a, const file_entry *b) {
  return larger_first(a->status.mtime, b->status.mtime, a, b);
}
int by_ctime(const file_entry *a, const file_entry *b) {
  return larger_first(a->status.ctime, b->status.ctime, a, b);
}
int by_atime(const file_entry *a, const file_entry *b) {
  return larger_first(a->status.atime, b->status.atime, a, b);
}
int by_size(const file_entry *a, const file_entry *b) {
  return larger_first(a->status.st_size, b->status.st_size, a, b);
}

int by_extension(const file_entry *a, const file_entry *b) {
  const char *ea = strrchr(a->name, '.');
  const char *eb = strrchr(b->name, '.');
  if (!ea && !eb) return by_name(a, b);
  if (!ea) return -1;
  if (!eb) return 1;
  int result = collate(ea, eb);
  return result != 0 ? result : by_name(a, b);
}

int by_version(const file_entry *a, const file_entry *b) {
  return compare_versions(a->name, b->name);
}

// The comparison chosen for this sort, used by the qsort adaptors below.
comparison chosen = nullptr;

int forward(const void *a, const void *b) {
  return chosen(static_cast<const file_entry *>(a), static_cast<const file_entry *>(b));
}
int reversed(const void *a, const void *b) {
  return chosen(static_cast<const file_entry *>(b), static_cast<const file_entry *>(a));
}

// The sort by name alone, called by qsort without the indirection.
int name_forward(const void *a, const void *b) {
  return by_name(static_cast<const file_entry *>(a), static_cast<const file_entry *>(b));
}
int name_reversed(const void *a, const void *b) {
  return by_name(static_cast<const file_entry *>(b), static_cast<const file_entry *>(a));
}

comparison choose_comparison() {
  switch (listing_settings.sort_by) {
    case sort_name: return by_name;
    case sort_extension: return by_extension;
    case sort_size: return by_size;
    case sort_version: return by_version;
    case sort_time:
      switch (listing_settings.time_used) {
        case time_modified: return by_mtime;
        case time_changed: return by_ctime;
        case time_accessed: return by_atime;
      }
      break;
    case sort_none: break;
  }
  abort();  // no other key is ever stored
}

}  // namespace

void sort_file_table() {
  if (listing_settings.sort_by == sort_none) return;
  byte_collation = collation_is_bytes();
  const bool reverse = listing_settings.sort_reverse;
  if (listing_settings.sort_by == sort_name) {
    qsort(file_table.entries, file_table.count, sizeof(file_entry),
          reverse ? name_reversed : name_forward);
    return;
  }
  chosen = choose_comparison();
  qsort(file_table.entries, file_table.count, sizeof(file_entry), reverse ? reversed : forward);
}
