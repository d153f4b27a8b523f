// The sorts in byte order whose first key is not the name: by size, by
// time stamp and by extension, each then by name and then by table place,
// on the same keys and radix sort as the name sort (key_sort.h), large
// tables on the thread pool. They give the order a stable sort with the
// comparisons of sort.cpp gives, when the collation is by bytes.
//
// They move entries only; they print nothing and read no file.
#pragma once

#include <cstddef>

#include "src/base/file_table.h"
#include "src/order/order_keys.h"

// Sorts count entries by the number kind names (larger first, or smaller
// first when reverse is set), entries of one number by name (reversed too
// when reverse is set), the same names in table order. A table whose
// entries all have one number is sorted by sort_entries_by_bytes. Allocates
// a key array of count elements; from the size name_sort_sizes.parallel
// on, the work runs on the thread pool.
void sort_entries_by_number(file_entry *entries, size_t count, number_kind kind, bool reverse);

// Sorts count entries by extension: names without one first (last when
// reverse is set), then by extension in byte order (reversed when reverse
// is set), entries of one extension by name likewise, the same names in
// table order. Allocates as sort_entries_by_number does.
void sort_entries_by_extension(file_entry *entries, size_t count, bool reverse);
