// The name sort for byte-order locales: the keys of order_keys.h put in
// order by key_sort.h (large tables on the thread pool), after which
// order_keys.h moves the entries to their sorted places. On one thread a
// large table's keys are re-keyed in table order (see name_sort_sizes).
#include "src/order/name_sort.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "lib/diagnose.h"
#include "lib/thread_pool.h"
#include "src/order/key_sort.h"
#include "src/order/order_keys.h"

name_sort_sizes_record name_sort_sizes;

namespace {

// For re-keying in table order (see rekey_groups), once the keys are in
// order of their first eight bytes: bit i is set where key i starts a group
// of keys with the same number; and the sorted index of each table place,
// its top bit set when the key is in a group of several whose names go on.
struct name_groups_record {
  uint64_t *group_starts = nullptr;
  uint32_t *index_of_place = nullptr;
  bool rekeyed = false;  // the groups hold the keys of their next eight bytes
};

name_groups_record name_groups;

inline bool starts_group(size_t i) {
  return i == key_sort.count || (name_groups.group_starts[i / 64] >> (i % 64) & 1) != 0;
}

constexpr uint32_t goes_deeper = uint32_t{1} << 31;

// In one pass over the keys: marks where the groups of equal numbers start,
// and notes for the place of each key its sorted index, and whether it is
// to be re-keyed: in a group of several whose names go on.
void mark_and_index_groups() {
  const order_key *keys = key_sort.keys;
  const size_t count = key_sort.count;
  bool starts = true;  // key i starts a group
  for (size_t word = 0; word * 64 < count; ++word) {
    uint64_t bits = 0;
    const size_t last = word * 64 + 64 < count ? word * 64 + 64 : count;
    for (size_t i = word * 64; i < last; ++i) {
      const bool next_starts = i + 1 == count || keys[i + 1].bytes != keys[i].bytes;
      if (starts) bits |= uint64_t{1} << (i % 64);
      const bool deeper = !(starts && next_starts) && !name_ended(keys[i].bytes, key_sort.flip);
      name_groups.index_of_place[keys[i].place] = static_cast<uint32_t>(i) | (deeper ? goes_deeper : 0);
      starts = next_starts;
    }
    name_groups.group_starts[word] = bits;
  }
}

// Re-keys by their next eight bytes the keys, noted by
// mark_and_index_groups, of the entries [begin, end): in table order, so
// that entries and names are read one after the other.
void rekey_in_table_order(size_t begin, size_t end) {
  const file_entry *entries = key_sort.entries;
  for (size_t place = begin; place < end; ++place) {
    const uint32_t index = name_groups.index_of_place[place];
    if (index & goes_deeper)
      key_sort.keys[index & ~goes_deeper].bytes = key_at(entries[place], 8, key_sort.flip);
  }
}

// Settles keys[begin, end), in order of their first eight bytes and holding
// no part of a group that goes on beyond them: each group of several is
// sorted further (by the next eight bytes, which rekey_groups put in its
// keys, or, if it did not, which are read here).
void settle_groups(size_t begin, size_t end) {
  order_key *keys = key_sort.keys;
  if (!name_groups.rekeyed) {
    if (settle_runs(keys, begin, end, 0)) sort_keys(keys, begin, end, 8, 0);
    return;
  }
  for (size_t group = begin; group < end;) {
    size_t next = group + 1;
    while (!starts_group(next)) ++next;
    if (next - group > 1) sort_keys(keys, group, next, 8, 0);
    group = next;
  }
}

// For a large table: re-keys every group of several keys whose names go
// on by its next eight bytes, in table order (see name_sort_sizes).
// Needs four bytes per entry for the while.
void rekey_groups() {
  const size_t count = key_sort.count;
  name_groups.group_starts = static_cast<uint64_t *>(heap_alloc((count + 63) / 64 * sizeof(uint64_t)));
  name_groups.index_of_place = static_cast<uint32_t *>(heap_alloc(count * sizeof(uint32_t)));
  mark_and_index_groups();
  rekey_in_table_order(0, count);
  free(name_groups.index_of_place);
  name_groups.index_of_place = nullptr;
  name_groups.rekeyed = true;
}

}  // namespace

void sort_entries_by_bytes(file_entry *entries, size_t count, bool reverse) {
  if (count < 2) return;
  key_sort.entries = entries;
  key_sort.count = count;
  key_sort.flip = reverse ? ~uint64_t{0} : 0;
  order_key *keys = static_cast<order_key *>(heap_alloc(count * sizeof(order_key)));
  key_sort.keys = keys;
  const bool threads = thread_pool.threads > 1 &&
                       (count >= name_sort_sizes.parallel || thread_pool.forced);
  uint32_t bucket_begin[257];
  uint32_t longest = 0;
  const bool buckets = threads || count >= name_sort_sizes.buckets;
  if (!buckets)
    build_keys(entries, count, key_sort.flip, keys);
  else if (threads || !build_keys_from_tally(entries, count, key_sort.flip, keys, bucket_begin))
    longest = build_keys_by_first_byte(entries, count, key_sort.flip, threads, keys, bucket_begin);
  const bool parallel = threads && longest <= longest_parallel_name;
  // Table places and sorted indexes must fit below the top bit.
  const bool table_order = count >= name_sort_sizes.table_order && count < goes_deeper;
  if (parallel) {
    sort_in_parallel(bucket_begin, level_name, 1);
  } else if (!buckets) {
    order_numbers(keys, 0, count, 0);
    if (table_order) rekey_groups();
    settle_groups(0, count);
  } else if (!table_order) {
    for (unsigned b = 0; b < 256; ++b)
      if (bucket_begin[b + 1] - bucket_begin[b] > 1)
        sort_keys(keys, bucket_begin[b], bucket_begin[b + 1], 0, 1);
  } else {
    for (unsigned b = 0; b < 256; ++b)
      if (bucket_begin[b + 1] - bucket_begin[b] > 1)
        order_numbers(keys, bucket_begin[b], bucket_begin[b + 1], 1);
    rekey_groups();
    settle_groups(0, count);
  }
  free(name_groups.group_starts);
  name_groups.group_starts = nullptr;
  name_groups.rekeyed = false;
  move_entries(entries, count, keys, parallel);
  free(keys);
  key_sort.keys = nullptr;
  key_sort.entries = nullptr;
}
