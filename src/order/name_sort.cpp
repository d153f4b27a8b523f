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
#include "src/order/grouped_sort.h"
#include "src/order/key_groups.h"
#include "src/order/key_sort.h"
#include "src/order/order_keys.h"

name_sort_sizes_record name_sort_sizes;

namespace {

// Settles keys[begin, end), in order of their first eight bytes: each group
// of several with one number is sorted further (by the next eight bytes,
// which rekey_key_groups put in its keys, or, if it did not, which are
// read here).
void settle_groups(size_t begin, size_t end) {
  order_key *keys = key_sort.keys;
  if (!key_groups_marked()) {
    if (settle_runs(keys, begin, end, 0)) sort_keys(keys, begin, end, 8, 0);
    return;
  }
  for (size_t group = begin; group < end;) {
    const size_t next = key_group_end(group);
    if (next - group > 1) sort_keys(keys, group, next, 8, 0);
    group = next;
  }
}

}  // namespace

void sort_entries_by_bytes(file_entry *entries, size_t count, bool reverse) {
  if (count < 2) return;
  key_sort.entries = entries;
  key_sort.count = count;
  key_sort.flip = reverse ? ~uint64_t{0} : 0;
  const bool threads = thread_pool.threads > 1 &&
                       (count >= name_sort_sizes.parallel || thread_pool.forced);
  if (count >= name_sort_sizes.grouped && count <= UINT32_MAX &&
      sort_in_groups(threads)) {
    key_sort = {};
    return;
  }
  order_key *keys = static_cast<order_key *>(heap_alloc(count * sizeof(order_key)));
  key_sort.keys = keys;
  uint32_t bucket_begin[257];
  uint32_t longest = 0;
  const bool buckets = threads || count >= name_sort_sizes.buckets;
  if (!buckets)
    build_keys(entries, count, key_sort.flip, keys);
  else if (threads || !build_keys_from_tally(entries, count, key_sort.flip, keys, bucket_begin))
    longest = build_keys_by_first_byte(entries, count, key_sort.flip, threads, keys, bucket_begin);
  const bool parallel = threads && longest <= longest_parallel_name;
  // Table places and sorted indexes must fit below the top bit.
  const bool table_order = count >= name_sort_sizes.table_order && count < uint32_t{1} << 31;
  if (parallel) {
    sort_in_parallel(bucket_begin, level_name, 1);
  } else if (!buckets) {
    order_numbers(keys, 0, count, 0);
    if (table_order) rekey_key_groups(8, true);
    settle_groups(0, count);
  } else if (!table_order) {
    for (unsigned b = 0; b < 256; ++b)
      if (bucket_begin[b + 1] - bucket_begin[b] > 1)
        sort_keys(keys, bucket_begin[b], bucket_begin[b + 1], 0, 1);
  } else {
    for (unsigned b = 0; b < 256; ++b)
      if (bucket_begin[b + 1] - bucket_begin[b] > 1)
        order_numbers(keys, bucket_begin[b], bucket_begin[b + 1], 1);
    rekey_key_groups(8, true);
    settle_groups(0, count);
  }
  release_key_groups();
  move_entries(entries, count, keys, parallel);
  free(keys);
  key_sort.keys = nullptr;
  key_sort.entries = nullptr;
}
