// Sorting a large table by name a few buckets of keys at a time, so that
// the keys of only about a quarter of the table exist at once: the keys of
// each group of buckets of first bytes are built, sorted (on the thread
// pool, or on this thread), and kept as the 4-byte table places of their
// entries, which take the room of the group's first keys; once every group
// is done, the entries are moved to those places two bytes at a time. At
// the peak that is 6 bytes per entry (the places, and the keys of a group
// or the room the moving needs) where sorting all keys at once takes 12
// (16 on one thread, re-keying in table order), and the sort is the peak
// of a large listing's memory. It costs a pass over the table per group and
// more passes moving the entries.
//
// It moves entries only; it prints nothing and reads no file.
#pragma once

// Sorts key_sort's table (entries, count and flip set, the keys not yet
// made) by name as sort_entries_by_bytes does, on the pool when threads is
// set and the names allow it: the keys are counted by their first bytes
// and the buckets packed into groups of at most a quarter of the table;
// false, with nothing sorted, when some bucket alone is larger. The count
// of entries must be below 2^32.
bool sort_in_groups(bool threads);
