// Ordering the file table by the chosen sort key.
//
// Sorting moves entries only; it prints nothing and reads no file.
#pragma once

#include "src/base/file_table.h"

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
