// The recipe of one directory listing, as the run sequence uses it for every
// directory it takes off the queue: read, sort, queue the subdirectories,
// header and total lines, the table, the empty line before the next section.
#pragma once

#include "src/gather/directory_open.h"
#include "src/gather/read_plan.h"

// Lists the directory at path, read as plan asks, with label (or null)
// naming it in the header line; queues its subdirectories when plan
// recurses. A directory that cannot be opened is reported, sets run_status
// to 1 and prints nothing at all. check is what the opened directory must
// turn out to be (see open_directory_reading).
void list_directory(const read_plan &plan, const char *path, const char *label,
                    const directory_check &check = {});
