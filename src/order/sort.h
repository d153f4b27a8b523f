// Ordering the file table by the chosen sort key.
#pragma once

#include "src/gather/file_table.h"

// Sorts the file table with qsort by sort_by, time_used and sort_reverse;
// sort_none leaves it untouched.
void sort_file_table();
