// Sorting a large table in groups of buckets; see grouped_sort.h.
#include "src/order/grouped_sort.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "lib/diagnose.h"
#include "src/order/key_sort.h"
#include "src/order/order_keys.h"

namespace {

// The buckets [first, end) of one group, and how many keys they hold.
struct bucket_group {
  unsigned first, end;
  size_t size;
};

// Packs the buckets of tally into groups of at most limit keys each, in
// bucket order, into groups (room for 256); returns how many, or 0 when
// some bucket alone holds more than limit.
unsigned pack_groups(const bucket_tally &tally, size_t limit, bucket_group groups[256]) {
  unsigned count = 0;
  for (unsigned b = 0; b < 256; ++b) {
    const size_t size = tally.size[b];
    if (size > limit) return 0;
    if (count == 0 || groups[count - 1].size + size > limit) groups[count++] = {b, b, 0};
    groups[count - 1].end = b + 1;
    groups[count - 1].size += size;
  }
  return count;
}

// Sorts the keys of one group, built into buckets (bucket_begin) by their
// first bytes, as the name sort does.
void sort_group(bool parallel, const uint32_t bucket_begin[257]) {
  if (parallel) {
    sort_in_parallel(bucket_begin, level_name, 1);
    return;
  }
  for (unsigned b = 0; b < 256; ++b)
    if (bucket_begin[b + 1] - bucket_begin[b] > 1)
      sort_keys(key_sort.keys, bucket_begin[b], bucket_begin[b + 1], 0, 1);
}

// Writes the places of keys[0, count) to places, which begins where the
// keys do: each place is written over keys already read.
void keep_places(const order_key *keys, size_t count, uint32_t *places) {
  const char *from = reinterpret_cast<const char *>(keys);
  char *to = reinterpret_cast<char *>(places);
  for (size_t i = 0; i < count; ++i) {
    uint32_t place;
    memcpy(&place, from + i * sizeof(order_key) + offsetof(order_key, place), sizeof place);
    memcpy(to + i * sizeof place, &place, sizeof place);
  }
}

}  // namespace

bool sort_in_groups(bool threads) {
  file_entry *entries = const_cast<file_entry *>(key_sort.entries);
  const size_t count = key_sort.count;
  bucket_tally tally;
  count_name_keys(entries, count, key_sort.flip, threads, &tally);
  bucket_group groups[256];
  const unsigned group_count = pack_groups(tally, count / 4 + 1, groups);
  if (group_count == 0) {
    release_bucket_tally(&tally);
    return false;
  }
  const bool parallel = threads && tally.longest <= longest_parallel_name;
  size_t largest = 0;
  for (unsigned g = 0; g < group_count; ++g)
    if (groups[g].size > largest) largest = groups[g].size;
  // The places of the sorted order, followed by room for the keys a group
  // has beyond its places (8 bytes per key), or for moving the entries (2
  // bytes per entry).
  const size_t room = 8 * largest > 2 * count ? 8 * largest : 2 * count;
  char *buffer = static_cast<char *>(heap_alloc(4 * count + room));
  uint32_t *places = reinterpret_cast<uint32_t *>(buffer);
  size_t done = 0;
  for (unsigned g = 0; g < group_count; ++g) {
    order_key *keys = reinterpret_cast<order_key *>(buffer + 4 * done);
    uint32_t bucket_begin[257];
    build_name_keys_of_buckets(entries, count, key_sort.flip, threads, tally, groups[g].first,
                               groups[g].end, keys, bucket_begin);
    key_sort.keys = keys;
    key_sort.count = groups[g].size;
    sort_group(parallel, bucket_begin);
    keep_places(keys, groups[g].size, places + done);
    done += groups[g].size;
  }
  key_sort.keys = nullptr;
  key_sort.count = count;
  release_bucket_tally(&tally);
  move_entries_to_places(entries, count, places,
                         reinterpret_cast<uint16_t *>(buffer + 4 * count), threads);
  free(buffer);
  return true;
}
