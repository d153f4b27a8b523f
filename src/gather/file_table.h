// Adding one file to the file table (src/base/file_table.h), reading only
// as much about it as the read plan (src/gather/read_plan.h) asks (the
// reading itself is src/gather/examine.h), and reporting what could not be
// read.
//
// add_file_entry() reads nothing at all for a directory entry when only
// names are printed, its status for the long format and the sorts by time
// or size, and the link target for operands, the long format and colored
// link targets.
#pragma once

#include <cstdint>

#include "src/base/file_details.h"
#include "src/base/file_table.h"
#include "src/gather/examine.h"
#include "src/gather/read_plan.h"

// Adds name (copied) found in directory (the empty text for operands).
// Returns its 512-byte blocks (0 when not a regular file or directory, when
// the status was not read, and when it could not be read: then the failure is
// reported, run_state.run_status becomes 1 and nothing is added).
uint64_t add_file_entry(const read_plan &plan, const char *name, file_kind given_kind,
                        bool command_line, const char *directory);

// Adds the entry name of directory examined elsewhere (details and outcome,
// or both null when it needed no examination): reports what outcome tells
// as add_file_entry would, and leaves the entry out when its status could
// not be read (false). The table takes over outcome->more.link. Adds the
// entry's 512-byte blocks to *blocks.
bool add_examined_entry(const read_plan &plan, const char *name, const char *directory,
                        file_kind given_kind, const file_details *details,
                        const examination *outcome, uint64_t *blocks);

// Adds name, found in the directory being read, to the table, leaving what
// plan asks to be read about it to examine_added_entries (given the same
// plan, which stays valid until then: the pool may examine it meanwhile).
void add_directory_entry(const read_plan &plan, const char *name, file_kind given_kind);

// Examines the entries added by add_directory_entry since the last call (in
// parallel on the thread pool when there are many), relative to the open
// directory held by hold_listed_directory; then, in table order, reports what
// could not be read exactly as add_file_entry does, leaves out the entries
// whose status could not be read, and sets the kinds. Returns the 512-byte
// blocks of the entries kept.
uint64_t examine_added_entries(const read_plan &plan, const char *directory);

// While the entries of directory are added, fd is its open descriptor: their
// status is then read relative to it instead of by the whole path. Called
// with null and -1 once the directory is read, which also gives back what a
// large directory's entries took while they waited to be examined.
void hold_listed_directory(const char *directory, int fd);
