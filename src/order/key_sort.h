// Putting the keys of order_keys.h in order, for the sorts in byte order:
// ranges of keys sorted on this thread, or a whole table's keys split into
// independent parts sorted on the thread pool.
//
// The keys are put in order of their numbers by a radix sort, a byte at a
// time from the first; runs of keys with the same number are then sorted
// again by the next eight bytes of their texts, until the texts differ or
// end. Keys whose texts are the same go on to the next level of the order
// (from the extension to the name); what remains equal at the last level is
// the same name, put in table order. Keys of the same number at the number
// level go on to the name. The result is one fixed order whatever the
// algorithm and however the work is split: number or extension, then name,
// then place. The comparisons touch only the keys, which lie side by side,
// instead of names scattered over the pool. Reversed, text keys hold the
// complement of the bytes: the radix sort then runs the texts backwards,
// while equal names still end in table order.
//
// It moves keys only; it prints nothing and reads no file.
#pragma once

#include <cstddef>
#include <cstdint>

#include "src/order/order_keys.h"

// The sort in progress, read by the parts of it that run on the thread
// pool; each part writes only its own keys.
struct key_sort_record {
  const file_entry *entries = nullptr;
  order_key *keys = nullptr;
  size_t count = 0;
  uint64_t flip = 0;  // of the text keys: 0, or all ones for the reversed order
};

extern key_sort_record key_sort;

// Names in directories are at most this long, so that sorting them nests a
// bounded number of times on the pool's small stacks; a table with longer
// names (operands) is sorted on this thread.
constexpr uint32_t longest_parallel_name = 255;

// Puts keys[begin, end) of a text level, which agree on their first digit
// bytes, in order of their numbers (keys with equal numbers in any order).
void order_numbers(order_key *keys, size_t begin, size_t end, unsigned digit);

// Settles the runs of equal numbers among keys[begin, end) of the name
// level, which are in order of their numbers and whose names agree before
// offset: a run whose names ended is put in table order, any other is
// re-keyed by the next eight bytes and sorted. A run that spans the whole
// range is re-keyed but left to the caller (true), so that long shared
// beginnings cost no stack.
bool settle_runs(order_key *keys, size_t begin, size_t end, size_t offset);

// Sorts keys[begin, end) of a text level (name or extension), all of whose
// texts agree before offset and whose numbers hold their bytes from offset
// on and agree on their first digit bytes: by text, then by the levels
// that follow.
void sort_keys(order_key *keys, size_t begin, size_t end, size_t offset, unsigned digit,
               key_level level = level_name);

// Puts keys[begin, end) of the number level, which agree on their first
// digit bytes, in order of their numbers (keys with equal numbers in any
// order).
void order_by_number(order_key *keys, size_t begin, size_t end, unsigned digit);

// Sorts keys[begin, end) of the number level, whose numbers agree on their
// first digit bytes: by number, then by name, then by place.
void sort_by_number(order_key *keys, size_t begin, size_t end, unsigned digit);

// Sorts all key_sort.count keys of the level given, built into the buckets
// of their digit-th bytes (bucket_begin, as build_keys_by_first_byte
// leaves it; the bytes before digit the same in every key), on the thread
// pool: buckets larger than a share of the count are split again by their
// next byte that not all their keys share, and a large part whose keys all
// have one number is re-keyed on the pool and split again: by the names
// when they go on to the names, else by the next eight bytes of their
// texts when these go on. The parts are sorted largest first.
void sort_in_parallel(const uint32_t bucket_begin[257], key_level level, unsigned digit);
