// Ordering the file table by the chosen sort key.
//
// Sorting moves entries only; it prints nothing and reads no file.
#pragma once

#include <cstddef>

#include "src/gather/file_table.h"

// Sorts the file table by sort_by (by time: the stamp time_used chose as the
// table was filled) and sort_reverse; sort_none leaves it untouched. Where
// names are sorted and the collation locale orders by bytes, the names are
// sorted through their 8-byte prefixes by a radix sort (large tables on the
// thread pool); every other order goes through qsort with its comparison,
// as the version order is not transitive enough for anything else.
void sort_file_table();

// Whether the current collation locale orders texts as strcmp does: "C",
// "POSIX", and the C library's C.UTF-8, whose collation is by code point and
// so, for the UTF-8 encoding, by bytes (a unit test checks this last one).
bool collation_is_bytes();

// The table sizes from which the name sort in byte order changes its ways
// (tests lower them to reach every way with small tables).
struct name_sort_sizes_record {
  // Sorted on the thread pool, when it has threads (forced onto it: from 2).
  size_t parallel = 32768;
  // Sorted on one thread, groups of names that share their first eight
  // bytes are re-keyed in table order: the names no longer fit in the
  // caches, and taken in sorted order every one is a miss (measured on
  // 1,000,000 names: 84 -> 71 ms; on 200,000 no difference). On the pool
  // the misses overlap, and the four bytes per entry it needs cost more
  // than they save.
  size_t table_order = 262144;
  // Sorted on one thread, the keys are built straight into buckets by their
  // first bytes rather than bucketed afterwards in place.
  size_t buckets = 65536;
};

extern name_sort_sizes_record name_sort_sizes;

// Sorts count entries by name (whose length name_length tells) in byte
// order, reversed when reverse is set; entries with the same name keep their
// relative order (so the result is one fixed order, however many threads
// share the work). Allocates a key array of count elements; from a few
// tens of thousands of entries on, the work runs on the thread pool.
void sort_entries_by_bytes(file_entry *entries, size_t count, bool reverse);
