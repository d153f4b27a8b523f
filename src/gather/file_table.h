// Adding one file to the file table (src/base/file_table.h), reading only
// as much about it as the read plan (src/gather/read_plan.h) asks.
//
// add_file_entry() reads nothing at all for a directory entry when only
// names are printed, its status for the long format and the sorts by time
// or size, and the link target for operands, the long format and colored
// link targets.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "src/base/file_details.h"
#include "src/base/file_table.h"
#include "src/gather/read_plan.h"

// Adds name (copied) found in directory (the empty text for operands).
// Returns its 512-byte blocks (0 when not a regular file or directory, when
// the status was not read, and when it could not be read: then the failure is
// reported, run_state.run_status becomes 1 and nothing is added).
uint64_t add_file_entry(const read_plan &plan, const char *name, file_kind given_kind,
                        bool command_line, const char *directory);

// What examining one directory entry found beyond what it stored in the
// entry's details: what is to be reported, in the order one pass over the
// entry meets it.
struct examination {
  file_more more;      // read with the status (and the link); the table keeps it where needed
  int status_error;    // the status could not be read: reported, entry left out
  int link_error;      // the link text could not be read: reported, entry kept
  // Memory ran out: the run ends, unless it ran out on a helper thread
  // (on_helper), whose work the printing thread then does again itself.
  bool out_of_memory;
  bool on_helper;
};

// Whether plan asks for anything to be read about a file added with
// given_kind (operands always).
bool needs_examination(const read_plan &plan, bool command_line, file_kind given_kind);

// Reads into details what plan asks about the entry name of the
// directory whose path is directory and whose open descriptor is dir_fd
// (-1: none, examined by path): its status (the part in file_more into
// outcome->more), and for a symbolic link its text and its target's mode
// when they are shown (into outcome->more.link). Safe on any thread: it
// reports nothing, writes only *details and *outcome, and allocates with
// plain malloc.
void examine_entry(const read_plan &plan, const char *name, const char *directory, int dir_fd,
                   file_details *details, examination *outcome);

// Adds the entry name of directory examined elsewhere (details and outcome,
// or both null when it needed no examination): reports what outcome tells
// as add_file_entry would, and leaves the entry out when its status could
// not be read (false). The table takes over outcome->more.link. Adds the
// entry's 512-byte blocks to *blocks.
bool add_examined_entry(const read_plan &plan, const char *name, const char *directory,
                        file_kind given_kind, const file_details *details,
                        const examination *outcome, uint64_t *blocks);

// Adds name, found in the directory being read, to the table, leaving what
// plan asks to be read about it to examine_added_entries (given the same
// plan, which stays valid until then: the pool may examine it meanwhile).
void add_directory_entry(const read_plan &plan, const char *name, file_kind given_kind);

// Examines the entries added by add_directory_entry since the last call (in
// parallel on the thread pool when there are many), relative to the open
// directory held by hold_listed_directory; then, in table order, reports what
// could not be read exactly as add_file_entry does, leaves out the entries
// whose status could not be read, and sets the kinds. Returns the 512-byte
// blocks of the entries kept.
uint64_t examine_added_entries(const read_plan &plan, const char *directory);

// Where a file is examined: name relative to the descriptor dir_fd (AT_FDCWD:
// the working directory); path is the same file's path, for diagnostics.
struct file_location {
  int dir_fd;
  const char *name;
  const char *path;
};

// Reads the whole target text of the link at where into a new link record
// for more->link; told, the size its own status tells, is the expected
// length. On failure the path is reported, run_status becomes 1 and the link
// stays null.
void read_link_name(const file_location &where, off_t told, file_more *more);

// The path by which a link's target is reached from the current directory:
// a new heap text, or null when link_text is null.
char *link_target_path(const char *path, const char *link_text);

// While the entries of directory are added, fd is its open descriptor: their
// status is then read relative to it instead of by the whole path. Called
// with null and -1 once the directory is read, which also gives back what a
// large directory's entries took while they waited to be examined.
void hold_listed_directory(const char *directory, int fd);

// Writes into buffer, of size bytes, the path of name inside directory ("."
// left out), as much of it as fits with its terminator; returns the length
// of the whole path (so a null buffer of size 0 measures it).
size_t join_entry_path(char *buffer, size_t size, const char *directory, const char *name);
