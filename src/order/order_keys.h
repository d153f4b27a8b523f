// The keys of the sorts in byte order, and the passes between a table and
// its keys: building every entry's key (in table order, or straight into
// buckets by its first byte that not all keys share, on the thread pool for
// large tables) and, once the keys are in order, moving the entries to the
// places the keys give. Putting the keys in order is key_sort.h's.
//
// A key holds eight bytes of what its entry is sorted by at one level of
// the order, taken as a big-endian number, and the entry's place in the
// table. The levels are a number (a size or a time stamp), the extension of
// the name, and the name itself, each of the last two a text. Eight bytes
// of a text are compared as unsigned characters, as strcmp does; a text
// shorter than eight bytes is padded with zero bytes, which sort before
// every other byte. For the reversed order a text key holds the complement
// of the bytes (flip all ones rather than 0), so that ordering numbers
// upward runs the texts backwards. A number is biased so that its signed
// values order as unsigned ones, and complemented for an order of the
// larger values first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "src/base/file_table.h"

// Packed: twelve bytes rather than sixteen, a quarter less memory at the
// peak of a large listing, which holds the whole table while it sorts.
struct __attribute__((packed)) order_key {
  uint64_t bytes;
  uint32_t place;
};

// Keys built and entries moved per piece of work on the pool.
constexpr size_t key_block_size = 8192;

// What a key holds, from the first key of an order to the last: the orders
// by size and by time begin with the number, the order by extension with
// the extension, and every order goes on with the name.
enum key_level : uint8_t { level_number, level_extension, level_name };

// The number an order by size or by time begins with.
enum number_kind : uint8_t { number_size, number_stamp };

// A text an entry is sorted by, and its length (its NUL not counted).
struct sort_text {
  const char *text;
  size_t length;
};

// The text of entry at a text level: its name, or the extension of its
// name (from its last '.', the '.' included; the empty text at the end of
// the name when it has no '.').
template <key_level level>
inline sort_text text_of(const file_entry &entry) {
  static_assert(level == level_name || level == level_extension);
  if constexpr (level == level_name) {
    return {entry.name, entry.name_length};
  } else {
    const void *dot = memrchr(entry.name, '.', entry.name_length);
    if (!dot) return {entry.name + entry.name_length, 0};
    const char *from = static_cast<const char *>(dot);
    return {from, entry.name_length - static_cast<size_t>(from - entry.name)};
  }
}

// The key number of the text of length bytes, for the order flip gives.
// Inline, as are the ones below: the sort calls them in its innermost loops.
inline uint64_t eight_bytes(const char *text, size_t length, uint64_t flip) {
  uint64_t value;
  if (length >= 8) {
    memcpy(&value, text, 8);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    value = __builtin_bswap64(value);
#endif
  } else {
    value = 0;
    for (size_t taken = 0; taken < length; ++taken)
      value = (value << 8) | static_cast<unsigned char>(text[taken]);
    if (length != 0) value <<= 8 * (8 - length);
  }
  return value ^ flip;
}

// The key number of text from offset on (offset <= its length). From
// offset 8 on, a text with fewer than eight bytes left still has eight
// bytes of its own before its end: they are read at once and the ones
// before offset shifted out, rather than a byte at a time in a loop of
// unforeseeable length.
inline uint64_t text_key(sort_text text, size_t offset, uint64_t flip) {
  const size_t left = text.length - offset;
  if (offset < 8 || left >= 8) return eight_bytes(text.text + offset, left, flip);
  if (left == 0) return flip;
  uint64_t value;
  memcpy(&value, text.text + offset + left - 8, 8);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  value = __builtin_bswap64(value);
#endif
  return (value << (8 * (8 - left))) ^ flip;
}

// The key number of the entry's text at a text level (its name unless said
// otherwise) from offset on.
template <key_level level = level_name>
inline uint64_t key_at(const file_entry &entry, size_t offset, uint64_t flip) {
  return text_key(text_of<level>(entry), offset, flip);
}

// The text has ended within the eight bytes of the number: its last byte is
// a padding one.
inline bool name_ended(uint64_t bytes, uint64_t flip) { return ((bytes ^ flip) & 0xff) == 0; }

// The digit-th byte of a key number, from the most significant (0) on.
inline unsigned digit_of(uint64_t bytes, unsigned digit) {
  return static_cast<unsigned>(bytes >> (56 - 8 * digit)) & 0xff;
}

// The key number of a signed value: smaller values first with flip 0,
// larger ones first with flip all ones.
inline uint64_t number_key(int64_t value, uint64_t flip) {
  return (static_cast<uint64_t>(value) ^ (uint64_t{1} << 63)) ^ flip;
}

// The size or time stamp of the entry's status (the stamp time_used chose
// as the table was filled).
inline int64_t number_of(const file_entry &entry, number_kind kind) {
  const file_details *details = entry.details;
  return kind == number_size ? static_cast<int64_t>(size_of(details)) : details->status.stamp;
}

// Builds on this thread the key of each of entries[0, count) from the first
// byte of its text at level (name or extension) on, for the order flip
// gives: key i for entry i.
void build_keys(const file_entry *entries, size_t count, uint64_t flip, order_key *keys,
                key_level level = level_name);

// Builds on this thread the keys of entries[0, count) straight into the
// buckets of their first bytes, sized by first_byte_tally, which the table
// kept as it took the names: one pass over the names instead of two. Each
// bucket holds its keys in table order; bucket_begin[b] receives where
// bucket b begins, bucket_begin[256] the count. False, with the keys
// unfinished, when the tally does not match the entries (a bucket would
// overflow, or the sizes do not add up to the count).
bool build_keys_from_tally(const file_entry *entries, size_t count, uint64_t flip, order_key *keys,
                           uint32_t bucket_begin[257]);

// Builds the keys of entries[0, count) from their texts at level (name or
// extension) into the buckets of their first bytes as
// build_keys_from_tally does, counting the buckets first: on the pool when
// parallel (each block of entries counts its own, then places its keys, so
// that no pass over all keys is left to this thread). Returns the length of
// the longest name. Allocates 1 KiB per block of entries for the while.
uint32_t build_keys_by_first_byte(const file_entry *entries, size_t count, uint64_t flip,
                                  bool parallel, order_key *keys, uint32_t bucket_begin[257],
                                  key_level level = level_name);

// What the numbers of a table have in common: the AND and the OR of their
// keys, and the length of the longest name.
struct number_span {
  uint64_t all, any;
  uint32_t longest;
};

// The number_span of the keys of kind (for the order flip gives) of
// entries[0, count), found on the pool when parallel.
number_span span_of_numbers(const file_entry *entries, size_t count, number_kind kind,
                            uint64_t flip, bool parallel);

// Builds on this thread the number key of each of entries[0, count): key i
// for entry i.
void build_number_keys(const file_entry *entries, size_t count, number_kind kind, uint64_t flip,
                       order_key *keys);

// Builds the number keys of entries[0, count) into the buckets of their
// digit-th bytes, each bucket in table order, on the pool when parallel;
// bucket_begin as build_keys_from_tally leaves it. Allocates 1 KiB per
// block of entries for the while.
void build_number_keys_by_digit(const file_entry *entries, size_t count, number_kind kind,
                                uint64_t flip, unsigned digit, bool parallel, order_key *keys,
                                uint32_t bucket_begin[257]);

// Moves entries[0, count) so that entry i becomes the one keys[i] names,
// on the pool when parallel. The keys' numbers are overwritten; their
// places must name every entry once.
void move_entries(file_entry *entries, size_t count, order_key *keys, bool parallel);

// The name keys of a table counted by their first bytes, block by block,
// so that they can be built a range of buckets at a time.
struct bucket_tally {
  uint32_t *block_counts = nullptr;  // 256 counts for each block of entries
  size_t blocks = 0;
  uint32_t size[256] = {};  // the keys of each bucket
  uint32_t longest = 0;     // the length of the longest name
};

// Counts the name keys (for the order flip gives) of entries[0, count) by
// their first bytes into tally, on the pool when parallel (a block of
// key_block_size entries at a time; one block when not). Allocates 1 KiB
// per block, until release_bucket_tally.
void count_name_keys(const file_entry *entries, size_t count, uint64_t flip, bool parallel,
                     bucket_tally *tally);

// Builds into keys the name keys of the entries in the buckets [first,
// end) of tally (which count_name_keys made with the same entries, flip
// and parallel), each bucket in table order, on the pool when parallel;
// bucket_begin[b] receives where bucket b begins in keys (the buckets
// outside the range are empty), bucket_begin[256] the number of keys built.
// Allocates 1 KiB per block for the while.
void build_name_keys_of_buckets(const file_entry *entries, size_t count, uint64_t flip,
                                bool parallel, const bucket_tally &tally, unsigned first,
                                unsigned end, order_key *keys, uint32_t bucket_begin[257]);

// Frees what count_name_keys allocated.
void release_bucket_tally(bucket_tally *tally);

// Moves entries[0, count) so that entry i becomes the one that was at
// places[i], on the pool when parallel, two bytes of every entry at a time
// through scratch (count elements). The places must name every entry once.
void move_entries_to_places(file_entry *entries, size_t count, const uint32_t *places,
                            uint16_t *scratch, bool parallel);
