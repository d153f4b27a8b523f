// What the listing keeps about each file beyond its name and kind: the
// 16-byte status records in one pool, the owner and group pairs they share,
// and the rarer fields (file_more, file_index, link records) kept only for
// the files and listings that need them. The file table's entries refer to
// these records by number (details_ref). Main thread only, except where a
// function says otherwise; no disk calls.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <ctime>

#include "src/base/settings.h"  // time_kind

// The part of a file's status every listing that reads it uses, in 16
// bytes, so that the statuses of a million files stay small. Only one time
// stamp is kept, the one the settings choose for both the long line and the
// sort by time. The size and the link count are kept here when they fit,
// which they do for nearly every file; a larger one (or a negative size) is
// kept whole in the file's file_more, and the field here holds the escape
// value wide_size or wide_nlink. The owner and group are a place in the
// listing's file_owners, which holds the pairs a directory's files have
// (a few, mostly), or wide_owner: then they are in the file_more. Read
// them with size_of, nlink_of, uid_of and gid_of.
struct file_status {
  time_t stamp;              // the time stamp the listing shows and sorts by, in whole seconds
  uint64_t small_size : 35;  // size in bytes (below 32 GiB), or wide_size
  uint64_t small_nlink : 3;  // link count, or wide_nlink
  uint64_t owner : 8;        // place of the owner and group in file_owners, or wide_owner
  uint64_t has_more : 1;     // the record is followed by the file's file_more (more_of)
  uint64_t has_index : 1;    // else by its file_index (index number and blocks alone)
  uint64_t st_mode : 16;     // file type and permission bits
};

constexpr uint64_t wide_size = (uint64_t{1} << 35) - 1;
constexpr uint64_t wide_nlink = (1u << 3) - 1;
constexpr unsigned wide_owner = (1u << 8) - 1;

// The owner and group pairs of the files of the listing, in the order first
// met, and a hash table of their places; reset with the table. Main thread
// only.
constexpr unsigned owner_slot_count = 512;

struct file_owners_record {
  uid_t uid[wide_owner];
  gid_t gid[wide_owner];
  uint16_t slot_of[wide_owner];          // where each pair lies in slots
  uint16_t slots[owner_slot_count];      // 1 + a pair's place, or 0: free
  unsigned count;
  unsigned last;  // the place found last, tried first
};

extern file_owners_record file_owners;

// What is known about a symbolic link beyond its own status. The text lies
// just after the record, and one free releases both.
struct file_link {
  char *name;   // the link's target text
  mode_t mode;  // mode of the link's target, 0 when unknown
  bool ok;      // the link's target exists
};

// A new link record on the heap holding a copy of text, freed with free().
file_link *new_file_link(const char *text, mode_t mode, bool ok);

// The part of a file's status and what else only some files or some
// listings need (see needs_more_status), kept apart so that the others
// carry no room for it.
struct file_more {
  ino_t st_ino;          // index number
  // A character or block device: the device it stands for (the platform's
  // st_rdev). Any other file: the device of the file system holding it (its
  // st_dev), which the recursion's identity check reads for directories.
  dev_t device;
  blkcnt_t st_blocks;    // allocated 512-byte blocks
  off_t st_size;         // the whole size, link count, owner and group, for those that
  nlink_t st_nlink;      // file_status does not hold
  uid_t st_uid;
  gid_t st_gid;
  file_link *link;       // owned, or null: no link text was read
};

// Whether the table keeps a file_more for a file of the given mode: for
// directories (their identity) and device files (their device numbers).
// Links with a text read, operands, and files whose size, link count or
// owner file_status does not hold, have one too. Any other file has a
// file_index when the index numbers or the block counts are shown.
bool needs_more_status(mode_t mode);

// What a file that needs no file_more keeps when index numbers or block
// counts are shown.
struct file_index {
  ino_t st_ino;
  blkcnt_t st_blocks;
};

// The 512-byte blocks a listing counts for a file of the given mode and
// allocated blocks, in its total line and its block column: the blocks of a
// regular file or a directory, 0 for every other type (links, devices,
// pipes, sockets).
uint64_t counted_blocks(mode_t mode, blkcnt_t blocks);

// What is known about a file beyond its name and kind, kept apart from the
// entries so that a listing of names carries no room for status fields. In
// the table's pool, a record with has_more set is followed by its file_more.
struct file_details {
  file_status status;  // meaningful only when the status was read
};

// A details record and its file_more or file_index, as the pool keeps them.
struct file_details_with_more {
  file_details details;
  file_more more;
};
struct file_details_with_index {
  file_details details;
  file_index index;
};

// The file's file_index, or null when it has none.
inline const file_index *index_of(const file_details *details) {
  if (!details->status.has_index) return nullptr;
  return &reinterpret_cast<const file_details_with_index *>(details)->index;
}

// The file's file_more, or null when it was not kept.
inline const file_more *more_of(const file_details *details) {
  if (!details->status.has_more) return nullptr;
  return &reinterpret_cast<const file_details_with_more *>(details)->more;
}

// The size in bytes and the link count of the file.
inline off_t size_of(const file_details *details) {
  const file_status &status = details->status;
  return status.small_size != wide_size ? static_cast<off_t>(status.small_size)
                                        : more_of(details)->st_size;
}
inline nlink_t nlink_of(const file_details *details) {
  const file_status &status = details->status;
  return status.small_nlink != wide_nlink ? static_cast<nlink_t>(status.small_nlink)
                                          : more_of(details)->st_nlink;
}

// The owner and group numbers of the file.
inline uid_t uid_of(const file_details *details) {
  const unsigned owner = details->status.owner;
  return owner != wide_owner ? file_owners.uid[owner] : more_of(details)->st_uid;
}
inline gid_t gid_of(const file_details *details) {
  const unsigned owner = details->status.owner;
  return owner != wide_owner ? file_owners.gid[owner] : more_of(details)->st_gid;
}

// The index number of the file, 0 when neither its file_more nor its
// file_index was kept; the device field (see file_more), 0 when its
// file_more was not kept.
inline ino_t inode_of(const file_details *details) {
  if (const file_more *more = more_of(details)) return more->st_ino;
  const file_index *index = index_of(details);
  return index ? index->st_ino : 0;
}
inline dev_t device_of(const file_details *details) {
  const file_more *more = more_of(details);
  return more ? more->device : 0;
}

// The blocks counted for the file (see counted_blocks); 0 when neither its
// file_more nor its file_index was kept.
inline uint64_t counted_blocks_of(const file_details *details) {
  const file_more *more = more_of(details);
  const file_index *index = index_of(details);
  if (!more && !index) return 0;
  return counted_blocks(details->status.st_mode, more ? more->st_blocks : index->st_blocks);
}

// The link record of the file, or null when no link text was read.
inline const file_link *link_of(const file_details *details) {
  const file_more *more = more_of(details);
  return more ? more->link : nullptr;
}
// The link's target text, or null when none was read.
inline const char *link_name_of(const file_details *details) {
  const file_link *link = link_of(details);
  return link ? link->name : nullptr;
}
// The mode of the link's target, 0 when unknown.
inline mode_t link_mode_of(const file_details *details) {
  const file_link *link = link_of(details);
  return link ? link->mode : 0;
}
// Whether the link's target exists.
inline bool link_ok_of(const file_details *details) {
  const file_link *link = link_of(details);
  return link && link->ok;
}

// The table's pool of details records: blocks of details_block_units
// eight-byte units, kept from one listing to the next and refilled from the
// first. A record is found by its number, the place of its first unit:
// block << details_block_shift | unit. Number 0 is the shared empty record
// (all zero, never written) of the entries whose status was not read.
constexpr unsigned details_block_shift = 13;
constexpr uint32_t details_block_units = uint32_t{1} << details_block_shift;

struct details_pool_record {
  char **blocks;     // the blocks, the first one always there
  size_t count;      // blocks allocated
  size_t capacity;   // room in blocks
  size_t current;    // the block being filled
  uint32_t used;     // its units taken
};

extern details_pool_record details_pool;

// The details record numbered number.
inline const file_details *details_at(uint32_t number) {
  return reinterpret_cast<const file_details *>(
      details_pool.blocks[number >> details_block_shift] +
      size_t{8} * (number & (details_block_units - 1)));
}

// An entry's details record, by its number in the table's pool: four bytes
// where a pointer takes eight. It reads as a pointer to the record
// (entry.details->status, inode_of(entry.details)); a zeroed one is the
// shared empty record.
struct details_ref {
  uint32_t number;
  const file_details *operator->() const { return details_at(number); }
  operator const file_details *() const { return details_at(number); }
};

static_assert(sizeof(file_details) == 16 && sizeof(file_details_with_more) % 8 == 0 &&
              alignof(file_details_with_more) <= 8 &&
              sizeof(file_details_with_index) % 8 == 0 && alignof(file_details_with_index) <= 8);

// The record numbered by ref, to be filled by whoever just made it.
inline file_details *writable_details(details_ref ref) {
  return const_cast<file_details *>(details_at(ref.number));
}

// The file_more that follows details in the pool, to be filled.
inline file_more *writable_more(file_details *details) {
  return &reinterpret_cast<file_details_with_more *>(details)->more;
}

// Copies the fields of the platform's status record that file_status and
// file_more keep (the size and link count in both, or escaped in *to; the
// owner and group in *more, to->owner being wide_owner until keep_details
// keeps the record); the time stamp is the one stamp chooses. Leaves
// more->link alone and to->has_more clear. Any thread.
inline void keep_status(const struct stat &from, time_kind stamp, file_status *to,
                        file_more *more) {
  more->st_ino = from.st_ino;
  const bool device_file = S_ISCHR(from.st_mode) || S_ISBLK(from.st_mode);
  more->device = device_file ? from.st_rdev : from.st_dev;
  more->st_blocks = from.st_blocks;
  more->st_size = from.st_size;
  more->st_nlink = from.st_nlink;
  *to = {};
  const bool size_fits = from.st_size >= 0 && static_cast<uint64_t>(from.st_size) < wide_size;
  to->small_size = size_fits ? static_cast<uint64_t>(from.st_size) : wide_size;
  to->small_nlink = from.st_nlink < wide_nlink ? from.st_nlink : wide_nlink;
  to->owner = wide_owner;
  more->st_uid = from.st_uid;
  more->st_gid = from.st_gid;
  switch (stamp) {
    case time_changed: to->stamp = from.st_ctim.tv_sec; break;
    case time_accessed: to->stamp = from.st_atim.tv_sec; break;
    case time_modified: to->stamp = from.st_mtim.tv_sec; break;
  }
  // The type and permission bits take sixteen bits on every system this
  // program is built for.
  static_assert((S_IFMT | 07777) <= 0xffff);
  to->st_mode = from.st_mode & 0xffff;
}

// A new record in the pool holding status, its owner given a place in
// file_owners, and more when keep_more is set, when needs_more_status asks
// for it, when it holds a link record (the pool's record takes it over) or
// when the size, link count or owner do not fit in status; else its index
// number and blocks when keep_index is set. Valid until empty_file_details.
details_ref keep_details(const file_status &status, const file_more &more, bool keep_more,
                         bool keep_index);

// A new details record in the table's pool for a file whose status is from
// (what keep_status keeps of it, with the stamp stamp chooses), with its
// file_more when keep_more is set, when needs_more_status asks for one, when
// link is given (the record takes it over) or when the size or link count
// are too wide; else with its index number and blocks when keep_index is
// set. Valid until the next reset_file_table.
details_ref new_file_details(const struct stat &from, file_link *link, bool keep_more,
                             time_kind stamp, bool keep_index);

// Forgets every details record and owner pair at once, keeping the pool's
// blocks for the next listing.
void empty_file_details();
