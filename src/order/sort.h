// Ordering the file table by the chosen sort key.
//
// Sorting moves entries only; it prints nothing and reads no file.
#pragma once

#include "src/base/file_table.h"

// Sorts the file table by sort_by (by time: the stamp time_used chose as the
// table was filled) and sort_reverse; sort_none leaves it untouched. Where
// the collation locale orders by bytes, the orders by name, size, time and
// extension go through a radix sort of 8-byte keys (large tables on the
// thread pool) that gives the order qsort_file_table gives; the version
// order, not transitive enough for anything else, and every order in other
// locales go through qsort_file_table.
void sort_file_table();

// Sorts the file table as sort_file_table does, always with qsort and the
// comparison of the settings. The C library's qsort is a merge sort, which
// keeps entries that compare equal in table order (a unit test checks
// this); the radix sorts break every tie by table place to match it.
void qsort_file_table();

// Whether the current collation locale orders texts as strcmp does: "C",
// "POSIX", and the C library's C.UTF-8, whose collation is by code point and
// so, for the UTF-8 encoding, by bytes (a unit test checks this last one).
bool collation_is_bytes();
