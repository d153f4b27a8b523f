// The walk: the directories still to list, in the order the listing takes
// them, and the claims of the read-ahead helpers on them.
//
//   printing thread                              helpers (none or more)
//   walk stack: the records to list, the         claim list: every record waiting or being
//   next on top; walk_next() pops it, and        read, in the order the walk will list them
//   walk_read() lists it:                        walk_claim(): the first waiting one
//     ready       -> from the batch read ahead   read into its batch; its children made
//     waiting     -> claimed back, read here     walk_finish_claim(): the children put where
//     being read  -> waits for its reader        it stood, the record ready (or left to the walk)
//
// The walk stack is the printing thread's alone: last in, first out, the
// first subdirectory of the directory listed last on top. The claim list
// holds the records not yet read in the order of a depth-first walk: a
// record read by a helper is replaced by its children, which come right
// after it; the printing thread, which lists in that order, is always at
// the front, so the children of a directory it reads itself go first. A
// helper takes the first waiting record: the one the walk needs soonest.
// With no helpers every record is still waiting when the walk reaches it and
// the printing thread reads it itself: the one-thread walk is this same code
// with nobody claiming.
//
// One lock guards the claim list, every change of a record's state and the
// bytes held by records read ahead and not yet listed; no record is claimed
// while they reach the bound. What a helper writes into a record is written
// before it is marked ready and read by the printing thread only after.
// A directory held open for its children's openings (held_parent) is
// released by the printing thread as it releases each child, so that a
// failure to close it is reported where the one-thread walk reports it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "lib/plain_array.h"
#include "src/gather/directory_open.h"
#include "src/gather/disk.h"
#include "src/gather/entry_batch.h"
#include "src/gather/read_plan.h"

enum class walk_state : uint8_t {
  waiting,       // not yet claimed
  being_read,    // claimed: by a helper, or by the printing thread reading it itself
  ready,         // read ahead: its outcome, batch and children are final
  left_to_walk,  // a helper gave it back unread; the printing thread reads it
};

// One directory still to list: in one allocation with its path and label;
// freed by walk_release.
struct walk_record {
  walk_record *below;       // the next record down the walk stack
  walk_record *claim_prev;  // in the claim list (in_claim_list)
  walk_record *claim_next;
  char *path;   // the path to open
  char *label;  // or null: printed in the header in place of the path
  directory_check check;  // how the walk opens it; check.from: the held parent it uses
  std::atomic<walk_state> state;
  bool in_claim_list;
  bool opening_done;  // opened for good (or never to be): its use of check.from's descriptor ended
  // Written by the helper that read it, before it was marked ready.
  open_outcome opened;
  entry_batch batch;
  plain_array<uint32_t> order;          // batch entries in the walk's order, when foreseen
  plain_array<walk_record *> children;  // its subdirectories, in the order read or foreseen
  size_t bytes;                         // what it holds, counted against the bound
};

// A directory left open by read_directory (directory.h) for the walk to
// hold for its subdirectories (directory.fd -1: none).
struct kept_directory {
  disk_directory directory;
  const char *path;  // as given to read_directory, not copied
};

// How a subdirectory found in the directory at parent_path (the empty text
// for operands), whose identity is listed (known or not), is to be opened:
// followed as a path for operands and for a plan that follows links; else
// refused as a link, found in listed, and compared with self, the identity
// its status showed (when read). The one place where that is decided.
directory_check child_check(const read_plan &plan, const char *parent_path,
                            const file_identity &listed, const file_identity &self);

// The first record of the walk: the directory at path, followed as given.
// Printing thread.
void walk_push(const char *path);

// Moves the directories of the file table into the walk, to be listed in
// table order before anything walked so now, and removes the operand
// directories from the table (directory is the empty text for operands,
// else the path of the directory the table was read from, whose identity is
// listed). With left_open holding that directory open, they are opened
// relative to it, which stays open until the last of them is released,
// unless there are none, or too many directories are held open already:
// it is then closed here (a failure reported, run_status 1). Printing thread.
void queue_table_directories(const read_plan &plan, const char *directory, bool recursive,
                             const file_identity &listed = {}, kept_directory *left_open = nullptr);

// The next record to list, off the walk stack; null when the walk is done.
// Printing thread.
walk_record *walk_next();

// The record walk_next gives next, left in place (null: none). Printing thread.
const walk_record *walk_top();

// Reads the directory of record into the file table (emptied first) as
// read_directory (directory.h) does, from the batch a helper read ahead or
// else by reading it now; waits while a helper is reading it. *in_order is
// set when the table is left in the order the listing's sort gives, so
// that it need not be sorted. *kept receives the directory left open for
// its subdirectories, when the walk reads it here. Printing thread.
std::optional<uint64_t> walk_read(const read_plan &plan, walk_record *record,
                                  file_identity *identity, kept_directory *kept, bool *in_order);

// After walk_read and the sort: moves the subdirectories of record, now
// listed from the table, into the walk to be listed next, in table order
// (those read ahead with what they found; the others as
// queue_table_directories queues them). Printing thread.
void walk_push_children(const read_plan &plan, walk_record *record, const file_identity &listed,
                        kept_directory *kept);

// Frees record, taken off the walk and listed, with its use of the
// directory held open for it (closed by its last user: a failure is
// reported, run_status 1). Printing thread.
void walk_release(walk_record *record);

// A new record for the subdirectory name of the directory at directory,
// with check and label (or null); not on the stack nor in the claim list.
// Null when memory ran out, unless on_heap (then the run ends). Any thread.
walk_record *new_walk_record(const char *directory, const char *name, const char *label,
                             const directory_check &check, bool on_heap);

// Ends record's use of the descriptor of the parent held for it, once it
// has been opened for good (or will not be): the last use closes it. Its
// reader's thread.
void finish_opening(walk_record *record);

// Frees a record that never entered the walk. Any thread.
void discard_walk_record(walk_record *record);

// Directories held open for their subdirectories: one budget for the walk
// and its helpers, set from the limit on open descriptors (helpers: how many
// helpers will read at once). Before any helper starts.
void set_held_parent_budget(int helpers);

// Holds directory, open from reading the directory at path, for users
// records of its subdirectories to be opened relative to: the record,
// taking over the descriptor (directory->fd then -1); or null, the directory
// left open, when as many are held as may be or memory ran out. Any thread.
held_parent *hold_parent(disk_directory *directory, const char *path, size_t users);

// Whether the last component of name is "." or "..".
bool is_self_or_parent(const char *name);
