// The recipe of one directory listing, as the run sequence uses it for every
// directory it takes off the walk: read, sort, the subdirectories into the walk,
// header and total lines, the table, the empty line before the next section.
#pragma once

#include "src/gather/walk_queue.h"
#include "src/gather/read_plan.h"

// Lists the directory of record, taken off the walk, read as plan asks,
// with its label (or null) naming it in the header line; moves its
// subdirectories into the walk when plan recurses. A directory that cannot
// be opened is reported, sets run_status to 1 and prints nothing at all.
// Its check is what the opened directory must turn out to be (see
// open_checked_directory).
void list_directory(const read_plan &plan, walk_record *record);
