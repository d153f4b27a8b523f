// The pool of details records and the owner pairs: keeping what a status
// record tells in as few bytes as the file and the listing allow.
#include "src/base/file_details.h"

#include <cstdlib>
#include <cstring>

#include "lib/diagnose.h"

namespace {

constexpr uint32_t units_of(size_t bytes) { return static_cast<uint32_t>((bytes + 7) / 8); }

// The first block of the details pool is always there, so that the empty
// record (number 0) can be read before anything is added; the units of the
// empty record are never handed out.
alignas(16) char first_details_block[size_t{8} * details_block_units];
char *first_details_blocks[1] = {first_details_block};
constexpr uint32_t empty_record_units = units_of(sizeof(file_details));

}  // namespace

details_pool_record details_pool = {first_details_blocks, 1, 1, 0, empty_record_units};
file_owners_record file_owners = {};

namespace {

// Room for a new record of units units in the details pool, for the caller
// to fill whole: the next block when the current one is full. Memory exhausted when the number
// could not tell the record.
details_ref new_details_record(uint32_t units) {
  details_pool_record &pool = details_pool;
  if (pool.used + units > details_block_units) {
    ++pool.current;
    pool.used = 0;
    if (pool.current >> (32 - details_block_shift)) out_of_memory();
    if (pool.current == pool.count) {
      if (pool.count == pool.capacity) {
        const size_t capacity = pool.capacity * 2;
        auto *blocks = static_cast<char **>(heap_alloc(capacity * sizeof(char *)));
        memcpy(blocks, pool.blocks, pool.count * sizeof(char *));
        if (pool.blocks != first_details_blocks) free(pool.blocks);
        pool.blocks = blocks;
        pool.capacity = capacity;
      }
      pool.blocks[pool.count++] =
          static_cast<char *>(heap_alloc(size_t{8} * details_block_units));
    }
  }
  const auto number = static_cast<uint32_t>(pool.current << details_block_shift | pool.used);
  pool.used += units;
  return {number};
}

// The place of the owner uid and group gid in file_owners, added there when
// there is room; wide_owner when there is none.
unsigned owner_place(uid_t uid, gid_t gid) {
  file_owners_record &owners = file_owners;
  if (owners.last < owners.count && owners.uid[owners.last] == uid &&
      owners.gid[owners.last] == gid)
    return owners.last;
  // Open addressing: the table never holds more than half its slots.
  static_assert(owner_slot_count >= 2 * wide_owner);
  const uint32_t hash = (uid * 0x9e3779b1u) ^ (gid * 0x85ebca77u);
  unsigned slot = (hash ^ (hash >> 15)) & (owner_slot_count - 1);
  for (; owners.slots[slot] != 0; slot = (slot + 1) & (owner_slot_count - 1)) {
    const unsigned k = owners.slots[slot] - 1u;
    if (owners.uid[k] == uid && owners.gid[k] == gid) {
      owners.last = k;
      return k;
    }
  }
  if (owners.count == wide_owner) return wide_owner;
  const unsigned k = owners.count++;
  owners.uid[k] = uid;
  owners.gid[k] = gid;
  owners.slot_of[k] = static_cast<uint16_t>(slot);
  owners.slots[slot] = static_cast<uint16_t>(k + 1);
  owners.last = k;
  return k;
}

// Whether a file of status, whose file_more is more, needs its file_more
// kept: keep_more, needs_more_status, a link text, or a size, link count or
// owner status does not hold.
bool more_needed(const file_status &status, const file_more &more, bool keep_more) {
  return keep_more || more.link || needs_more_status(status.st_mode) ||
         status.small_size == wide_size || status.small_nlink == wide_nlink ||
         status.owner == wide_owner;
}

}  // namespace

void empty_file_details() {
  details_pool.current = 0;
  details_pool.used = empty_record_units;
  file_owners_record &owners = file_owners;
  for (unsigned k = 0; k < owners.count; ++k) owners.slots[owners.slot_of[k]] = 0;
  owners.count = 0;
}

details_ref keep_details(const file_status &status, const file_more &more, bool keep_more,
                         bool keep_index) {
  file_status kept = status;
  kept.owner = owner_place(more.st_uid, more.st_gid);
  if (!more_needed(kept, more, keep_more)) {
    if (!keep_index) {
      const details_ref ref = new_details_record(units_of(sizeof(file_details)));
      writable_details(ref)->status = kept;
      return ref;
    }
    const details_ref ref = new_details_record(units_of(sizeof(file_details_with_index)));
    auto *record = reinterpret_cast<file_details_with_index *>(writable_details(ref));
    record->details.status = kept;
    record->details.status.has_index = 1;
    record->index = {more.st_ino, more.st_blocks};
    return ref;
  }
  const details_ref ref = new_details_record(units_of(sizeof(file_details_with_more)));
  file_details *details = writable_details(ref);
  details->status = kept;
  details->status.has_more = 1;
  *writable_more(details) = more;
  return ref;
}

uint64_t counted_blocks(mode_t mode, blkcnt_t blocks) {
  const bool counted = S_ISREG(mode) || S_ISDIR(mode);
  return counted ? static_cast<uint64_t>(blocks) : 0;
}

bool needs_more_status(mode_t mode) {
  return S_ISDIR(mode) || S_ISCHR(mode) || S_ISBLK(mode);
}

details_ref new_file_details(const struct stat &from, file_link *link, bool keep_more,
                             time_kind stamp, bool keep_index) {
  file_status status;
  file_more more = {};
  keep_status(from, stamp, &status, &more);
  more.link = link;
  return keep_details(status, more, keep_more, keep_index);
}

file_link *new_file_link(const char *text, mode_t mode, bool ok) {
  const size_t length = strlen(text);
  auto *link = static_cast<file_link *>(heap_alloc(sizeof(file_link) + length + 1));
  *link = {reinterpret_cast<char *>(link + 1), mode, ok};
  memcpy(link->name, text, length + 1);
  return link;
}
