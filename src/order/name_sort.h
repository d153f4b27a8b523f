// The name sort for locales that collate by bytes: a radix sort of keys
// made of eight name bytes each, on the thread pool for large tables,
// giving the order strcmp gives and keeping equal names in table order.
//
// It moves entries only; it prints nothing and reads no file.
#pragma once

#include <cstddef>

#include "src/base/file_table.h"

// The table sizes from which the name sort in byte order changes its ways
// (tests lower them to reach every way with small tables).
struct name_sort_sizes_record {
  // Sorted on the thread pool, when it has threads (forced onto it: from 2).
  size_t parallel = 32768;
  // Sorted on one thread, groups of names that share their first eight
  // bytes (and, sorted by size or time, groups of one number) are re-keyed
  // in table order (key_groups.h): the names no longer fit in the caches,
  // and taken in sorted order every one is a miss (measured on 1,000,000
  // names: 84 -> 71 ms, and by time 69 -> 63 ms; on 200,000 no
  // difference). On the pool the misses overlap, and the four bytes per
  // entry it needs cost more than they save.
  size_t table_order = 262144;
  // Sorted on one thread, the keys are built straight into buckets by their
  // first bytes rather than bucketed afterwards in place.
  size_t buckets = 65536;
  // Sorted in groups of buckets (grouped_sort.h): 6 bytes per entry at the
  // peak of the listing's memory rather than 12 (16 on one thread), for a
  // pass over the table more per group and slower moves of the entries
  // (measured on 10,000,000 names: 0.15 -> 0.23 s with threads, 0.60 ->
  // 1.15 s on one thread).
  size_t grouped = 4194304;
};

extern name_sort_sizes_record name_sort_sizes;

// Sorts count entries by name (whose length name_length tells) in byte
// order, reversed when reverse is set; entries with the same name keep their
// relative order (so the result is one fixed order, however many threads
// share the work). Allocates a key array of count elements, or, from
// name_sort_sizes.grouped on, sorts in groups of buckets (grouped_sort.h);
// from a few tens of thousands of entries on, the work runs on the thread
// pool. On one thread, first_byte_tally sizes the buckets of the keys'
// first bytes when it matches the entries.
void sort_entries_by_bytes(file_entry *entries, size_t count, bool reverse);
