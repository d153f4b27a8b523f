// Reading one large directory with several readers at once.
//
// An ext4 directory with a hash index gives its entries in the order of
// their name hashes, and a position in it is a hash: the position after an
// entry (its d_off) is the next entry's hash, and a reader that seeks to a
// position reads on from the first entry at or after it. Readers that each
// read one range of positions (a slice) on a descriptor of their own, put
// one after the other, thus give the entries of one reader reading the
// whole directory, in its order. That is used only where it is shown: the
// system disk, more than one thread, an indexed ext4 directory (and, unless
// the parallel paths are forced on, a large one), whose first read and
// every slice look as the index promises.
//
// The slices are read on the thread pool while the caller takes their
// entries in order; when the listing needs the entries' status (and does
// not take kinds from the directory) the readers also examine the entries
// they read, as examine_entry does. On any doubt or failure in a slice, the
// entries of the slices before it are kept and the rest is read by the one
// reader from the exact position where they end, so that nothing is lost
// or repeated and any failure is met and reported by the one reader, at
// its place.
//
// The first read of every directory read this way (begin_sliced_read) is
// made here, so that a small directory costs no system call more than the
// one reader's reading.
#pragma once

#include <cstddef>
#include <cstdint>

#include "src/gather/disk.h"
#include "src/gather/file_table.h"

// Positions in a hash-indexed ext4 directory, as a 64-bit reader sees them:
// the major hash (its lowest bit always clear) shifted down by one, then
// the minor hash.
constexpr uint64_t hash_position_end = 0x7fffffffffffffff;  // after the last entry
constexpr uint64_t dot_dot_position = uint64_t{1} << 32;    // ".." has major hash 2, minor 0

// One slice as its reader read it.
struct slice_span {
  uint64_t from;   // the first position of the range
  uint64_t to;     // the position after its last
  uint64_t after;  // with entries read: the last one's d_off, where the next entry lies
  size_t count;    // entries read: those from its first read on, until one lies at or after to
  bool ended;      // a read found the end of the directory
  bool sound;      // every read succeeded and each d_off was at least the one before
};

enum slice_fit {
  slice_taken,   // its entries are the directory's next ones
  slice_passed,  // no entry lies in its range: its reader read on into later ones
  slice_broken,  // it does not fit: the one reader is to read on from where the slices end
};

// Whether the slice span, read after those before it whose entries end
// where *next says (the exact position of the next entry), holds the
// directory's next entries; when taken, *next becomes where its own end.
slice_fit fit_slice(const slice_span &span, uint64_t *next);

// Fits every slice of spans in turn from position start, as the reading
// does: false when one is broken or the last ends before the directory's
// end. Sets taken[k] for each slice whose entries are the directory's.
bool join_slices(const slice_span *spans, size_t count, uint64_t start, bool *taken);

// How the directories begun by begin_sliced_read were read: those read in
// slices to their end, and those whose slices stopped fitting somewhere, the
// rest then being read by the one reader. Counted for the tests that show
// the slices were used.
struct sliced_read_tally {
  size_t whole;
  size_t handed_back;
};

extern sliced_read_tally sliced_reads;

// Whether begin_sliced_read would read the directory open as fd, whose
// status says it is size bytes large, in slices (its first read aside):
// large enough, on an indexed ext4 file system, threads allowed. Forcing
// the parallel paths does not change the answer. Any thread.
bool sliced_read_expected(int fd, off_t size);

// Begins reading the directory at path, open as fd and not yet read from,
// when the system disk is in use and threads are allowed: makes its first
// read, and when the directory qualifies, starts reading the rest in
// slices on the thread pool, which then stays busy until the last entry is
// taken. Returns whether entries are then to be taken with
// take_sliced_entry; on false fd is unread, or its first read failed or
// found the end, which the one reader is left to meet again.
bool begin_sliced_read(int fd, const char *path);

// An entry read by the sliced read (its positions are not kept: 0). When
// the readers examined it, details and outcome tell what they found (valid
// until the next take; the caller takes over details->link), else both are
// null.
struct sliced_entry {
  disk_entry entry;
  const file_details *details;
  const examination *outcome;
};

// Gives the next entry of the directory begun by begin_sliced_read, in the
// one reader's order; its name stays valid until the next call. False once
// every entry read here is given; the pool is then free again. Memory
// short in a reader leaves the rest of the directory, from that reader's
// slice on, to the one reader (see end_sliced_read), and an entry it could
// not examine is given as read, without details.
bool take_sliced_entry(sliced_entry *entry);

enum sliced_rest {
  rest_by_one_reader,  // the one reader reads on from its descriptor
  rest_failed,         // the rest could not be handed to the one reader: a read failure
};

// After take_sliced_entry returned false: how the rest of the directory is
// read. The one reader goes on exactly where the entries given end (after
// a whole sliced read, at the end, where its last read finds nothing more
// or fails as it would have); a failure to hand it over sets *errnum.
// Releases what the reading held.
sliced_rest end_sliced_read(int *errnum);
