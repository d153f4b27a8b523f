// Marking groups of keys and re-keying them in table order; see
// key_groups.h.
#include "src/order/key_groups.h"

#include <cstdlib>

#include "lib/diagnose.h"
#include "src/order/key_sort.h"

namespace {

// Bit i of starts is set where key i begins a group; index_of_place holds,
// for the while of a re-keying, the sorted index of each table place, its
// top bit set when the key is to be re-keyed.
struct key_groups_record {
  uint64_t *starts = nullptr;
  uint32_t *index_of_place = nullptr;
};

key_groups_record key_groups;

constexpr uint32_t goes_deeper = uint32_t{1} << 31;

inline bool starts_group(size_t i) {
  return i == key_sort.count || (key_groups.starts[i / 64] >> (i % 64) & 1) != 0;
}

// In one pass over the keys: marks where the groups begin, and notes for
// the place of each key its sorted index, and whether it is to be
// re-keyed. Each word of marks is read before it is written, so the marks
// of the call before are taken into the new ones.
void mark_and_index_groups(bool finer, bool name_level) {
  const order_key *keys = key_sort.keys;
  const size_t count = key_sort.count;
  bool starts = true;  // key i starts a group
  for (size_t word = 0; word * 64 < count; ++word) {
    uint64_t bits = 0;
    const size_t last = word * 64 + 64 < count ? word * 64 + 64 : count;
    for (size_t i = word * 64; i < last; ++i) {
      const bool next_starts = i + 1 == count || keys[i + 1].bytes != keys[i].bytes ||
                               (finer && starts_group(i + 1));
      if (starts) bits |= uint64_t{1} << (i % 64);
      const bool deeper =
          !(starts && next_starts) && !(name_level && name_ended(keys[i].bytes, key_sort.flip));
      key_groups.index_of_place[keys[i].place] =
          static_cast<uint32_t>(i) | (deeper ? goes_deeper : 0);
      starts = next_starts;
    }
    key_groups.starts[word] = bits;
  }
}

// Re-keys by their names from offset on the keys noted by
// mark_and_index_groups, in table order.
void rekey_in_table_order(size_t offset) {
  const file_entry *entries = key_sort.entries;
  for (size_t place = 0; place < key_sort.count; ++place) {
    const uint32_t index = key_groups.index_of_place[place];
    if (index & goes_deeper)
      key_sort.keys[index & ~goes_deeper].bytes = key_at(entries[place], offset, key_sort.flip);
  }
}

}  // namespace

void rekey_key_groups(size_t offset, bool name_level) {
  const size_t count = key_sort.count;
  const bool finer = key_groups.starts != nullptr;
  if (!finer)
    key_groups.starts = static_cast<uint64_t *>(heap_alloc((count + 63) / 64 * sizeof(uint64_t)));
  key_groups.index_of_place = static_cast<uint32_t *>(heap_alloc(count * sizeof(uint32_t)));
  mark_and_index_groups(finer, name_level);
  rekey_in_table_order(offset);
  free(key_groups.index_of_place);
  key_groups.index_of_place = nullptr;
}

bool key_groups_marked() { return key_groups.starts != nullptr; }

size_t key_group_end(size_t begin) {
  size_t end = begin + 1;
  while (!starts_group(end)) ++end;
  return end;
}

void release_key_groups() {
  free(key_groups.starts);
  key_groups.starts = nullptr;
}
