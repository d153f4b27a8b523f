// A section: what a gatherer read and found of one directory of a
// recursive listing, held as plain data until the printing thread takes
// it, and the reading that fills it on a gatherer thread.
//
// A section is one record with its key and path in the same allocation,
// and what was read in one block of exactly its size. Reading a section
// makes the same calls, wants the same entries and trusts the types the
// directory records as reading the directory into the file table would;
// finding its subdirectories makes their sections, in the order the walk
// will list them, and may hold the directory open for them; a directory left
// to the printing thread keeps its parent held for it. Everything
// here may run on any thread and allocates with plain malloc only, a
// failure being noted in the section for the printing thread to report.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "lib/plain_array.h"
#include "src/gather/directory_open.h"
#include "src/gather/disk.h"
#include "src/gather/examine.h"

// Where a section is in its life: on the heap of directories to read,
// being read by a gatherer, read (the printing thread may take it), or
// given up unread (freed by whoever next finds it). Changed under the
// gatherers' lock, except to section_done, and read without it.
enum section_state { section_queued, section_reading, section_done, section_dropped };

// One entry of a section: where its name lies in the section's name bytes,
// the kind its directory gave it, and its examination (index + 1, or 0 when
// it needed none).
struct section_entry {
  size_t name_offset;
  uint32_t examined;
  file_kind given_kind;
};

// One directory read ahead, or queued to be: where the walk lists it, how it
// is to be opened, and, once read, what reading and examining it found.
// Made by new_section with placement new on malloc'd memory, freed with free.
struct section {
  section *next_in_bucket;  // in the printing thread's table
  section *next_retired;    // in the list of sections the gatherers free
  char *path;               // in the same allocation as the record
  // Where the walk lists the directory: the places of its directory and of
  // each directory above it among their parents' subdirectories, from the
  // top. Compared element by element, shorter first, these keys follow the
  // walk's order.
  uint32_t *key;            // in the same allocation as the record
  size_t key_length;
  std::atomic<section_state> state;
  directory_check check;  // as the walk will open it; from: the parent held open for it
  bool parent_released;   // it no longer uses check.from
  open_outcome opened;
  // Not read: large enough to be read in slices by the printing thread,
  // which reads it faster than one gatherer can, or too large for the
  // gatherers under a limit on the address space, or handed back unread
  // once the helpers stepped back.
  bool left_to_printer;
  int read_error;         // reading failed after the entries kept
  int close_error;
  bool out_of_memory;  // the section ends where memory ran out (reading or examining)
  // What was read, in one allocation (block) of exactly its size; the
  // arrays' capacities are their counts.
  void *block;
  plain_array<char> names;
  plain_array<section_entry> entries;
  plain_array<file_details> details;
  plain_array<examination> outcomes;
  // The entries in the order the walk lists them (places in entries), when
  // the gatherer could sort them as the listing does; else empty.
  plain_array<uint32_t> order;
  // The subdirectories queued from this section, in the order the walk
  // lists them; set before the section is done.
  plain_array<section *> children;
  size_t bytes;  // memory held, for the bound
};

// A new section for the entry name of the directory at directory, to be
// read as check says the walk will open it, listed at place among the
// subdirectories of the directory with key parent_key: the record, its key
// and its path in one allocation. Null when memory ran out (the directory
// is then read when the walk reaches it). Any thread, no lock needed.
section *new_section(const char *directory, const char *name, const directory_check &check,
                     const uint32_t *parent_key, size_t parent_length, uint32_t place);

// Reads the directory of s and examines its entries as reading it into the
// file table would: the same calls, the same entries wanted, the same
// trust in the types the directory records. Any thread. A directory the
// printing thread reads in slices, or, under a limit on the address space,
// one too large for a gatherer's share of thread_pool.helper_memory, is
// left to it unread (left_to_printer).
// Leaves the directory open in *directory (fd -1 when it could not be
// opened), for find_subdirectories.
// Read under plan, as the printing thread reads.
void read_section(const read_plan &plan, section *s, disk_directory *directory);

// Makes the sections of the subdirectories of the section s (read by a
// gatherer from directory, still open), at their places in the walk and to
// be opened as the walk will open them under plan, into s->children; then
// holds directory open for them, or closes it. No lock.
void find_subdirectories(const read_plan &plan, section *s, disk_directory *directory);

// Whether memory ran short reading or examining the section s (its
// directory could not be opened or read for want of it, or an entry could
// not be examined): what was read is then not to be used, and the
// directory is read again by the printing thread. Any thread, once read.
bool section_short_of_memory(const section *s);

// Frees the section s and what it holds, giving up its use of a held
// parent (closed by its last user). Any thread.
void release_section(section *s);

// Holds directory, open from reading the directory at path, for users
// sections of its subdirectories to be opened relative to: the record,
// taking over the descriptor (directory->fd then -1); or null, directory
// left open, when as many parents as may be are held already or memory ran
// out. Any thread.
held_parent *hold_parent(disk_directory *directory, const char *path, size_t users);

// One more use of the parent held open for s, for the printing thread
// opening the directory of s itself in place of a gatherer; null when s
// holds none (any more). Printing thread, for a section no gatherer has
// taken yet (under the gatherers' lock), one it keeps, or one handed over.
held_parent *share_parent(section *s);

// Gives up one use of a held parent; the last closes it, a failure to close
// being reported by report_late_failures. Any thread.
void release_held(held_parent *from);

// How many gatherers to start, of wanted, and how many parents they may
// hold open, so that the directories they have open never come close to
// the process's limit of descriptors: the one-thread walk has only one
// open at a time (besides the standard streams), and a listing must not
// fail for want of descriptors where it would not.
int plan_descriptors(int wanted);

// Chooses, from the walk order of the read plan, whether sections are read
// with their entries and subdirectories in the listing's name order (where
// it sorts names by bytes, reversed or not) or as read. Before any gatherer
// starts.
void choose_section_order(walk_order order);

// Reports the late failures to close held parents. Printing thread.
void report_late_failures();
