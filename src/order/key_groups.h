// Groups of keys re-keyed in table order, for the sorts on one thread of
// large tables (see name_sort_sizes.table_order): once the keys are in
// order of their numbers, the keys of each group of several with one number
// are given their next eight bytes in one pass over the table in its own
// order, so that entries and names are read one after the other rather
// than at random places, each a cache miss once the names no longer fit in
// the caches. The groups are then sorted further one by one.
//
// It works on the keys of key_sort.h; main thread only.
#pragma once

#include <cstddef>
#include <cstdint>

// Marks where the groups of key_sort's keys begin: where a key's number
// differs from the one before, and where a group marked by the call before
// began (the groups only ever grow finer); then re-keys, in table order, by
// the names from offset on, every key in a group of several (at the name
// level, if its name goes on beyond its number). Needs a bit per key, kept
// until release_key_groups, and four bytes per key for the while. The
// count of keys must be below 2^31.
void rekey_key_groups(size_t offset, bool name_level);

// Whether groups were marked (rekey_key_groups ran since the last
// release_key_groups).
bool key_groups_marked();

// Where the group that begins at key begin ends.
size_t key_group_end(size_t begin);

// Forgets the groups.
void release_key_groups();
