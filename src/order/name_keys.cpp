// Building the keys of the name sort in byte order from a table, and moving
// the table's entries to the order of the sorted keys; large tables in
// blocks on the thread pool.
#include "src/order/name_keys.h"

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
  name_key *keys;
  // 256 counts per block of entries (see build_keys_by_first_byte).
  uint32_t *block_counts;
  std::atomic<uint32_t> longest;  // longest name met so far
};

// The entries being moved, one 8-byte word of them at a time (see
// move_entries); each block writes only its own keys and entries.
struct entry_move {
  char *entries;
  size_t count;
  name_key *keys;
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

// Counts, for the block of entries [begin, end), its names by their first
// bytes (see build_keys_in_buckets), noting the longest name.
void count_first_bytes(key_build *build, size_t begin, size_t end) {
  const file_entry *entries = build->entries;
  const uint64_t flip = build->flip;
  uint32_t *counts = build->block_counts + begin / key_block_size * 256;
  memset(counts, 0, 256 * sizeof(uint32_t));
  uint32_t longest = 0;
  for (size_t i = begin; i < end; ++i) {
    ++counts[digit_of(key_at(entries[i], 0, flip), 0)];
    if (entries[i].name_length > longest) longest = entries[i].name_length;
  }
  note_longest(build, longest);
}

// Builds the keys of the block of entries [begin, end) at their places in
// the buckets of their first bytes: block_counts holds where the block's
// keys of each first byte go.
void build_keys_in_buckets(key_build *build, size_t begin, size_t end) {
  const file_entry *entries = build->entries;
  const uint64_t flip = build->flip;
  name_key *keys = build->keys;
  uint32_t *next = build->block_counts + begin / key_block_size * 256;
  for (size_t i = begin; i < end; ++i) {
    const uint64_t bytes = key_at(entries[i], 0, flip);
    keys[next[digit_of(bytes, 0)]++] = {bytes, static_cast<uint32_t>(i)};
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
  name_key *keys = move->keys;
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
  const name_key *keys = move->keys;
  for (size_t i = begin; i < end; ++i) {
    const uint64_t value = keys[i].bytes;
    memcpy(entries + i * sizeof(file_entry) + word * 8, &value, 8);
  }
}

}  // namespace

void build_keys(const file_entry *entries, size_t count, uint64_t flip, name_key *keys) {
  for (size_t i = 0; i < count; ++i)
    keys[i] = {key_at(entries[i], 0, flip), static_cast<uint32_t>(i)};
}

bool build_keys_from_tally(const file_entry *entries, size_t count, uint64_t flip, name_key *keys,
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
                                  bool parallel, name_key *keys, uint32_t bucket_begin[257]) {
  const size_t blocks = parallel ? blocks_of(count) : 1;
  key_build build{entries, count, flip, keys, nullptr, {0}};
  build.block_counts = static_cast<uint32_t *>(heap_alloc(blocks * 256 * sizeof(uint32_t)));
  run_over_blocks<key_build, count_first_bytes>(&build, parallel);
  place_blocks(build.block_counts, blocks, bucket_begin);
  run_over_blocks<key_build, build_keys_in_buckets>(&build, parallel);
  free(build.block_counts);
  return build.longest.load(std::memory_order_relaxed);
}

void move_entries(file_entry *entries, size_t count, name_key *keys, bool parallel) {
  entry_move move{reinterpret_cast<char *>(entries), count, keys, 0};
  for (move.word = 0; move.word < entry_words; ++move.word) {
    run_over_blocks<entry_move, gather_word>(&move, parallel);
    run_over_blocks<entry_move, place_word>(&move, parallel);
  }
}
