// The keys of the name sort in byte order, and the two passes between a
// table and its keys: building every entry's key (in table order, or
// straight into buckets by the first byte of its name, on the thread pool
// for large tables) and, once the keys are in order, moving the entries to
// the places the keys give. Putting the keys in order is name_sort.cpp's.
//
// A key holds eight bytes of its entry's name, taken as a big-endian number
// (so that comparing numbers compares those bytes as unsigned characters, as
// strcmp does; a name shorter than eight bytes is padded with zero bytes,
// which sort before every other byte), and the entry's place in the table.
// For the reversed order the number holds the complement of the bytes
// (flip all ones rather than 0), so that ordering numbers upward runs the
// names backwards.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "src/base/file_table.h"

// Packed: twelve bytes rather than sixteen, a quarter less memory at the
// peak of a large listing, which holds the whole table while it sorts.
struct __attribute__((packed)) name_key {
  uint64_t bytes;
  uint32_t place;
};

// Keys built and entries moved per piece of work on the pool.
constexpr size_t key_block_size = 8192;

// The key number of the text of length bytes (its NUL not counted), for
// the order flip gives. Inline, as are the three below: the sort calls them
// in its innermost loops.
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

// The key number of the entry's name from offset on (offset <= its length).
// From offset 8 on, a name with fewer than eight bytes left still has eight
// bytes of its own before its end: they are read at once and the ones
// before offset shifted out, rather than a byte at a time in a loop of
// unforeseeable length.
inline uint64_t key_at(const file_entry &entry, size_t offset, uint64_t flip) {
  const size_t left = entry.name_length - offset;
  if (offset < 8 || left >= 8) return eight_bytes(entry.name + offset, left, flip);
  if (left == 0) return flip;
  uint64_t value;
  memcpy(&value, entry.name + offset + left - 8, 8);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  value = __builtin_bswap64(value);
#endif
  return (value << (8 * (8 - left))) ^ flip;
}

// The name has ended within the eight bytes of the number: its last byte is
// a padding one.
inline bool name_ended(uint64_t bytes, uint64_t flip) { return ((bytes ^ flip) & 0xff) == 0; }

// The digit-th byte of a key number, from the most significant (0) on.
inline unsigned digit_of(uint64_t bytes, unsigned digit) {
  return static_cast<unsigned>(bytes >> (56 - 8 * digit)) & 0xff;
}

// Builds on this thread the key of each of entries[0, count) from its first
// byte on, for the order flip gives: key i for entry i.
void build_keys(const file_entry *entries, size_t count, uint64_t flip, name_key *keys);

// Builds on this thread the keys of entries[0, count) straight into the
// buckets of their first bytes, sized by first_byte_tally, which the table
// kept as it took the names: one pass over the names instead of two. Each
// bucket holds its keys in table order; bucket_begin[b] receives where
// bucket b begins, bucket_begin[256] the count. False, with the keys
// unfinished, when the tally does not match the entries (a bucket would
// overflow, or the sizes do not add up to the count).
bool build_keys_from_tally(const file_entry *entries, size_t count, uint64_t flip, name_key *keys,
                           uint32_t bucket_begin[257]);

// Builds the keys of entries[0, count) into the buckets of their first
// bytes as build_keys_from_tally does, counting the buckets first: on the
// pool when parallel (each block of entries counts its own, then places its
// keys, so that no pass over all keys is left to this thread). Returns the
// length of the longest name. Allocates 1 KiB per block of entries for the
// while.
uint32_t build_keys_by_first_byte(const file_entry *entries, size_t count, uint64_t flip,
                                  bool parallel, name_key *keys, uint32_t bucket_begin[257]);

// Moves entries[0, count) so that entry i becomes the one keys[i] names,
// on the pool when parallel. The keys' numbers are overwritten; their
// places must name every entry once.
void move_entries(file_entry *entries, size_t count, name_key *keys, bool parallel);
