// Entry batches: the entries of one directory as they were read, and what
// examining them found, held as plain data between the thread that reads
// them and the printing thread that adds them to the file table.
//
// Every way of reading a directory fills batches with the same calls and
// the same rules: which names are wanted (entry_wanted), when the kinds the
// directory records are trusted (its opening proved that it can be
// searched, or else the first wanted entry's status decides),
// and which entries are examined (needs_examination). read_batch and
// examine_batch run on any thread and allocate with plain malloc only; a
// batch short of memory says so instead of ending the run. add_batch, on the
// printing thread, is the one place that turns a batch into table entries
// and reports what reading and examining it met, in the order one reader
// meets it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lib/plain_array.h"
#include "src/base/file_details.h"
#include "src/base/file_table.h"
#include "src/gather/disk.h"
#include "src/gather/examine.h"
#include "src/gather/read_plan.h"

// One wanted entry of a batch: where its name lies in the batch's names,
// the kind its directory gave it (kind_unknown: none, or not trusted), and
// its examination (its place in details and outcomes plus one; 0 when it
// needs none).
struct batch_entry {
  size_t name_offset;
  uint32_t examined;
  file_kind given_kind;
};

struct entry_batch {
  plain_array<char> names;  // each terminated
  plain_array<batch_entry> entries;
  plain_array<file_details> details;  // one per examination
  plain_array<examination> outcomes;
  plain_array<size_t> examined_names;  // per examination: where its entry's name lies
  size_t examined = 0;  // examinations done; those after are left to examine_batch
  int read_error = 0;   // reading failed after the entries here: why
  int close_error = 0;  // closing the directory failed: why (reported after the read error)
  // Memory ran out: the batch ends where it did (an entry that could not be
  // examined counts too); its entries are still added, then the run ends.
  bool out_of_memory = false;
  bool ended = false;  // the directory has no more entries (or reading failed)
  // Packed (pack_batch): the arrays lie in this one allocation, exactly
  // their size, and grow no more.
  void *block = nullptr;
};

// What reading a directory into batches has learnt so far: set up with
// start_batch_reader before the first read_batch, kept from one batch of the
// same directory to the next.
struct batch_reader {
  disk_directory *directory;  // open, read from by read_batch
  const char *path;           // not copied: for examining entries by path
  size_t path_length;
  bool first_examined;  // the first wanted entry has been met
  bool types_trusted;   // and its status could be read: the directory's types are used
};

void start_batch_reader(batch_reader *reader, disk_directory *directory, const char *path);

// Appends the entry item, just read by reader's directory, to batch when
// plan wants it, deciding its given kind and whether it is examined as one
// reader of the whole directory would. The first wanted entry of a plan that
// takes kinds from the directory is examined at once (its status tells
// whether the directory's types can be trusted), unless the directory's
// opening proved it searchable; others that need it are
// left to examine_batch. False when memory ran out (batch->out_of_memory
// set, the entry not kept). Any thread.
bool take_read_entry(batch_reader *reader, const read_plan &plan, const disk_entry &item,
                     entry_batch *batch);

// Reads on in reader's directory, appending to batch up to limit more
// entries that plan wants, in the order the directory gives them. Returns
// false once there are no more, or reading failed (batch->read_error), or
// memory ran out; batch->ended tells the first two. Any thread.
bool read_batch(batch_reader *reader, const read_plan &plan, size_t limit, entry_batch *batch);

// read_batch for a plan that examines nothing and takes no kinds from the
// directory (a listing of names printed as they are read): hands each name
// plan wants straight to take, in the order read, without keeping it, up
// to limit of them. False once there are no more or reading failed
// (*read_error set, else 0). Any thread.
bool read_names(batch_reader *reader, const read_plan &plan, size_t limit,
                void (*take)(const char *name), int *read_error);

// Does examinations begin to end of batch (places in its details), of
// entries of the directory whose path is path, relative to dir_fd (-1: by
// path). Any thread; several threads may do disjoint ranges of one batch.
void examine_batch_range(const read_plan &plan, entry_batch *batch, const char *path, int dir_fd,
                         size_t begin, size_t end);

// Does the examinations read_batch left to do, on this thread.
void examine_batch(const read_plan &plan, entry_batch *batch, const char *path, int dir_fd);

// The examinations of a batch from first on, of entries of the directory at
// path open as dir_fd, handed to the thread pool: the context of
// examine_batch_part, which does examinations first + begin to first + end.
struct batch_examination {
  const read_plan *plan;
  entry_batch *batch;
  const char *path;
  int dir_fd;
  size_t first;
};

void examine_batch_part(size_t begin, size_t end, void *context);

// Status reads that wait far longer than they compute (a file system behind
// a slow link) are made many at once: the first few examinations left in
// batch (one, once the reads are seen slow) are made here, timed into the
// process's sums of status reads (lib/read_timing.h), when work that waits
// may take more threads (not with one thread, nor under a limit on the
// address space) and the parallel paths are not forced. Any thread.
void time_first_examinations(const read_plan &plan, entry_batch *batch, const char *path,
                             int dir_fd);

// Whether the status reads timed so far are slow: the examinations left
// are then best spread over the pool as work that waits
// (run_waiting_in_parallel). Any thread.
bool status_reads_slow();

// Adds the entries of batch, read from the directory at path, to the file
// table (which it does not empty), in batch order, or in order (places in
// the batch, each once) when given. Reports, in that order, what examining
// each found (the entry is left out when its status could not be read,
// kept when its link text could not), then the read error, then the close
// error; memory that ran out on this thread ends the run after the entries
// before it are reported, and an examination a helper thread could not do
// for want of memory is done again here, relative to dir_fd (-1: by path).
// The table takes over the link records. Returns the 512-byte blocks of
// the entries added. Printing thread. The batch is left with nothing to
// add, ready for clear_batch.
uint64_t add_batch(const read_plan &plan, entry_batch *batch, const char *path, int dir_fd,
                   const uint32_t *order = nullptr);

// Moves what from holds into *into (empty) in one allocation of exactly its
// size, leaving from empty with its room kept for reuse: for a batch that
// waits a while before it is added. False when memory ran out (nothing
// moved). Any thread.
bool pack_batch(entry_batch *from, entry_batch *into);

// Empties batch for reuse, freeing the link records nothing took over;
// keeps its room unless it is larger than a few thousand entries take.
void clear_batch(entry_batch *batch);

// Empties batch as clear_batch does, and gives back its room too unless it
// is what a few hundred entries take: once a directory is read, so that
// the room a large one took is not held while its table is sorted and
// printed.
void trim_batch(entry_batch *batch);

// Frees everything batch holds.
void release_batch(entry_batch *batch);
