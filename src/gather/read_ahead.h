// Read-ahead for recursive listings: helper threads that claim the
// directories the walk will list next (walk_claim.h), read and examine each
// into its record's entry batch as reading it on the printing thread would,
// and make its subdirectories' records, so that the printing thread finds
// most directories read when the walk reaches them. A directory the printing
// thread reads in slices, one too large for a helper's share of memory
// under a limit on the address space, or one a helper could not read for
// want of memory or descriptors, is left to the printing thread.
#pragma once

#include "src/gather/read_plan.h"

// Threads (thread_pool.threads) below which recursive listings are read on
// the printing thread alone: with fewer than three helpers, handing each
// small directory over costs more than reading it, and on two processors a
// waiting helper takes time from the printing thread.
constexpr int minimum_read_ahead_threads = 4;

// Whether listings under plan are read ahead: recursion with at least
// minimum_read_ahead_threads threads.
bool read_ahead_wanted(const read_plan &plan);

// Starts the helpers, reading under plan, which stays valid until the run
// ends; the first call only, and only when read_ahead_wanted and the
// helpers have not stepped back. Printing thread, before the walk lists its
// first directory.
void start_read_ahead(const read_plan &plan);
