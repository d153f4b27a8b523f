// The claim list of the walk (see walk_queue.h for the whole design): the
// helpers' side, claiming the first waiting record and handing it back read
// or not; and the printing thread's, putting records in and claiming back
// the one it needs, or waiting for its reader. Every call takes the claim
// list's lock itself.
#pragma once

#include <cstddef>

#include "src/gather/walk_queue.h"

// Bytes that records read ahead and not yet listed may hold.
constexpr size_t walk_memory_bound = 32u << 20;

// Sets the bound on what records read ahead may hold (walk_memory_bound,
// or less). Before any helper starts.
void set_walk_memory_bound(size_t bytes);

// The first waiting record of the claim list, now being read by the
// caller; waits while there is none or what is read ahead reaches the
// bound. Helpers.
walk_record *walk_claim();

// The same without waiting: null when nothing can be claimed now.
walk_record *walk_try_claim();

// Ends the claim on record: read (its outcome, batch and children final,
// bytes counted), the children put in the claim list where it stood and the
// record ready; or, not read, left to the printing thread. Helpers.
void walk_finish_claim(walk_record *record, bool read);

// walk_finish_claim, then walk_claim, taking the lock once where there is a
// record to claim at once. Helpers.
walk_record *walk_finish_and_claim(walk_record *record, bool read);

// How many records are waiting to be claimed, about (read without the
// lock). Any thread.
size_t walk_waiting();

// Puts count records, in walk order, at the front of the claim list, as
// waiting: the subdirectories of the directory the printing thread lists
// now, which come before everything still to read. Printing thread.
void claim_list_push_front(walk_record *const *records, size_t count);

// Makes record the printing thread's to list: claims it back when it is
// waiting or left to the walk (true: the caller reads it itself), or waits
// while a helper reads it (false: ready, its bytes no longer counted).
// Printing thread.
bool claim_back_or_wait(walk_record *record);

// Takes record out of the claim list if it is still waiting (true), so that
// no helper will read it. Printing thread.
bool claim_back_if_waiting(walk_record *record);

// Tells that helpers will claim records: released records are then freed
// by them (retire_walk_record). Before any helper starts.
void expect_helpers();

// Frees record, listed and released, or hands it to the helpers to free
// once they have started and not stepped back. Printing thread.
void retire_walk_record(walk_record *record);
