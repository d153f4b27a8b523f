// The fourteen comparisons (seven orders, each forward and reversed) and
// the sorting of the file table: with qsort, or, in a byte-order locale,
// for every order but the version order, with the radix sorts of
// name_sort.h and keyed_sorts.h, which give the order qsort gives.
#include "src/order/sort.h"

#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "lib/version_compare.h"
#include "src/base/settings.h"
#include "src/order/keyed_sorts.h"
#include "src/order/name_sort.h"

namespace {

using comparison = int (*)(const file_entry *, const file_entry *);

// Set per sort when the collation locale orders by bytes: then strcmp gives
// the collation order more cheaply.
bool byte_collation = false;

inline int collate(const char *a, const char *b) {
  return byte_collation ? strcmp(a, b) : strcoll(a, b);
}

int by_name(const file_entry *a, const file_entry *b) { return collate(a->name, b->name); }

// Newer (or larger) first; relational tests so the extremes order correctly.
template <typename T>
int larger_first(T x, T y, const file_entry *a, const file_entry *b) {
  if (x > y) return -1;
  if (x < y) return 1;
  return by_name(a, b);
}

// The table keeps only the stamp that time_used chooses.
int by_time(const file_entry *a, const file_entry *b) {
  return larger_first(a->details->status.stamp, b->details->status.stamp, a, b);
}
int by_size(const file_entry *a, const file_entry *b) {
  return larger_first(size_of(a->details), size_of(b->details), a, b);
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

comparison choose_comparison() {
  switch (listing_settings.sort_by) {
    case sort_name: return by_name;
    case sort_extension: return by_extension;
    case sort_size: return by_size;
    case sort_version: return by_version;
    case sort_time: return by_time;
    case sort_none: break;
  }
  abort();  // no other key is ever stored
}

}  // namespace

bool collation_is_bytes() {
  const char *name = setlocale(LC_COLLATE, nullptr);
  if (!name) return false;
  static constexpr const char *byte_order_locales[] = {"C", "POSIX", "C.UTF-8", "C.utf8"};
  for (const char *known : byte_order_locales)
    if (strcmp(name, known) == 0) return true;
  return false;
}

void qsort_file_table() {
  if (listing_settings.sort_by == sort_none) return;
  byte_collation = collation_is_bytes();
  chosen = choose_comparison();
  qsort(file_table.entries, file_table.count, sizeof(file_entry),
        listing_settings.sort_reverse ? reversed : forward);
}

void sort_file_table() {
  const listing_settings_record &s = listing_settings;
  if (s.sort_by == sort_none) return;
  if (s.sort_by == sort_version || !collation_is_bytes() || file_table.count > UINT32_MAX) {
    qsort_file_table();
    return;
  }
  file_entry *entries = file_table.entries;
  const size_t count = file_table.count;
  switch (s.sort_by) {
    case sort_name: sort_entries_by_bytes(entries, count, s.sort_reverse); return;
    case sort_size: sort_entries_by_number(entries, count, number_size, s.sort_reverse); return;
    case sort_time: sort_entries_by_number(entries, count, number_stamp, s.sort_reverse); return;
    case sort_extension: sort_entries_by_extension(entries, count, s.sort_reverse); return;
    case sort_version:
    case sort_none: break;
  }
}
