// Reading one large directory with several readers at once.
//
// Readers that each read one range of positions of a hash-ordered
// directory (a slice), each on a descriptor of its own, give together the
// entries of one reader reading the whole directory, in its order, where
// their slices fit (slice_join.h). That is used only where it is shown:
// more than one thread, a directory the disk says is hash-ordered (and,
// unless the parallel paths are forced on, a large one), whose first read
// and every slice look as the hash order promises. Every read goes through
// the disk interface, so that a scripted disk can script a sliced
// directory.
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
// The first read of every directory read this way (begin_sliced_read) is a
// look ahead at the one reader's own first read, which it then reads on
// from when the directory is not read in slices: a small directory costs
// no system call more than the one reader's reading.
#pragma once

#include <sys/types.h>

#include <cstddef>

#include "src/gather/disk.h"
#include "src/gather/examine.h"
#include "src/gather/slice_join.h"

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
// status says it is size bytes large, in slices under plan (its first read
// aside): large enough, hash-ordered, threads allowed. Forcing the parallel
// paths does not change the answer. Any thread.
bool sliced_read_expected(const read_plan &plan, int fd, off_t size);

// Begins reading the directory at path, open as directory and not yet read
// from, when threads are allowed: looks at its first read, and when the
// directory qualifies, starts reading the rest in slices on the thread
// pool, which then stays busy until the last entry is taken. The readers
// keep the entries plan lists and examine them when plan needs their
// statuses; plan stays valid until the last entry is taken. Returns
// whether entries are then to be taken with take_sliced_entry; on false
// the one reader reads the directory from its start (the first read is
// read ahead for it, or failed or found the end, which it meets again).
bool begin_sliced_read(const read_plan &plan, disk_directory *directory, const char *path);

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
