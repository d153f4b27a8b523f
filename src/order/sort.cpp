// The fourteen comparisons (seven orders, each forward and reversed), the
// sorting of the file table with qsort, and the faster name sort for
// byte-order locales.
#include "src/order/sort.h"

#include <algorithm>
#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "lib/diagnose.h"
#include "lib/version_compare.h"
#include "src/driver/settings.h"

namespace {

using comparison = int (*)(const file_entry *, const file_entry *);

// Set per sort when the collation locale orders by bytes: then strcmp gives
// the collation order more cheaply.
bool byte_collation = false;

inline int collate(const char *a, const char *b) {
  return byte_collation ? strcmp(a, b) : strcoll(a, b);
}

int by_name(const file_entry *a, const file_entry *b) { return collate(a->name, b->name); }

// Newer (or larger) first; relational tests so the extremes order correctly.
template <typename T>
int larger_first(T x, T y, const file_entry *a, const file_entry *b) {
  if (x > y) return -1;
  if (x < y) return 1;
  return by_name(a, b);
}

// The table keeps only the stamp that time_used chooses.
int by_time(const file_entry *a, const file_entry *b) {
  return larger_first(a->details->status.stamp, b->details->status.stamp, a, b);
}
int by_size(const file_entry *a, const file_entry *b) {
  return larger_first(a->details->status.st_size, b->details->status.st_size, a, b);
}

int by_extension(const file_entry *a, const file_entry *b) {
  const char *ea = strrchr(a->name, '.');
  const char *eb = strrchr(b->name, '.');
  if (!ea && !eb) return by_name(a, b);
  if (!ea) return -1;
  if (!eb) return 1;
  int result = collate(ea, eb);
  return result != 0 ? result : by_name(a, b);
}

int by_version(const file_entry *a, const file_entry *b) {
  return compare_versions(a->name, b->name);
}

// The comparison chosen for this sort, used by the qsort adaptors below.
comparison chosen = nullptr;

int forward(const void *a, const void *b) {
  return chosen(static_cast<const file_entry *>(a), static_cast<const file_entry *>(b));
}
int reversed(const void *a, const void *b) {
  return chosen(static_cast<const file_entry *>(b), static_cast<const file_entry *>(a));
}

comparison choose_comparison() {
  switch (listing_settings.sort_by) {
    case sort_name: return by_name;
    case sort_extension: return by_extension;
    case sort_size: return by_size;
    case sort_version: return by_version;
    case sort_time: return by_time;
    case sort_none: break;
  }
  abort();  // no other key is ever stored
}

// The name sort in byte order. Each entry gets a key: eight bytes of its
// name, taken as a big-endian number (so that comparing keys compares those
// bytes as unsigned characters, as strcmp does; a name shorter than eight
// bytes is padded with zero bytes, which sort before every other byte), and
// the entry's place in the table. Keys are sorted by number, then place.
// Runs of keys with the same number are sorted again by the next eight bytes
// of their names, until the names differ or end; what remains equal is the
// same name, kept in table order. The comparisons touch only the keys, which
// lie side by side, instead of names scattered over the pool.
// Packed: twelve bytes rather than sixteen, a quarter less memory at the
// peak of a large listing, which holds the whole table while it sorts.
struct __attribute__((packed)) name_key {
  uint64_t bytes;
  uint32_t place;
};

// The key number of the text of length bytes (its NUL not counted).
uint64_t eight_bytes(const char *text, size_t length) {
  if (length >= 8) {
    uint64_t value;
    memcpy(&value, text, 8);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    value = __builtin_bswap64(value);
#endif
    return value;
  }
  uint64_t value = 0;
  for (size_t taken = 0; taken < length; ++taken)
    value = (value << 8) | static_cast<unsigned char>(text[taken]);
  return length == 0 ? 0 : value << (8 * (8 - length));
}

// The name has ended within the eight bytes: its last byte is zero.
inline bool name_ended(uint64_t bytes) { return (bytes & 0xff) == 0; }

// A function object rather than a function pointer, so that the sort
// inlines the comparison.
struct key_before {
  bool operator()(const name_key &a, const name_key &b) const {
    return a.bytes != b.bytes ? a.bytes < b.bytes : a.place < b.place;
  }
};

// Sorts keys[begin, end), all of whose names agree before offset.
void sort_keys(name_key *keys, size_t begin, size_t end, size_t offset,
               const file_entry *entries) {
  for (;;) {
    std::sort(keys + begin, keys + end, key_before());
    size_t run = begin;
    size_t longest_begin = begin, longest_end = begin;
    while (run < end) {
      size_t next = run + 1;
      while (next < end && keys[next].bytes == keys[run].bytes) ++next;
      if (next - run > 1 && !name_ended(keys[run].bytes)) {
        const size_t deeper = offset + 8;
        for (size_t i = run; i < next; ++i)
          keys[i].bytes = eight_bytes(entries[keys[i].place].name + deeper,
                                      entries[keys[i].place].name_length - deeper);
        if (next - run == end - begin) {
          longest_begin = run;
          longest_end = next;
        } else {
          sort_keys(keys, run, next, deeper, entries);
        }
      }
      run = next;
    }
    // A run that spans the whole range is sorted again here rather than by a
    // nested call, so that long shared beginnings cost no stack.
    if (longest_end == longest_begin) return;
    offset += 8;
  }
}

bool same_name(const file_entry &a, const file_entry &b) {
  return a.name_length == b.name_length && memcmp(a.name, b.name, a.name_length) == 0;
}

// Moves the entries so that the entry at keys[i].place lands at i, following
// the cycles of the permutation; each place done is set to its own index.
void permute(file_entry *entries, name_key *keys, size_t count) {
  for (size_t start = 0; start < count; ++start) {
    if (keys[start].place == start) continue;
    file_entry held = entries[start];
    size_t to = start;
    for (;;) {
      const size_t from = keys[to].place;
      keys[to].place = static_cast<uint32_t>(to);
      if (from == start) {
        entries[to] = held;
        break;
      }
      entries[to] = entries[from];
      to = from;
    }
  }
}

}  // namespace

bool collation_is_bytes() {
  const char *name = setlocale(LC_COLLATE, nullptr);
  if (!name) return false;
  static constexpr const char *byte_order_locales[] = {"C", "POSIX", "C.UTF-8", "C.utf8"};
  for (const char *known : byte_order_locales)
    if (strcmp(name, known) == 0) return true;
  return false;
}

void sort_entries_by_bytes(file_entry *entries, size_t count, bool reverse) {
  if (count < 2) return;
  auto *keys = static_cast<name_key *>(heap_alloc(count * sizeof(name_key)));
  for (size_t i = 0; i < count; ++i)
    keys[i] = {eight_bytes(entries[i].name, entries[i].name_length), static_cast<uint32_t>(i)};
  sort_keys(keys, 0, count, 0, entries);
  if (reverse) {
    std::reverse(keys, keys + count);
    // Equal names keep their table order under the reversed sort too, as
    // the reversed comparison, which only swaps its arguments, leaves them.
    for (size_t run = 0; run < count;) {
      size_t next = run + 1;
      while (next < count && same_name(entries[keys[run].place], entries[keys[next].place]))
        ++next;
      std::reverse(keys + run, keys + next);
      run = next;
    }
  }
  permute(entries, keys, count);
  free(keys);
}

void sort_file_table() {
  if (listing_settings.sort_by == sort_none) return;
  byte_collation = collation_is_bytes();
  const bool reverse = listing_settings.sort_reverse;
  if (listing_settings.sort_by == sort_name && byte_collation && file_table.count <= UINT32_MAX) {
    sort_entries_by_bytes(file_table.entries, file_table.count, reverse);
    return;
  }
  chosen = choose_comparison();
  qsort(file_table.entries, file_table.count, sizeof(file_entry), reverse ? reversed : forward);
}
