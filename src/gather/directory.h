// Listing directories: the queue of directories still to list, and
// reading one directory's entries into the file table as a read plan
// (src/gather/read_plan.h) asks.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "src/gather/disk.h"
#include "src/gather/file_table.h"
#include "src/gather/read_plan.h"

// The device and index number that tell one file from every other.
struct file_identity {
  dev_t dev;
  ino_t ino;
  bool known;  // off: not known, and not checked
};

struct held_parent;

// What a directory must turn out to be when it is opened, so that one
// swapped for a symbolic link or for another directory after it was found
// is not listed in its place.
struct directory_check {
  file_identity self;    // its own, as the status read when it was found showed
  file_identity parent;  // the directory it was found in, when the walk did not follow a link
  // An entry of a listed directory, not reached through a link: a symbolic
  // link in its last component is refused, and it is opened by its name in
  // the directory it was found in (from, or else the directory its path
  // leads to once that proves to be parent), so that nothing put in place
  // of a directory above it can lead elsewhere. Off: opened by its path, a
  // link followed.
  bool no_follow;
  // The directory it was found in, still open: it is opened by its name
  // relative to that one (unless its path is too long to be opened at all),
  // so it is an entry of that directory whatever happens above it.
  held_parent *from;
};

// A directory kept open after it was listed, for opening its
// subdirectories relative to it; closed once the last of them is released.
// Made with placement new on malloc'd memory, freed with free.
struct held_parent {
  disk_directory directory;
  char *path;  // owned: for the report of a failure to close it
  // Queued records whose check names it: those of the gatherers' sections
  // are released on any thread.
  std::atomic<size_t> users;
};

// A directory left open by read_directory for queue_table_directories
// (directory.fd -1: none).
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

// A directory being read into the file table, perhaps in parts.
struct directory_reading {
  const char *path;          // as given to open_directory_reading, not copied
  size_t path_length;        // strlen(path)
  disk_directory directory;  // open from open_directory_reading to close_directory_reading
  uint64_t total_blocks;     // of the entries added so far
  bool first_examined;       // the first wanted entry has been added or refused
  bool types_trusted;        // later entries take their kind from the directory
  file_identity identity;    // of the opened directory, when recursing or checked
  bool begun;                // its first entry has been asked for
  bool sliced;               // its entries come from begin_sliced_read (sliced_read.h) first
};

// How opening a directory as a directory_check asks went, apart from any
// report.
struct open_outcome {
  int open_error;          // it could not be opened: why
  int status_error;        // its own status could not be read: why
  bool replaced;           // it is not the directory the check describes
  file_identity identity;  // when opened and checked (or recursing)
  off_t size;              // its size, when its identity was read
};

// Opens the directory at path as check asks into *directory, and checks it.
// Reports nothing, so any thread may call it; false (the directory not
// open) with *outcome telling why, for report_open_failure. An entry not
// held open for (no_follow without from) whose path does not lead to its
// parent, or whose parent is not known, counts as replaced.
// Its identity is read when plan recurses, except that a directory opened
// relative to the one it was found in (check.from) has it read only when
// identity_wanted; and always when check compares it.
bool open_checked_directory(const read_plan &plan, const char *path,
                            const directory_check &check, disk_directory *directory,
                            open_outcome *outcome, bool identity_wanted = false);

// Reports why open_checked_directory failed, as open_directory_reading does.
void report_open_failure(const char *path, const open_outcome &outcome);

// Opens the directory at path for reading into *reading, as check asks.
// When it cannot be opened, or it is not the directory check describes (a
// directory found on the same path as the one seen is still listed when a
// file system has been mounted on it since): reported, run_status 1, false.
// No memory for the directory ends the run with "memory exhausted".
// The directory's identity is read as open_checked_directory reads it
// under plan.
bool open_directory_reading(const read_plan &plan, const char *path, directory_reading *reading,
                            const directory_check &check = {}, bool identity_wanted = false);

// Adds up to limit more entries that plan lists to the file table (which
// it does not empty), in the order the system gives them, examined as plan
// asks. Returns false once the directory has no more entries (those read
// are kept); a failure to read it then is reported and sets run_status to 1.
// plan is the one the reading was opened with.
bool read_directory_part(const read_plan &plan, directory_reading *reading, size_t limit);

// Hands up to limit more names that plan lists to take, in the order the
// system gives them, without adding them to the table: for listings that
// need nothing but the names. Returns and reports as read_directory_part.
bool read_directory_names(const read_plan &plan, directory_reading *reading, size_t limit,
                          void (*take)(const char *name));

// Closes the directory; a failure is reported and sets run_status to 1.
void close_directory_reading(directory_reading *reading);

// Empties the file table and adds the entries of the directory at path
// that plan lists, in the order the system gives them, examined as plan
// asks. Returns their total of 512-byte blocks. When the directory cannot
// be opened: reported, run_status 1, the table left as it was, and no
// result. A failure to read on or to close it is reported the same way, and
// the entries read are kept. check is passed to open_directory_reading;
// *identity, when given, receives the opened directory's identity (not
// known, and not read, for a directory opened relative to the one it was
// found in, unless identity_wanted). With keep given, a plan that recurses
// without following links leaves the directory open in *keep instead of
// closing it, for queue_table_directories.
std::optional<uint64_t> read_directory(const read_plan &plan, const char *path,
                                       const directory_check &check = {},
                                       file_identity *identity = nullptr,
                                       kept_directory *keep = nullptr,
                                       bool identity_wanted = false);

// The kind that the DT_ type a directory records for an entry tells, or
// kind_unknown when it does not say.
file_kind kind_of_entry_type(unsigned char type);

// Whether the entry name of a directory whose path is directory_length
// bytes long may take its kind from the directory's types: not when its
// path reaches the system's length limit, as reading its status then
// fails, and that failure is to be reported as for any entry whose status
// cannot be read.
bool entry_type_usable(size_t directory_length, const char *name);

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
