// Building the keys of the sorts in byte order from a table, and moving
// the table's entries to the order of the sorted keys; large tables in
// blocks on the thread pool.
#include "src/order/order_keys.h"

#include <atomic>
#include <cstdlib>

#include "lib/diagnose.h"
#include "lib/thread_pool.h"

namespace {

// The keys being built, read by the blocks of the work on the pool; each
// block writes only its own keys and counts.
struct key_build {
  const file_entry *entries;
  size_t count;
  uint64_t flip;
  order_key *keys;
  // 256 counts per block of entries (see build_keys_by_first_byte).
  uint32_t *block_counts;
  std::atomic<uint32_t> longest;  // longest name met so far
  number_kind kind;               // for number keys
  unsigned digit;                 // the byte of the keys the buckets are by
  // Only the keys of the buckets [first, end) are built, at the places
  // cursors holds for each block (see build_keys_of_buckets).
  unsigned first = 0, end = 256;
  uint32_t *cursors = nullptr;
};

// The entries being moved, one 8-byte word of them at a time (see
// move_entries); each block writes only its own keys and entries.
struct entry_move {
  char *entries;
  size_t count;
  order_key *keys;
  size_t word;
};

// The work of the pool over blocks: block b covers items
// [b * key_block_size, (b + 1) * key_block_size) of the pass's count.
template <typename pass, void (*work)(pass *, size_t, size_t)>
void over_blocks(size_t first_block, size_t end_block, void *context) {
  pass *run = static_cast<pass *>(context);
  for (size_t b = first_block; b < end_block; ++b) {
    const size_t begin = b * key_block_size;
    const size_t end = begin + key_block_size < run->count ? begin + key_block_size : run->count;
    work(run, begin, end);
  }
}

inline size_t blocks_of(size_t count) { return (count + key_block_size - 1) / key_block_size; }

// Runs work over the whole pass: by blocks on the pool when parallel, else
// at once on this thread.
template <typename pass, void (*work)(pass *, size_t, size_t)>
void run_over_blocks(pass *run, bool parallel) {
  if (parallel)
    run_parts_in_parallel(blocks_of(run->count), over_blocks<pass, work>, run);
  else
    work(run, 0, run->count);
}

// Raises build->longest to longest.
void note_longest(key_build *build, uint32_t longest) {
  uint32_t seen = build->longest.load(std::memory_order_relaxed);
  while (longest > seen &&
         !build->longest.compare_exchange_weak(seen, longest, std::memory_order_relaxed)) {
  }
}

// The key of entry i of the build: from the first byte of its text at a
// text level, or its number.
template <key_level level>
inline uint64_t key_of(const key_build *build, size_t i) {
  if constexpr (level == level_number)
    return number_key(number_of(build->entries[i], build->kind), build->flip);
  else
    return key_at<level>(build->entries[i], 0, build->flip);
}

// Counts, for the block of entries [begin, end), its keys by their
// build->digit-th bytes (see build_keys_in_buckets), noting the longest
// name.
template <key_level level>
void count_digits(key_build *build, size_t begin, size_t end) {
  const file_entry *entries = build->entries;
  const unsigned digit = build->digit;
  uint32_t *counts = build->block_counts + begin / key_block_size * 256;
  memset(counts, 0, 256 * sizeof(uint32_t));
  uint32_t longest = 0;
  for (size_t i = begin; i < end; ++i) {
    ++counts[digit_of(key_of<level>(build, i), digit)];
    if (entries[i].name_length > longest) longest = entries[i].name_length;
  }
  note_longest(build, longest);
}

// Builds the keys of the block of entries [begin, end) at their places in
// the buckets of their build->digit-th bytes: block_counts holds where the
// block's keys of each byte go.
template <key_level level>
void build_keys_in_buckets(key_build *build, size_t begin, size_t end) {
  order_key *keys = build->keys;
  const unsigned digit = build->digit;
  uint32_t *next = build->block_counts + begin / key_block_size * 256;
  for (size_t i = begin; i < end; ++i) {
    const uint64_t bytes = key_of<level>(build, i);
    keys[next[digit_of(bytes, digit)]++] = {bytes, static_cast<uint32_t>(i)};
  }
}

// The same for the keys of the buckets [build->first, build->end) alone,
// at the places build->cursors holds.
template <key_level level>
void build_keys_in_range(key_build *build, size_t begin, size_t end) {
  order_key *keys = build->keys;
  const unsigned digit = build->digit, first = build->first, last = build->end;
  uint32_t *next = build->cursors + begin / key_block_size * 256;
  for (size_t i = begin; i < end; ++i) {
    const uint64_t bytes = key_of<level>(build, i);
    const unsigned bucket = digit_of(bytes, digit);
    if (bucket >= first && bucket < last) keys[next[bucket]++] = {bytes, static_cast<uint32_t>(i)};
  }
}

// Turns the counts of each block into where its keys of each first byte
// go, bucket after bucket and, within one, block after block; bucket_begin
// receives where each bucket begins, and at 256 the count.
void place_blocks(uint32_t *block_counts, size_t blocks, uint32_t bucket_begin[257]) {
  uint32_t place = 0;
  for (unsigned b = 0; b < 256; ++b) {
    bucket_begin[b] = place;
    for (size_t block = 0; block < blocks; ++block) {
      uint32_t &count = block_counts[block * 256 + b];
      const uint32_t keys = count;
      count = place;
      place += keys;
    }
  }
  bucket_begin[256] = place;
}

// The same as place_blocks for the buckets [first, end) alone, into
// cursors (the block counts are kept): the buckets outside the range are
// empty, and bucket_begin[256] is the number of keys in the range.
void place_blocks_in_range(const uint32_t *block_counts, size_t blocks, unsigned first,
                           unsigned end, uint32_t *cursors, uint32_t bucket_begin[257]) {
  uint32_t place = 0;
  for (unsigned b = 0; b < 256; ++b) {
    bucket_begin[b] = place;
    if (b < first || b >= end) continue;
    for (size_t block = 0; block < blocks; ++block) {
      cursors[block * 256 + b] = place;
      place += block_counts[block * 256 + b];
    }
  }
  bucket_begin[256] = place;
}

// Builds the keys of build's entries into the buckets of their
// build->digit-th bytes (see build_keys_by_first_byte), returning the
// length of the longest name.
template <key_level level>
uint32_t build_in_buckets(key_build *build, bool parallel, uint32_t bucket_begin[257]) {
  const size_t blocks = parallel ? blocks_of(build->count) : 1;
  build->block_counts = static_cast<uint32_t *>(heap_alloc(blocks * 256 * sizeof(uint32_t)));
  run_over_blocks<key_build, count_digits<level>>(build, parallel);
  place_blocks(build->block_counts, blocks, bucket_begin);
  run_over_blocks<key_build, build_keys_in_buckets<level>>(build, parallel);
  free(build->block_counts);
  return build->longest.load(std::memory_order_relaxed);
}

// The numbers being spanned (see span_of_numbers), a span for each block.
struct number_spanning {
  const file_entry *entries;
  size_t count;
  number_kind kind;
  uint64_t flip;
  number_span *spans;
};

void span_block(number_spanning *spanning, size_t begin, size_t end) {
  number_span span = {~uint64_t{0}, 0, 0};
  for (size_t i = begin; i < end; ++i) {
    const file_entry &entry = spanning->entries[i];
    const uint64_t bytes = number_key(number_of(entry, spanning->kind), spanning->flip);
    span.all &= bytes;
    span.any |= bytes;
    if (entry.name_length > span.longest) span.longest = entry.name_length;
  }
  spanning->spans[begin / key_block_size] = span;
}

// Moving the entries to their sorted places, one 8-byte word of them at a
// time: first word w of the entry each key names is gathered into the key
// (whose number is no longer needed), then written to the entry at the
// key's own index. Each step reads or writes at independent places, so the
// memory reads overlap, and needs no room beyond the keys.
constexpr size_t entry_words = sizeof(file_entry) / sizeof(uint64_t);
static_assert(sizeof(file_entry) % sizeof(uint64_t) == 0, "entries move as 8-byte words");

void gather_word(entry_move *move, size_t begin, size_t end) {
  const size_t word = move->word;
  const char *entries = move->entries;
  order_key *keys = move->keys;
  // Far enough ahead for many reads to be under way at once: on 1,000,000
  // entries, 16 ahead took 15 ms for the whole move, 64 ahead 4.4 ms.
  constexpr size_t lookahead = 64;
  for (size_t i = begin; i < end; ++i) {
    if (i + lookahead < end)
      __builtin_prefetch(entries + keys[i + lookahead].place * sizeof(file_entry) + word * 8);
    uint64_t value;
    memcpy(&value, entries + keys[i].place * sizeof(file_entry) + word * 8, 8);
    keys[i].bytes = value;
  }
}

void place_word(entry_move *move, size_t begin, size_t end) {
  const size_t word = move->word;
  char *entries = move->entries;
  const order_key *keys = move->keys;
  for (size_t i = begin; i < end; ++i) {
    const uint64_t value = keys[i].bytes;
    memcpy(entries + i * sizeof(file_entry) + word * 8, &value, 8);
  }
}

}  // namespace

void build_keys(const file_entry *entries, size_t count, uint64_t flip, order_key *keys,
                key_level level) {
  if (level == level_extension) {
    for (size_t i = 0; i < count; ++i)
      keys[i] = {key_at<level_extension>(entries[i], 0, flip), static_cast<uint32_t>(i)};
    return;
  }
  for (size_t i = 0; i < count; ++i)
    keys[i] = {key_at(entries[i], 0, flip), static_cast<uint32_t>(i)};
}

bool build_keys_from_tally(const file_entry *entries, size_t count, uint64_t flip, order_key *keys,
                           uint32_t bucket_begin[257]) {
  if (first_byte_tally.total != count) return false;
  const unsigned flipped = digit_of(flip, 0);
  uint32_t next[256], bucket_end[256];
  uint64_t place = 0;
  for (unsigned b = 0; b < 256; ++b) {
    bucket_begin[b] = next[b] = static_cast<uint32_t>(place);
    place += first_byte_tally.names[b ^ flipped];
    if (place > count) return false;
    bucket_end[b] = static_cast<uint32_t>(place);
  }
  if (place != count) return false;
  bucket_begin[256] = static_cast<uint32_t>(place);
  for (size_t i = 0; i < count; ++i) {
    const uint64_t bytes = key_at(entries[i], 0, flip);
    const unsigned digit = digit_of(bytes, 0);
    if (next[digit] == bucket_end[digit]) return false;
    keys[next[digit]++] = {bytes, static_cast<uint32_t>(i)};
  }
  return true;
}

uint32_t build_keys_by_first_byte(const file_entry *entries, size_t count, uint64_t flip,
                                  bool parallel, order_key *keys, uint32_t bucket_begin[257],
                                  key_level level) {
  key_build build{entries, count, flip, keys, nullptr, {0}, number_size, 0};
  if (level == level_extension) return build_in_buckets<level_extension>(&build, parallel, bucket_begin);
  return build_in_buckets<level_name>(&build, parallel, bucket_begin);
}

number_span span_of_numbers(const file_entry *entries, size_t count, number_kind kind,
                            uint64_t flip, bool parallel) {
  const size_t blocks = parallel ? blocks_of(count) : 1;
  number_spanning spanning{entries, count, kind, flip, nullptr};
  spanning.spans = static_cast<number_span *>(heap_alloc(blocks * sizeof(number_span)));
  run_over_blocks<number_spanning, span_block>(&spanning, parallel);
  number_span span = {~uint64_t{0}, 0, 0};
  for (size_t b = 0; b < blocks; ++b) {
    span.all &= spanning.spans[b].all;
    span.any |= spanning.spans[b].any;
    if (spanning.spans[b].longest > span.longest) span.longest = spanning.spans[b].longest;
  }
  free(spanning.spans);
  return span;
}

void build_number_keys(const file_entry *entries, size_t count, number_kind kind, uint64_t flip,
                       order_key *keys) {
  for (size_t i = 0; i < count; ++i)
    keys[i] = {number_key(number_of(entries[i], kind), flip), static_cast<uint32_t>(i)};
}

void build_number_keys_by_digit(const file_entry *entries, size_t count, number_kind kind,
                                uint64_t flip, unsigned digit, bool parallel, order_key *keys,
                                uint32_t bucket_begin[257]) {
  key_build build{entries, count, flip, keys, nullptr, {0}, kind, digit};
  build_in_buckets<level_number>(&build, parallel, bucket_begin);
}

void move_entries(file_entry *entries, size_t count, order_key *keys, bool parallel) {
  entry_move move{reinterpret_cast<char *>(entries), count, keys, 0};
  for (move.word = 0; move.word < entry_words; ++move.word) {
    run_over_blocks<entry_move, gather_word>(&move, parallel);
    run_over_blocks<entry_move, place_word>(&move, parallel);
  }
}

void count_name_keys(const file_entry *entries, size_t count, uint64_t flip, bool parallel,
                     bucket_tally *tally) {
  key_build build{entries, count, flip, nullptr, nullptr, {0}, number_size, 0};
  tally->blocks = parallel ? blocks_of(count) : 1;
  tally->block_counts =
      static_cast<uint32_t *>(heap_alloc(tally->blocks * 256 * sizeof(uint32_t)));
  build.block_counts = tally->block_counts;
  run_over_blocks<key_build, count_digits<level_name>>(&build, parallel);
  for (unsigned b = 0; b < 256; ++b) {
    uint64_t size = 0;
    for (size_t block = 0; block < tally->blocks; ++block)
      size += tally->block_counts[block * 256 + b];
    tally->size[b] = static_cast<uint32_t>(size);
  }
  tally->longest = build.longest.load(std::memory_order_relaxed);
}

void build_name_keys_of_buckets(const file_entry *entries, size_t count, uint64_t flip,
                                bool parallel, const bucket_tally &tally, unsigned first,
                                unsigned end, order_key *keys, uint32_t bucket_begin[257]) {
  key_build build{entries, count, flip, keys, nullptr, {0}, number_size, 0};
  build.first = first;
  build.end = end;
  build.cursors = static_cast<uint32_t *>(heap_alloc(tally.blocks * 256 * sizeof(uint32_t)));
  place_blocks_in_range(tally.block_counts, tally.blocks, first, end, build.cursors, bucket_begin);
  run_over_blocks<key_build, build_keys_in_range<level_name>>(&build, parallel);
  free(build.cursors);
}

void release_bucket_tally(bucket_tally *tally) {
  free(tally->block_counts);
  *tally = {};
}

namespace {

// The entries being moved to their places, two bytes of each at a time
// (see move_entries_to_places).
struct place_move {
  char *entries;
  size_t count;
  const uint32_t *places;
  uint16_t *scratch;
  size_t unit;  // the two bytes of each entry gathered by this pass
};

// Gathers into the scratch unit move->unit of the entry each place names,
// and puts in its own place the unit before it, which the scratch held:
// placing a unit of the entries leaves the other units, still to be
// gathered, as they were. The first pass only gathers, a last one (unit
// past the end) only places.
void move_unit(place_move *move, size_t begin, size_t end) {
  const size_t unit = move->unit;
  const size_t units = sizeof(file_entry) / 2;
  char *entries = move->entries;
  const uint32_t *places = move->places;
  uint16_t *scratch = move->scratch;
  constexpr size_t lookahead = 64;  // as in gather_word
  for (size_t i = begin; i < end; ++i) {
    if (unit > 0) memcpy(entries + i * sizeof(file_entry) + 2 * (unit - 1), &scratch[i], 2);
    if (unit < units) {
      if (i + lookahead < end)
        __builtin_prefetch(entries + size_t{places[i + lookahead]} * sizeof(file_entry) + 2 * unit);
      memcpy(&scratch[i], entries + size_t{places[i]} * sizeof(file_entry) + 2 * unit, 2);
    }
  }
}

}  // namespace

void move_entries_to_places(file_entry *entries, size_t count, const uint32_t *places,
                            uint16_t *scratch, bool parallel) {
  place_move move{reinterpret_cast<char *>(entries), count, places, scratch, 0};
  for (move.unit = 0; move.unit <= sizeof(file_entry) / 2; ++move.unit)
    run_over_blocks<place_move, move_unit>(&move, parallel);
}
