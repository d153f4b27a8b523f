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
// Each slice is read into an entry batch (entry_batch.h) by take_read_entry,
// as the one reader would take its entries: the first read (slice 0, which
// the one reader's directory holds) is taken first, on the calling thread,
// so that its first wanted entry decides whether the directory's types are
// trusted exactly as for one reader, and the readers of the later slices
// take their entries as it decided. Each reader then does its batch's
// examinations, on its own descriptor, while the caller adds the batches
// read before, in order. On any doubt or failure in a slice, the batches
// before it are kept and the rest is read by the one reader from the exact
// position where they end, so that nothing is lost or repeated and any
// failure is met and reported by the one reader, at its place.
//
// The first read of every directory read this way (begin_sliced_read) is a
// look ahead at the one reader's own first read, which it then reads on
// from when the directory is not read in slices: a small directory costs
// no system call more than the one reader's reading.
#pragma once

#include <sys/types.h>

#include <cstddef>

#include "src/gather/disk.h"
#include "src/gather/entry_batch.h"
#include "src/gather/read_plan.h"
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

// Begins reading the directory of reader (open, not yet read from, set up
// by start_batch_reader) when threads are allowed: looks at its first read,
// and when the directory qualifies, takes the first read's entries with
// reader, then starts reading the rest in slices on the thread pool, which
// stays busy until the last batch is taken. When plan takes kinds from the
// directory and the first read holds no wanted entry, the directory is not
// read in slices. plan stays valid until the last batch is taken. Returns
// whether batches are then to be taken with take_sliced_batch; on false
// the one reader reads the directory from its start with reader as it was
// (the first read is read ahead for it, or failed or found the end, which
// it meets again).
bool begin_sliced_read(const read_plan &plan, batch_reader *reader);

// Gives the next slice's batch of the directory begun by begin_sliced_read,
// in the one reader's order, its examinations done: to be added with
// add_batch (its out_of_memory and read_error are never set), and left
// alone after; it is released at the next call. Null once every batch read
// here is given; the pool is then free again. Memory short in a reader
// leaves the rest of the directory, from that reader's slice on, to the one
// reader (see end_sliced_read), and makes the helpers step back.
entry_batch *take_sliced_batch();

enum sliced_rest {
  rest_by_one_reader,  // the one reader reads on from its descriptor
  rest_failed,         // the rest could not be handed to the one reader: a read failure
};

// After take_sliced_batch returned null: how the rest of the directory is
// read. The one reader goes on exactly where the batches given end (after
// a whole sliced read, at the end, where its last read finds nothing more
// or fails as it would have); a failure to hand it over sets *errnum.
// Releases what the reading held.
sliced_rest end_sliced_read(int *errnum);
