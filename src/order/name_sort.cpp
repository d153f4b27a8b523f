// The name sort for byte-order locales: the keys of name_keys.h put in
// order by a radix sort (large tables on the thread pool), after which
// name_keys.h moves the entries to their sorted places.
#include "src/order/name_sort.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "lib/diagnose.h"
#include "lib/thread_pool.h"
#include "src/order/name_keys.h"

name_sort_sizes_record name_sort_sizes;

namespace {

// The name sort in byte order. Each entry gets a key (name_keys.h): eight
// bytes of its name as a number, and the entry's place in the table. The
// keys are put in order of their numbers by a radix sort, a byte at a time
// from the first; runs of keys with the same number are then sorted again
// by the next eight bytes of their names, until the names differ or end.
// What remains equal is the same name, put in table order. The result is
// one fixed order whatever the algorithm and however the work is split:
// name, then place. The comparisons touch only the keys, which lie side by
// side, instead of names scattered over the pool. Reversed, the keys hold
// the complement of the bytes: the radix sort then runs the names
// backwards, while equal names still end in table order.

// One range of keys still to be sorted: all its names agree before offset
// and its keys agree on their first digit bytes.
struct key_range {
  uint32_t begin, end;
  uint32_t digit;
  uint32_t offset;
};

// The name sort in progress, read by the parts of it that run on the thread
// pool; each part writes only its own keys.
struct name_sort_record {
  const file_entry *entries = nullptr;
  name_key *keys = nullptr;
  size_t count = 0;
  uint64_t flip = 0;           // 0, or all ones for the reversed order
  key_range *ranges = nullptr;  // the parts sorted on the pool, largest first
  size_t range_count = 0;
  size_t range_capacity = 0;
  // For re-keying in table order (see rekey_groups), once the keys are in
  // order of their first eight bytes: bit i is set where key i starts a
  // group of keys with the same number; and the sorted index of each table
  // place, its top bit set when the key is in a group of several whose
  // names go on.
  uint64_t *group_starts = nullptr;
  uint32_t *index_of_place = nullptr;
  bool rekeyed = false;  // the groups hold the keys of their next eight bytes
};

name_sort_record name_sort;

// Fewer keys than this are sorted by comparison: a radix pass costs a pass
// over 256 counters, which pays only from a few dozen keys on.
constexpr size_t small_range = 64;
// Names in directories are at most this long, so that sorting them nests a
// bounded number of times on the pool's small stacks; a table with longer
// names (operands) is sorted on this thread.
constexpr uint32_t longest_parallel_name = 255;

// A function object rather than a function pointer, so that the sort
// inlines the comparison.
struct key_before {
  bool operator()(const name_key &a, const name_key &b) const {
    return a.bytes != b.bytes ? a.bytes < b.bytes : a.place < b.place;
  }
};
struct place_before {
  bool operator()(const name_key &a, const name_key &b) const { return a.place < b.place; }
};

// Counts in next the keys of [begin, end) by their *digit-th byte. Bytes
// that every key shares are skipped (found in the same pass: where the AND
// and the OR of all numbers agree), so *digit becomes the first byte from
// *digit on where they differ; false when there is none.
bool count_digit(const name_key *keys, size_t begin, size_t end, unsigned *digit,
                 uint32_t next[256]) {
  if (*digit >= 8) return false;
  memset(next, 0, 256 * sizeof(uint32_t));
  uint64_t all = ~uint64_t{0}, any = 0;
  for (size_t i = begin; i < end; ++i) {
    ++next[digit_of(keys[i].bytes, *digit)];
    all &= keys[i].bytes;
    any |= keys[i].bytes;
  }
  const uint64_t differing = (all ^ any) << (8 * *digit);
  if (differing == 0) return false;
  const unsigned shared = static_cast<unsigned>(__builtin_clzll(differing)) / 8;
  if (shared == 0) return true;
  *digit += shared;
  memset(next, 0, 256 * sizeof(uint32_t));
  for (size_t i = begin; i < end; ++i) ++next[digit_of(keys[i].bytes, *digit)];
  return true;
}

// Swaps keys[begin, end) into the buckets of their digit-th bytes, in
// place, next holding the number of keys of each byte value (as count_digit
// leaves it): afterwards bucket b is keys[bucket_begin[b], next[b]).
// radix_sort below has the same two loops written out: calling this from
// it, GCC 12 compiled the sort's hottest loop into 2 % more instructions.
inline void swap_into_buckets(name_key *keys, size_t begin, size_t end, unsigned digit,
                              uint32_t next[256], uint32_t bucket_begin[256]) {
  uint32_t place = static_cast<uint32_t>(begin);
  for (unsigned b = 0; b < 256; ++b) {
    bucket_begin[b] = place;
    place += next[b];
    next[b] = bucket_begin[b];
  }
  for (unsigned b = 0; b < 256; ++b) {
    const uint32_t bucket_end = b == 255 ? static_cast<uint32_t>(end) : bucket_begin[b + 1];
    while (next[b] < bucket_end) {
      name_key held = keys[next[b]];
      for (unsigned d = digit_of(held.bytes, digit); d != b; d = digit_of(held.bytes, digit))
        std::swap(held, keys[next[d]++]);
      keys[next[b]++] = held;
    }
  }
}

// Puts keys[begin, end), which agree on their first digit bytes, in order of
// their numbers (keys with equal numbers in any order), a byte at a time, in
// place: the keys of each byte value are counted, then swapped into their
// bucket. Nests at most eight times.
void radix_sort(name_key *keys, size_t begin, size_t end, unsigned digit) {
  uint32_t next[256];
  if (!count_digit(keys, begin, end, &digit, next)) return;
  uint32_t bucket_begin[256];
  uint32_t place = static_cast<uint32_t>(begin);
  for (unsigned b = 0; b < 256; ++b) {
    bucket_begin[b] = place;
    place += next[b];
    next[b] = bucket_begin[b];
  }
  for (unsigned b = 0; b < 256; ++b) {
    const uint32_t bucket_end = b == 255 ? static_cast<uint32_t>(end) : bucket_begin[b + 1];
    while (next[b] < bucket_end) {
      name_key held = keys[next[b]];
      for (unsigned d = digit_of(held.bytes, digit); d != b; d = digit_of(held.bytes, digit))
        std::swap(held, keys[next[d]++]);
      keys[next[b]++] = held;
    }
  }
  if (digit == 7) return;
  // The bucket whose names ended at this byte holds equal numbers only.
  const unsigned ended = digit_of(name_sort.flip, digit);
  for (unsigned b = 0; b < 256; ++b) {
    const size_t size = next[b] - bucket_begin[b];
    if (size < 2 || b == ended) continue;
    if (size < small_range)
      std::sort(keys + bucket_begin[b], keys + next[b], key_before());
    else
      radix_sort(keys, bucket_begin[b], next[b], digit + 1);
  }
}

// Puts keys[begin, end) in order of their numbers, their first digit bytes
// being the same.
void order_numbers(name_key *keys, size_t begin, size_t end, unsigned digit) {
  if (end - begin < small_range)
    std::sort(keys + begin, keys + end, key_before());
  else
    radix_sort(keys, begin, end, digit);
}

// How far ahead of its use an entry and its name are fetched into the cache
// while re-keying: names lie in the pool in table order, and so are met in
// sorted order at random places.
constexpr size_t entry_lookahead = 16;
constexpr size_t name_lookahead = 8;

// Whether key j of keys[.., end), beyond the first, is to be re-keyed: its
// number is that of a neighbour (j - 1 is not re-keyed yet) and its name
// goes on.
inline bool to_be_rekeyed(const name_key *keys, size_t j, size_t end) {
  return (keys[j].bytes == keys[j - 1].bytes || (j + 1 < end && keys[j].bytes == keys[j + 1].bytes)) &&
         !name_ended(keys[j].bytes, name_sort.flip);
}

// Fetches ahead of key i the entries and names that re-keying will read
// from offset + 8 on.
inline void fetch_ahead(const name_key *keys, size_t i, size_t end, size_t offset) {
  const file_entry *entries = name_sort.entries;
  if (i + entry_lookahead < end && to_be_rekeyed(keys, i + entry_lookahead, end))
    __builtin_prefetch(&entries[keys[i + entry_lookahead].place]);
  if (i + name_lookahead < end && to_be_rekeyed(keys, i + name_lookahead, end)) {
    const file_entry &ahead = entries[keys[i + name_lookahead].place];
    if (ahead.name_length > offset) __builtin_prefetch(ahead.name + offset + 8);
  }
}

void sort_keys(name_key *keys, size_t begin, size_t end, size_t offset, unsigned digit);

// Settles the runs of equal numbers among keys[begin, end), which are in
// order of their numbers and whose names agree before offset: a run whose
// names ended is put in table order, any other is re-keyed by the next
// eight bytes and sorted. A run that spans the whole range is re-keyed but
// left to the caller (true), so that long shared beginnings cost no stack.
bool settle_runs(name_key *keys, size_t begin, size_t end, size_t offset) {
  const file_entry *entries = name_sort.entries;
  bool whole_range_deeper = false;
  for (size_t run = begin; run < end;) {
    fetch_ahead(keys, run, end, offset);
    size_t next = run + 1;
    while (next < end && keys[next].bytes == keys[run].bytes) ++next;
    if (next - run > 1) {
      if (name_ended(keys[run].bytes, name_sort.flip)) {
        std::sort(keys + run, keys + next, place_before());
      } else {
        const size_t deeper = offset + 8;
        for (size_t i = run; i < next; ++i) {
          fetch_ahead(keys, i, end, offset);
          keys[i].bytes = key_at(entries[keys[i].place], deeper, name_sort.flip);
        }
        if (next - run == end - begin)
          whole_range_deeper = true;
        else
          sort_keys(keys, run, next, deeper, 0);
      }
    }
    run = next;
  }
  return whole_range_deeper;
}

// Whether the keys of [begin, end) have one number.
bool one_number(const name_key *keys, size_t begin, size_t end) {
  for (size_t i = begin + 1; i < end; ++i)
    if (keys[i].bytes != keys[begin].bytes) return false;
  return true;
}

inline uint64_t word_at(const char *text) {
  uint64_t word;
  memcpy(&word, text, 8);
  return word;
}

// How long a beginning the names first and other share, when they share
// their first known bytes: limit at most (limit >= known).
inline size_t shared_with(const file_entry &first, const file_entry &other, size_t known,
                          size_t limit) {
  if (other.name_length < limit) limit = other.name_length;
  size_t same = known;
  while (same + 8 <= limit && word_at(first.name + same) == word_at(other.name + same)) same += 8;
  while (same < limit && first.name[same] == other.name[same]) ++same;
  return same;
}

// Re-keys keys[begin, end), whose names share their first known bytes, from
// the end of the longest beginning they all share, and returns its length.
// The length is guessed from a few names, then checked while re-keying, so
// that each name is read once rather than once to find the length and once
// more for its key; only when the guess was too long are the keys taken
// again from the true length.
size_t rekey_past_shared(name_key *keys, size_t begin, size_t end, size_t known) {
  const file_entry *entries = name_sort.entries;
  const file_entry &first = entries[keys[begin].place];
  const size_t count = end - begin;
  const size_t samples[] = {begin + 1, begin + count / 4, begin + count / 2, begin + count / 4 * 3,
                            end - 1};
  size_t guess = first.name_length;
  for (const size_t sample : samples) guess = shared_with(first, entries[keys[sample].place], known, guess);
  size_t common = guess;
  for (size_t i = begin; i < end; ++i) {
    fetch_ahead(keys, i, end, known - 8);
    const file_entry &entry = entries[keys[i].place];
    if (common > known) common = shared_with(first, entry, known, common);
    if (common == guess) keys[i].bytes = key_at(entry, guess, name_sort.flip);
  }
  if (common == guess) return guess;
  for (size_t i = begin; i < end; ++i) {
    fetch_ahead(keys, i, end, common - 8);
    keys[i].bytes = key_at(entries[keys[i].place], common, name_sort.flip);
  }
  return common;
}

// Sorts keys[begin, end), all of whose names agree before offset and whose
// numbers hold their bytes from offset on and agree on their first digit
// bytes.
void sort_keys(name_key *keys, size_t begin, size_t end, size_t offset, unsigned digit) {
  for (;;) {
    if (one_number(keys, begin, end)) {
      if (name_ended(keys[begin].bytes, name_sort.flip)) {
        std::sort(keys + begin, keys + end, place_before());
        return;
      }
      // The names share a longer beginning (such as a common stem): the
      // keys are taken from its end at once rather than eight bytes at a
      // time, each of which would read every name again.
      offset = rekey_past_shared(keys, begin, end, offset + 8);
      digit = 0;
      continue;
    }
    order_numbers(keys, begin, end, digit);
    digit = 0;
    if (!settle_runs(keys, begin, end, offset)) return;
    offset += 8;
  }
}

inline bool starts_group(size_t i) {
  return i == name_sort.count || (name_sort.group_starts[i / 64] >> (i % 64) & 1) != 0;
}

constexpr uint32_t goes_deeper = uint32_t{1} << 31;

// In one pass over the keys: marks where the groups of equal numbers start,
// and notes for the place of each key its sorted index, and whether it is
// to be re-keyed: in a group of several whose names go on.
void mark_and_index_groups() {
  const name_key *keys = name_sort.keys;
  const size_t count = name_sort.count;
  bool starts = true;  // key i starts a group
  for (size_t word = 0; word * 64 < count; ++word) {
    uint64_t bits = 0;
    const size_t last = word * 64 + 64 < count ? word * 64 + 64 : count;
    for (size_t i = word * 64; i < last; ++i) {
      const bool next_starts = i + 1 == count || keys[i + 1].bytes != keys[i].bytes;
      if (starts) bits |= uint64_t{1} << (i % 64);
      const bool deeper = !(starts && next_starts) && !name_ended(keys[i].bytes, name_sort.flip);
      name_sort.index_of_place[keys[i].place] = static_cast<uint32_t>(i) | (deeper ? goes_deeper : 0);
      starts = next_starts;
    }
    name_sort.group_starts[word] = bits;
  }
}

// Re-keys by their next eight bytes the keys, noted by
// mark_and_index_groups, of the entries [begin, end): in table order, so
// that entries and names are read one after the other.
void rekey_in_table_order(size_t begin, size_t end) {
  const file_entry *entries = name_sort.entries;
  for (size_t place = begin; place < end; ++place) {
    const uint32_t index = name_sort.index_of_place[place];
    if (index & goes_deeper)
      name_sort.keys[index & ~goes_deeper].bytes = key_at(entries[place], 8, name_sort.flip);
  }
}

// Settles keys[begin, end), in order of their first eight bytes and holding
// no part of a group that goes on beyond them: each group of several is
// sorted further (by the next eight bytes, which rekey_groups put in its
// keys, or, if it did not, which are read here).
void settle_groups(size_t begin, size_t end) {
  name_key *keys = name_sort.keys;
  if (!name_sort.rekeyed) {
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

// Sorts the parts name_sort.ranges[first, end), each whole: its keys put
// in order and its groups settled while they are still in the cache.
void sort_ranges(size_t first, size_t end, void *) {
  for (size_t r = first; r < end; ++r) {
    const key_range &range = name_sort.ranges[r];
    sort_keys(name_sort.keys, range.begin, range.end, range.offset, range.digit);
  }
}

// For a large table: re-keys every group of several keys whose names go
// on by its next eight bytes, in table order (see name_sort_sizes).
// Needs four bytes per entry for the while.
void rekey_groups() {
  const size_t count = name_sort.count;
  name_sort.group_starts = static_cast<uint64_t *>(heap_alloc((count + 63) / 64 * sizeof(uint64_t)));
  name_sort.index_of_place = static_cast<uint32_t *>(heap_alloc(count * sizeof(uint32_t)));
  mark_and_index_groups();
  rekey_in_table_order(0, count);
  free(name_sort.index_of_place);
  name_sort.index_of_place = nullptr;
  name_sort.rekeyed = true;
}

// Adds range to the parts to sort on the pool.
void add_range(const key_range &range) {
  if (name_sort.range_count == name_sort.range_capacity) {
    name_sort.range_capacity = name_sort.range_capacity == 0 ? 512 : 2 * name_sort.range_capacity;
    name_sort.ranges = static_cast<key_range *>(
        heap_realloc(name_sort.ranges, name_sort.range_capacity * sizeof(key_range)));
  }
  name_sort.ranges[name_sort.range_count++] = range;
}

// Splits range by the first byte from its digit on that not all its keys
// share, pushing the parts of more than one key onto pending; false when
// every key has one number.
bool split_range(const key_range &range, key_range *pending, size_t *pending_count) {
  uint32_t next[256], begins[256];
  unsigned digit = range.digit;
  if (!count_digit(name_sort.keys, range.begin, range.end, &digit, next)) return false;
  swap_into_buckets(name_sort.keys, range.begin, range.end, digit, next, begins);
  for (unsigned b = 0; b < 256; ++b)
    if (next[b] - begins[b] > 1) pending[(*pending_count)++] = {begins[b], next[b], digit + 1, 0};
  return true;
}

// Splits the keys, put in buckets by their first bytes (bucket_begin, as
// build_keys_by_first_byte leaves it), into parts to sort on the pool:
// buckets larger than a share of the count are split again by their next
// byte that not all their keys share, a few times at most. Parts are
// independent: each holds every key of its byte values. They are sorted
// largest first.
void split_into_ranges(const uint32_t bucket_begin[257]) {
  // Parts of an eighth at most keep the threads of one range busy to the
  // end with the largest sorted first; splitting finer is a pass over the
  // keys on this thread (on 1,000,000 names a quarter of the sort's time).
  const size_t share = name_sort.count / static_cast<size_t>(threads_per_range) + 1;
  // A stack of ranges still to split.
  constexpr size_t pending_room = 8 * 256;
  key_range pending[pending_room];
  size_t pending_count = 0;
  for (unsigned b = 0; b < 256; ++b)
    if (bucket_begin[b + 1] - bucket_begin[b] > 1)
      pending[pending_count++] = {bucket_begin[b], bucket_begin[b + 1], 1, 0};
  while (pending_count > 0) {
    key_range range = pending[--pending_count];
    if (range.end - range.begin > share && pending_count + 256 <= pending_room) {
      if (split_range(range, pending, &pending_count)) continue;
      range.digit = 8;  // every key has one number
    }
    add_range(range);
  }
  std::sort(name_sort.ranges, name_sort.ranges + name_sort.range_count,
            [](const key_range &a, const key_range &b) {
              return a.end - a.begin > b.end - b.begin;
            });
}

}  // namespace

void sort_entries_by_bytes(file_entry *entries, size_t count, bool reverse) {
  if (count < 2) return;
  name_sort.entries = entries;
  name_sort.count = count;
  name_sort.flip = reverse ? ~uint64_t{0} : 0;
  name_key *keys = static_cast<name_key *>(heap_alloc(count * sizeof(name_key)));
  name_sort.keys = keys;
  const bool threads = thread_pool.threads > 1 &&
                       (count >= name_sort_sizes.parallel || thread_pool.forced);
  uint32_t bucket_begin[257];
  uint32_t longest = 0;
  const bool buckets = threads || count >= name_sort_sizes.buckets;
  if (!buckets)
    build_keys(entries, count, name_sort.flip, keys);
  else if (threads || !build_keys_from_tally(entries, count, name_sort.flip, keys, bucket_begin))
    longest = build_keys_by_first_byte(entries, count, name_sort.flip, threads, keys, bucket_begin);
  const bool parallel = threads && longest <= longest_parallel_name;
  // Table places and sorted indexes must fit below the top bit.
  const bool table_order = count >= name_sort_sizes.table_order && count < goes_deeper;
  if (parallel) {
    split_into_ranges(bucket_begin);
    run_parts_in_parallel(name_sort.range_count, sort_ranges, nullptr);
    free(name_sort.ranges);
    name_sort.ranges = nullptr;
    name_sort.range_count = name_sort.range_capacity = 0;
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
  free(name_sort.group_starts);
  name_sort.group_starts = nullptr;
  name_sort.rekeyed = false;
  move_entries(entries, count, keys, parallel);
  free(keys);
  name_sort.keys = nullptr;
  name_sort.entries = nullptr;
}
