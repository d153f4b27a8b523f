// Opening a directory that is to be listed, and checking that it is the one
// that was found: its identity, that of the directory it was found in, and
// the parent held open so that it is opened by its name in that one. Any
// thread may open and check; the failure is reported apart.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <atomic>
#include <cstddef>

#include "src/gather/disk.h"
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

// A directory kept open after it was read, for opening its subdirectories
// relative to it. Its descriptor is closed once the last of them has been
// opened (openers); the record lives on until the walk has released the
// last of them (users), which then reports a failure to close it: so the
// report comes where the one-thread walk makes it, whichever thread closed
// it. Made with placement new on malloc'd memory, freed with free.
struct held_parent {
  disk_directory directory;
  char *path;  // owned: for the report of a failure to close it
  std::atomic<size_t> users;    // records whose check names it, not yet released
  std::atomic<size_t> openers;  // of those, the ones not yet opened for good
  int close_error;              // written by the thread that closed it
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

// The identity that status shows (known).
file_identity identity_of(const struct stat &status);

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

// Reports why open_checked_directory failed, as open_directory_reading
// (directory.h) does: a directory replaced, or the error that stopped it
// (no memory for it ends the run with "memory exhausted"). Sets run_status
// to 1.
void report_open_failure(const char *path, const open_outcome &outcome);
