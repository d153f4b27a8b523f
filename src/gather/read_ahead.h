// Read-ahead for recursive listings: helper threads that claim the
// directories the walk will list next (walk_claim.h), read and examine each
// into its record's entry batch as reading it on the printing thread would,
// and make its subdirectories' records, so that the printing thread finds
// most directories read when the walk reaches them. Where the status reads
// of a directory's entries are seen to wait far longer than they compute (a
// file system behind a slow link), a helper spreads them over the thread
// pool, so that many are in flight at once. A directory the printing
// thread reads in slices, one too large for a helper's share of memory
// under a limit on the address space, or one a helper could not read for
// want of memory or descriptors, is left to the printing thread.
#pragma once

#include "src/gather/read_plan.h"

// Threads (thread_pool.threads) below which recursive listings are read on
// the printing thread alone: one thread is the reference walk.
constexpr int minimum_read_ahead_threads = 2;

// Whether listings under plan are read ahead: recursion with at least
// minimum_read_ahead_threads threads.
bool read_ahead_wanted(const read_plan &plan);

// Starts helpers, reading under plan (which stays valid until the run ends),
// as the walk finds work for them: one for each directory waiting beyond the
// next, up to the threads less one, and at least three (they mostly wait on
// the system's calls); up to 64 once their reads are seen to spend most of
// their time waiting (a file system behind a slow link); never more than
// the limit on descriptors leaves room for, nor, under a limit on the
// address space, more than the threads less one. Nothing when not
// read_ahead_wanted or once the helpers have stepped back. Printing thread,
// after each directory's subdirectories have gone into the walk.
void grow_read_ahead(const read_plan &plan);
