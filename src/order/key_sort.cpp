// The radix sort of the keys of order_keys.h, level after level, and the
// splitting of a whole table's keys into parts for the thread pool (see
// key_sort.h for the order it gives).
#include "src/order/key_sort.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "lib/diagnose.h"
#include "lib/thread_pool.h"

key_sort_record key_sort;

namespace {

// Fewer keys than this are sorted by comparison: a radix pass costs a pass
// over 256 counters, which pays only from a few dozen keys on.
constexpr size_t small_range = 64;

// A function object rather than a function pointer, so that the sort
// inlines the comparison.
struct key_before {
  bool operator()(const order_key &a, const order_key &b) const {
    return a.bytes != b.bytes ? a.bytes < b.bytes : a.place < b.place;
  }
};
struct place_before {
  bool operator()(const order_key &a, const order_key &b) const { return a.place < b.place; }
};

// Counts in next the keys of [begin, end) by their *digit-th byte. Bytes
// that every key shares are skipped (found in the same pass: where the AND
// and the OR of all numbers agree), so *digit becomes the first byte from
// *digit on where they differ; false when there is none.
bool count_digit(const order_key *keys, size_t begin, size_t end, unsigned *digit,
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
inline void swap_into_buckets(order_key *keys, size_t begin, size_t end, unsigned digit,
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
      order_key held = keys[next[b]];
      for (unsigned d = digit_of(held.bytes, digit); d != b; d = digit_of(held.bytes, digit))
        std::swap(held, keys[next[d]++]);
      keys[next[b]++] = held;
    }
  }
}

// Puts keys[begin, end), which agree on their first digit bytes, in order of
// their numbers (keys with equal numbers in any order), a byte at a time, in
// place: the keys of each byte value are counted, then swapped into their
// bucket. Nests at most eight times. At a text level the bucket of the
// texts that ended at a byte holds equal numbers only and is left alone.
template <bool text>
void radix_sort(order_key *keys, size_t begin, size_t end, unsigned digit) {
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
      order_key held = keys[next[b]];
      for (unsigned d = digit_of(held.bytes, digit); d != b; d = digit_of(held.bytes, digit))
        std::swap(held, keys[next[d]++]);
      keys[next[b]++] = held;
    }
  }
  if (digit == 7) return;
  const unsigned ended = text ? digit_of(key_sort.flip, digit) : 256;
  for (unsigned b = 0; b < 256; ++b) {
    const size_t size = next[b] - bucket_begin[b];
    if (size < 2 || b == ended) continue;
    if (size < small_range)
      std::sort(keys + bucket_begin[b], keys + next[b], key_before());
    else
      radix_sort<text>(keys, bucket_begin[b], next[b], digit + 1);
  }
}

// Puts keys[begin, end) in order of their numbers, their first digit bytes
// being the same.
template <bool text>
void order_by_numbers(order_key *keys, size_t begin, size_t end, unsigned digit) {
  if (end - begin < small_range)
    std::sort(keys + begin, keys + end, key_before());
  else
    radix_sort<text>(keys, begin, end, digit);
}

// How far ahead of its use an entry and its text are fetched into the cache
// while re-keying: names lie in the pool in table order, and so are met in
// sorted order at random places.
constexpr size_t entry_lookahead = 16;
constexpr size_t name_lookahead = 8;

// Whether key j of keys[.., end), beyond the first, is to be re-keyed: its
// number is that of a neighbour (j - 1 is not re-keyed yet) and its text
// goes on.
inline bool to_be_rekeyed(const order_key *keys, size_t j, size_t end) {
  return (keys[j].bytes == keys[j - 1].bytes || (j + 1 < end && keys[j].bytes == keys[j + 1].bytes)) &&
         !name_ended(keys[j].bytes, key_sort.flip);
}

// Where in the text of entry at level the bytes from offset on are, as far
// as it can be told without reading the name: the extension lies at the
// name's end.
template <key_level level>
inline const char *text_ahead(const file_entry &entry, size_t offset) {
  if constexpr (level == level_name)
    return entry.name + offset;
  else
    return entry.name + entry.name_length;
}

// Fetches ahead of key i the entries and texts that re-keying will read
// from offset + 8 on.
template <key_level level>
inline void fetch_ahead(const order_key *keys, size_t i, size_t end, size_t offset) {
  const file_entry *entries = key_sort.entries;
  if (i + entry_lookahead < end && to_be_rekeyed(keys, i + entry_lookahead, end))
    __builtin_prefetch(&entries[keys[i + entry_lookahead].place]);
  if (i + name_lookahead < end && to_be_rekeyed(keys, i + name_lookahead, end)) {
    const file_entry &ahead = entries[keys[i + name_lookahead].place];
    if (ahead.name_length > offset) __builtin_prefetch(text_ahead<level>(ahead, offset + 8));
  }
}

// Re-keys keys[begin, end) by the first eight bytes of their names, their
// entries and names fetched ahead.
void rekey_by_names(order_key *keys, size_t begin, size_t end) {
  const file_entry *entries = key_sort.entries;
  for (size_t i = begin; i < end; ++i) {
    if (i + entry_lookahead < end) __builtin_prefetch(&entries[keys[i + entry_lookahead].place]);
    if (i + name_lookahead < end) __builtin_prefetch(entries[keys[i + name_lookahead].place].name);
    keys[i].bytes = key_at(entries[keys[i].place], 0, key_sort.flip);
  }
}

template <key_level level>
void sort_texts(order_key *keys, size_t begin, size_t end, size_t offset, unsigned digit);

// Sorts keys[begin, end), whose texts at level are the same, by the levels
// that follow: by name, then place, or for the same names by place.
template <key_level level>
void sort_same_texts(order_key *keys, size_t begin, size_t end) {
  if constexpr (level == level_name) {
    std::sort(keys + begin, keys + end, place_before());
  } else {
    rekey_by_names(keys, begin, end);
    sort_texts<level_name>(keys, begin, end, 0, 0);
  }
}

template <key_level level>
bool settle_text_runs(order_key *keys, size_t begin, size_t end, size_t offset) {
  const file_entry *entries = key_sort.entries;
  bool whole_range_deeper = false;
  for (size_t run = begin; run < end;) {
    fetch_ahead<level>(keys, run, end, offset);
    size_t next = run + 1;
    while (next < end && keys[next].bytes == keys[run].bytes) ++next;
    if (next - run > 1) {
      if (name_ended(keys[run].bytes, key_sort.flip)) {
        sort_same_texts<level>(keys, run, next);
      } else {
        const size_t deeper = offset + 8;
        for (size_t i = run; i < next; ++i) {
          fetch_ahead<level>(keys, i, end, offset);
          keys[i].bytes = key_at<level>(entries[keys[i].place], deeper, key_sort.flip);
        }
        if (next - run == end - begin)
          whole_range_deeper = true;
        else
          sort_texts<level>(keys, run, next, deeper, 0);
      }
    }
    run = next;
  }
  return whole_range_deeper;
}

// Whether the keys of [begin, end) have one number.
bool one_number(const order_key *keys, size_t begin, size_t end) {
  for (size_t i = begin + 1; i < end; ++i)
    if (keys[i].bytes != keys[begin].bytes) return false;
  return true;
}

inline uint64_t word_at(const char *text) {
  uint64_t word;
  memcpy(&word, text, 8);
  return word;
}

// How long a beginning the texts first and other share, when they share
// their first known bytes: limit at most (limit >= known).
inline size_t shared_with(sort_text first, sort_text other, size_t known, size_t limit) {
  if (other.length < limit) limit = other.length;
  size_t same = known;
  while (same + 8 <= limit && word_at(first.text + same) == word_at(other.text + same)) same += 8;
  while (same < limit && first.text[same] == other.text[same]) ++same;
  return same;
}

// Re-keys keys[begin, end), whose texts share their first known bytes, from
// the end of the longest beginning they all share, and returns its length.
// The length is guessed from a few texts, then checked while re-keying, so
// that each text is read once rather than once to find the length and once
// more for its key; only when the guess was too long are the keys taken
// again from the true length.
template <key_level level>
size_t rekey_past_shared(order_key *keys, size_t begin, size_t end, size_t known) {
  const file_entry *entries = key_sort.entries;
  const sort_text first = text_of<level>(entries[keys[begin].place]);
  const size_t count = end - begin;
  const size_t samples[] = {begin + 1, begin + count / 4, begin + count / 2, begin + count / 4 * 3,
                            end - 1};
  size_t guess = first.length;
  for (const size_t sample : samples)
    guess = shared_with(first, text_of<level>(entries[keys[sample].place]), known, guess);
  size_t common = guess;
  for (size_t i = begin; i < end; ++i) {
    fetch_ahead<level>(keys, i, end, known - 8);
    const sort_text text = text_of<level>(entries[keys[i].place]);
    if (common > known) common = shared_with(first, text, known, common);
    if (common == guess) keys[i].bytes = text_key(text, guess, key_sort.flip);
  }
  if (common == guess) return guess;
  for (size_t i = begin; i < end; ++i) {
    fetch_ahead<level>(keys, i, end, common - 8);
    keys[i].bytes = key_at<level>(entries[keys[i].place], common, key_sort.flip);
  }
  return common;
}

template <key_level level>
void sort_texts(order_key *keys, size_t begin, size_t end, size_t offset, unsigned digit) {
  for (;;) {
    if (one_number(keys, begin, end)) {
      if (name_ended(keys[begin].bytes, key_sort.flip)) {
        sort_same_texts<level>(keys, begin, end);
        return;
      }
      // The texts share a longer beginning (such as a common stem): the
      // keys are taken from its end at once rather than eight bytes at a
      // time, each of which would read every text again.
      offset = rekey_past_shared<level>(keys, begin, end, offset + 8);
      digit = 0;
      continue;
    }
    order_by_numbers<true>(keys, begin, end, digit);
    digit = 0;
    if (!settle_text_runs<level>(keys, begin, end, offset)) return;
    offset += 8;
  }
}

// One part of the keys still to be sorted: all its texts agree before
// offset and its keys agree on their first digit bytes.
struct key_range {
  uint32_t begin, end;
  uint32_t digit;
  uint32_t offset;
  key_level level;
};

// The parts sorted on the pool, largest first.
struct key_ranges_record {
  key_range *ranges = nullptr;
  size_t count = 0;
  size_t capacity = 0;
};

key_ranges_record key_ranges;

void sort_range(const key_range &range) {
  switch (range.level) {
    case level_number: sort_by_number(key_sort.keys, range.begin, range.end, range.digit); return;
    case level_extension:
      sort_texts<level_extension>(key_sort.keys, range.begin, range.end, range.offset, range.digit);
      return;
    case level_name:
      sort_texts<level_name>(key_sort.keys, range.begin, range.end, range.offset, range.digit);
      return;
  }
}

// Sorts the parts key_ranges.ranges[first, end), each whole: its keys put
// in order and its groups settled while they are still in the cache.
void sort_ranges(size_t first, size_t end, void *) {
  for (size_t r = first; r < end; ++r) sort_range(key_ranges.ranges[r]);
}

// Adds range to the parts to sort on the pool.
void add_range(const key_range &range) {
  if (key_ranges.count == key_ranges.capacity) {
    key_ranges.capacity = key_ranges.capacity == 0 ? 512 : 2 * key_ranges.capacity;
    key_ranges.ranges = static_cast<key_range *>(
        heap_realloc(key_ranges.ranges, key_ranges.capacity * sizeof(key_range)));
  }
  key_ranges.ranges[key_ranges.count++] = range;
}

// Splits range by the first byte from its digit on that not all its keys
// share, pushing the parts of more than one key onto pending; false when
// every key has one number.
bool split_range(const key_range &range, key_range *pending, size_t *pending_count) {
  uint32_t next[256], begins[256];
  unsigned digit = range.digit;
  if (!count_digit(key_sort.keys, range.begin, range.end, &digit, next)) return false;
  swap_into_buckets(key_sort.keys, range.begin, range.end, digit, next, begins);
  for (unsigned b = 0; b < 256; ++b)
    if (next[b] - begins[b] > 1)
      pending[(*pending_count)++] = {begins[b], next[b], digit + 1, range.offset, range.level};
  return true;
}

// Re-keys by names the keys [first, end) of the range given as context,
// counted from its beginning.
void rekey_part_by_names(size_t first, size_t end, void *context) {
  const key_range &range = *static_cast<const key_range *>(context);
  rekey_by_names(key_sort.keys, range.begin + first, range.begin + end);
}

// Re-keys the keys [first, end) of the range given as context, counted
// from its beginning, by their texts at its level from its offset on.
template <key_level level>
void rekey_part_at_offset(size_t first, size_t end, void *context) {
  const key_range &range = *static_cast<const key_range *>(context);
  const file_entry *entries = key_sort.entries;
  order_key *keys = key_sort.keys;
  const size_t last = range.begin + end;
  for (size_t i = range.begin + first; i < last; ++i) {
    if (i + entry_lookahead < last) __builtin_prefetch(&entries[keys[i + entry_lookahead].place]);
    if (i + name_lookahead < last)
      __builtin_prefetch(text_ahead<level>(entries[keys[i + name_lookahead].place], range.offset));
    keys[i].bytes = key_at<level>(entries[keys[i].place], range.offset, key_sort.flip);
  }
}

// Whether the keys of range, all of one number, go on to the names.
bool goes_on_to_names(const key_range &range) {
  if (range.level == level_number) return true;
  return range.level == level_extension &&
         name_ended(key_sort.keys[range.begin].bytes, key_sort.flip);
}

}  // namespace

void order_numbers(order_key *keys, size_t begin, size_t end, unsigned digit) {
  order_by_numbers<true>(keys, begin, end, digit);
}

bool settle_runs(order_key *keys, size_t begin, size_t end, size_t offset) {
  return settle_text_runs<level_name>(keys, begin, end, offset);
}

void sort_keys(order_key *keys, size_t begin, size_t end, size_t offset, unsigned digit,
               key_level level) {
  if (level == level_extension)
    sort_texts<level_extension>(keys, begin, end, offset, digit);
  else
    sort_texts<level_name>(keys, begin, end, offset, digit);
}

void order_by_number(order_key *keys, size_t begin, size_t end, unsigned digit) {
  order_by_numbers<false>(keys, begin, end, digit);
}

void sort_by_number(order_key *keys, size_t begin, size_t end, unsigned digit) {
  order_by_numbers<false>(keys, begin, end, digit);
  for (size_t run = begin; run < end;) {
    size_t next = run + 1;
    while (next < end && keys[next].bytes == keys[run].bytes) ++next;
    if (next - run > 1) {
      rekey_by_names(keys, run, next);
      sort_texts<level_name>(keys, run, next, 0, 0);
    }
    run = next;
  }
}

void sort_in_parallel(const uint32_t bucket_begin[257], key_level level, unsigned digit) {
  // Parts of an eighth at most keep the threads of one range busy to the
  // end with the largest sorted first; splitting finer is a pass over the
  // keys on this thread (on 1,000,000 names a quarter of the sort's time).
  const size_t share = key_sort.count / static_cast<size_t>(threads_per_range) + 1;
  // A stack of ranges still to split.
  constexpr size_t pending_room = 8 * 256;
  key_range pending[pending_room];
  size_t pending_count = 0;
  for (unsigned b = 0; b < 256; ++b)
    if (bucket_begin[b + 1] - bucket_begin[b] > 1)
      pending[pending_count++] = {bucket_begin[b], bucket_begin[b + 1], digit, 0, level};
  while (pending_count > 0) {
    key_range range = pending[--pending_count];
    if (range.end - range.begin > share && pending_count + 256 <= pending_room) {
      if (split_range(range, pending, &pending_count)) continue;
      if (goes_on_to_names(range)) {
        // A large part whose keys all tie at their level: its names are
        // keyed on the pool, and it is split by them.
        run_in_parallel(range.end - range.begin, key_block_size, rekey_part_by_names, &range);
        pending[pending_count++] = {range.begin, range.end, 0, 0, level_name};
        continue;
      }
      if (range.level != level_number && !name_ended(key_sort.keys[range.begin].bytes, key_sort.flip)) {
        // A large part whose texts share their eight bytes and go on (a
        // common stem): keyed on the pool by the next eight, and split by
        // them, rather than left whole to one thread.
        range.offset += 8;
        run_in_parallel(range.end - range.begin, key_block_size,
                        range.level == level_name ? rekey_part_at_offset<level_name>
                                                  : rekey_part_at_offset<level_extension>,
                        &range);
        pending[pending_count++] = {range.begin, range.end, 0, range.offset, range.level};
        continue;
      }
      range.digit = 8;  // every key has one number
    }
    add_range(range);
  }
  std::sort(key_ranges.ranges, key_ranges.ranges + key_ranges.count,
            [](const key_range &a, const key_range &b) {
              return a.end - a.begin > b.end - b.begin;
            });
  run_parts_in_parallel(key_ranges.count, sort_ranges, nullptr);
  free(key_ranges.ranges);
  key_ranges = {};
}
