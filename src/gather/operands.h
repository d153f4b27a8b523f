// Adding the operands, the files named on the command line, to the file
// table (src/base/file_table.h): each examined as the read plan
// (src/gather/read_plan.h) asks (src/gather/examine.h reads it), and what
// could not be read reported. Directory entries come in entry batches
// instead (src/gather/entry_batch.h).
#pragma once

#include <cstdint>

#include "src/gather/read_plan.h"

// Adds the operand name (a path as given, copied): its status is always
// read, following links under plan.follow_links, and a symbolic link's
// text and target as plan asks. Returns its 512-byte blocks (0 when not a
// regular file or directory, and when its status could not be read: then
// the failure is reported, run_state.run_status becomes 1 and nothing is
// added). Printing thread.
uint64_t add_operand(const read_plan &plan, const char *name);
