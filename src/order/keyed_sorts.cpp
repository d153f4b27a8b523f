// The sorts by size, time stamp and extension in byte order: their keys
// built (order_keys.h), put in order (key_sort.h), and the entries moved
// to the order of the keys.
#include "src/order/keyed_sorts.h"

#include <cstdint>
#include <cstdlib>

#include "lib/diagnose.h"
#include "lib/thread_pool.h"
#include "src/order/key_groups.h"
#include "src/order/key_sort.h"
#include "src/order/name_sort.h"

namespace {

// Whether a sort of count entries runs on the thread pool: from the size
// the name sort goes there, or from two entries when the pool is forced.
bool sorted_on_pool(size_t count) {
  return thread_pool.threads > 1 && (count >= name_sort_sizes.parallel || thread_pool.forced);
}

// Sets up the sort of count entries, for the order of names reverse gives,
// and returns its keys, to be given to finish_sort.
order_key *start_sort(file_entry *entries, size_t count, bool reverse) {
  key_sort.entries = entries;
  key_sort.count = count;
  key_sort.flip = reverse ? ~uint64_t{0} : 0;
  key_sort.keys = static_cast<order_key *>(heap_alloc(count * sizeof(order_key)));
  return key_sort.keys;
}

// Moves the entries to the order of the sorted keys and releases them.
void finish_sort(bool parallel) {
  move_entries(const_cast<file_entry *>(key_sort.entries), key_sort.count, key_sort.keys, parallel);
  free(key_sort.keys);
  key_sort = {};
}

// Sorts key_sort's number keys, which differ first in their digit-th
// bytes, on this thread as sort_by_number does, but re-keying the names of
// each group in table order, twice: by their first eight bytes once the
// keys are in order of their numbers, and by the next eight once they are
// in order of those (see key_groups.h).
void sort_by_number_in_table_order(unsigned digit) {
  order_key *keys = key_sort.keys;
  const size_t count = key_sort.count;
  order_by_number(keys, 0, count, digit);
  rekey_key_groups(0, false);
  for (size_t group = 0; group < count;) {
    const size_t next = key_group_end(group);
    if (next - group > 1) order_numbers(keys, group, next, 0);
    group = next;
  }
  rekey_key_groups(8, true);
  for (size_t group = 0; group < count;) {
    const size_t next = key_group_end(group);
    if (next - group > 1) sort_keys(keys, group, next, 8, 0);
    group = next;
  }
  release_key_groups();
}

}  // namespace

void sort_entries_by_number(file_entry *entries, size_t count, number_kind kind, bool reverse) {
  if (count < 2) return;
  const bool threads = sorted_on_pool(count);
  // Larger numbers first, unless reversed.
  const uint64_t number_flip = reverse ? 0 : ~uint64_t{0};
  const number_span span = span_of_numbers(entries, count, kind, number_flip, threads);
  if (span.all == span.any) {
    sort_entries_by_bytes(entries, count, reverse);
    return;
  }
  // The first byte in which the numbers differ.
  const unsigned digit = static_cast<unsigned>(__builtin_clzll(span.all ^ span.any)) / 8;
  order_key *keys = start_sort(entries, count, reverse);
  const bool parallel = threads && span.longest <= longest_parallel_name;
  if (parallel) {
    uint32_t bucket_begin[257];
    build_number_keys_by_digit(entries, count, kind, number_flip, digit, true, keys, bucket_begin);
    sort_in_parallel(bucket_begin, level_number, digit + 1);
  } else if (count >= name_sort_sizes.table_order && count < uint32_t{1} << 31) {
    build_number_keys(entries, count, kind, number_flip, keys);
    sort_by_number_in_table_order(digit);
  } else {
    build_number_keys(entries, count, kind, number_flip, keys);
    sort_by_number(keys, 0, count, digit);
  }
  finish_sort(parallel);
}

void sort_entries_by_extension(file_entry *entries, size_t count, bool reverse) {
  if (count < 2) return;
  order_key *keys = start_sort(entries, count, reverse);
  const uint64_t flip = key_sort.flip;
  bool parallel = false;
  if (sorted_on_pool(count)) {
    uint32_t bucket_begin[257];
    const uint32_t longest = build_keys_by_first_byte(entries, count, flip, true, keys, bucket_begin,
                                                      level_extension);
    parallel = longest <= longest_parallel_name;
    if (parallel) {
      sort_in_parallel(bucket_begin, level_extension, 1);
    } else {
      for (unsigned b = 0; b < 256; ++b)
        if (bucket_begin[b + 1] - bucket_begin[b] > 1)
          sort_keys(keys, bucket_begin[b], bucket_begin[b + 1], 0, 1, level_extension);
    }
  } else {
    build_keys(entries, count, flip, keys, level_extension);
    sort_keys(keys, 0, count, 0, 0, level_extension);
  }
  finish_sort(parallel);
}
