// The walk's queue: the directories still to list, last in first out, each
// with what it must turn out to be when it is opened; moving the
// directories of the file table onto it; and the budget of listed
// directories held open so that their subdirectories are opened relative
// to them. Used by the printing thread alone, but for is_self_or_parent,
// which looks at nothing but its name.
#pragma once

#include <cstddef>

#include "src/gather/directory_open.h"
#include "src/gather/disk.h"
#include "src/gather/read_plan.h"

// A directory left open by read_directory (directory.h) for
// queue_table_directories (directory.fd -1: none).
struct kept_directory {
  disk_directory directory;
  const char *path;  // as given to read_directory, not copied
};

// One allocation holds the record, its path and its label.
struct queued_directory {
  char *path;   // the path to open
  char *label;  // or null: printed in the header instead of the path
  directory_check check;
  queued_directory *next;
};

// Last in, first out; empty at start.
extern queued_directory *directory_queue;

// Puts copies of path and label on top of the queue, with check for the
// opening (by default none: a link is followed and nothing is compared).
void push_directory(const char *path, const char *label, const directory_check &check = {});
// The same for the path of the entry name of directory (join_path's).
void push_joined_directory(const char *directory, const char *name, const char *label,
                           const directory_check &check);
// Takes the top record off the queue (null when empty); the caller releases it.
queued_directory *pop_directory();
// Releases a record taken off the queue and its texts, and its use of the
// directory its check opens it from (closed when no other record uses it:
// a failure to close is reported and sets run_status to 1).
void release_directory(queued_directory *record);

// Moves the directories of the file table onto the queue (from the last to
// the first, so they come off in table order) and removes the operand
// directories from the table. Each is queued with the identity its status
// showed, and, for the entries of a directory listed under a plan that
// does not follow links, with that directory's identity (listed) as its
// parent's and links refused. With left_open holding directory open (read_directory's keep),
// the directories queued are opened relative to it, which then stays open
// until the last of them is released; when there are none, or too many
// directories are held open already, it is closed here (a failure
// reported, run_status 1).
void queue_table_directories(const read_plan &plan, const char *directory, bool recursive,
                             const file_identity &listed = {}, kept_directory *left_open = nullptr);

// Whether the last component of name is "." or "..".
bool is_self_or_parent(const char *name);
