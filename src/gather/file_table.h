// The table of file entries of one listing, and adding one file to it.
//
// add_file_entry() reads as much about a file as the settings need: nothing
// at all for a directory entry when only names are printed, its status for
// the long format and the sorts by time or size, and the link target for
// operands, the long format and colored link targets.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <ctime>

enum file_kind : uint8_t {
  kind_unknown,        // status not read
  kind_directory,      // a directory listed as an entry
  kind_normal,         // neither a directory nor a symbolic link
  kind_symlink,        // a symbolic link (its own status)
  kind_arg_directory,  // a directory operand whose contents are to be listed
};

// The part of a file's status every listing that reads it uses, copied from
// the platform's record: full widths, ordered so that no padding falls
// between them. Only one time stamp is kept, the one the settings choose for
// both the long line and the sort by time.
struct file_status {
  nlink_t st_nlink;      // link count
  off_t st_size;         // size in bytes
  time_t stamp;          // the time stamp listing_settings.time_used chooses, in whole seconds
  mode_t st_mode;        // file type and permission bits
  uid_t st_uid;
  gid_t st_gid;
  // Not a status field: the file's file_more in the table's pool (see
  // new_file_more and more_of), or 0 when not kept (needs_more_status). It
  // is here, and a number rather than a pointer, because it then fills the
  // room the fields above leave at the end of the record; keep_status leaves
  // it alone.
  uint32_t more;
};

// The part of a file's status that only some files or some listings need
// (see needs_more_status), kept apart so that the others carry no room for
// it.
struct file_more {
  ino_t st_ino;          // index number
  // A character or block device: the device it stands for (the platform's
  // st_rdev). Any other file: the device of the file system holding it (its
  // st_dev), which the recursion's identity check reads for directories.
  dev_t device;
  blkcnt_t st_blocks;    // allocated 512-byte blocks
};

// Whether the table keeps a file_more for a file of the given mode: for
// every file when the index numbers or the block counts are shown, else for
// directories (their identity) and device files (their device numbers).
bool needs_more_status(mode_t mode);

// The 512-byte blocks a listing counts for a file of the given mode and
// allocated blocks, in its total line and its block column: the blocks of a
// regular file or a directory, 0 for every other type (links, devices,
// pipes, sockets).
uint64_t counted_blocks(mode_t mode, blkcnt_t blocks);

// What is known about a symbolic link beyond its own status: kept apart
// from the status, as only links have it. The table's records are one
// allocation each, the text just after the record, released by one free.
struct file_link {
  char *name;   // the link's target text
  mode_t mode;  // mode of the link's target, 0 when unknown
  bool ok;      // the link's target exists
};

// What is known about a file beyond its name and kind, kept apart from the
// entries so that a listing of names carries no room for status fields: an
// entry whose status was not read points at the shared empty record
// no_file_details (all zero, never written).
struct file_details {
  file_status status;  // meaningful only when the status was read
  file_link *link;     // owned, or null: no link text was read
};

// The file's file_more, or null when it was not kept; valid until the next
// new_file_more.
const file_more *more_of(const file_details *details);

extern const file_details no_file_details;

// The index number and the device field (see file_more) of the file; 0 when
// its file_more was not kept.
inline ino_t inode_of(const file_details *details) {
  const file_more *more = more_of(details);
  return more ? more->st_ino : 0;
}
inline dev_t device_of(const file_details *details) {
  const file_more *more = more_of(details);
  return more ? more->device : 0;
}

// The blocks counted for the file (see counted_blocks); 0 when its
// file_more was not kept.
inline uint64_t counted_blocks_of(const file_details *details) {
  const file_more *more = more_of(details);
  return more ? counted_blocks(details->status.st_mode, more->st_blocks) : 0;
}

// The link's target text, or null when none was read.
inline const char *link_name_of(const file_details *details) {
  return details->link ? details->link->name : nullptr;
}
// The mode of the link's target, 0 when unknown.
inline mode_t link_mode_of(const file_details *details) {
  return details->link ? details->link->mode : 0;
}
// Whether the link's target exists.
inline bool link_ok_of(const file_details *details) {
  return details->link && details->link->ok;
}

// One file of a listing: small, so that a table of a million names stays
// small and sorting moves little.
struct file_entry {
  char *name;             // owned: on the heap, or in the table's name pool (see name_pooled)
  const file_details *details;  // in the table's pool, or &no_file_details; never null
  uint32_t name_length;   // strlen(name)
  file_kind kind;
  // The name lies in the table's name pool, which reset_file_table releases
  // as a whole; only names of entries found in a directory are pooled, never
  // those of operands.
  bool name_pooled;
};

struct file_table_record {
  file_entry *entries;
  size_t count;
  size_t capacity;
};

extern file_table_record file_table;

constexpr size_t initial_table_capacity = 100;

// Gives the table room for capacity entries, none used.
void init_file_table(size_t capacity);

// Releases every entry's texts (pooled names and details by emptying their
// pools); count 0.
void reset_file_table();

// A new zeroed details record in the table's pool, released by the next
// reset_file_table.
file_details *new_file_details();

// Adds name (copied) found in directory (the empty text for operands).
// Returns its 512-byte blocks (0 when not a regular file or directory, when
// the status was not read, and when it could not be read: then the failure is
// reported, run_state.run_status becomes 1 and nothing is added).
uint64_t add_file_entry(const char *name, file_kind given_kind, bool command_line,
                        const char *directory);

// What examining one directory entry found beyond what it stored in the
// entry's details: what is to be reported, in the order one pass over the
// entry meets it.
struct examination {
  file_more more;      // read with the status; the table keeps it where needed
  int status_error;    // the status could not be read: reported, entry left out
  int link_error;      // the link text could not be read: reported, entry kept
  bool out_of_memory;  // memory ran out: the run ends
};

// Whether the settings need anything read about a file added with
// given_kind (operands always).
bool needs_examination(bool command_line, file_kind given_kind);

// Reads into details what the settings need about the entry name of the
// directory whose path is directory and whose open descriptor is dir_fd
// (-1: none, examined by path): its status (the part in file_more into
// outcome->more), and for a symbolic link its text and its target's mode
// when they are shown. Safe on any thread: it reports
// nothing, writes only *details and *outcome, and allocates with plain malloc.
void examine_entry(const char *name, const char *directory, int dir_fd, file_details *details,
                   examination *outcome);

// Adds the entry name of directory examined elsewhere (details and outcome,
// or both null when it needed no examination): reports what outcome tells
// as add_file_entry would, and leaves the entry out when its status could
// not be read (false). The table takes over details->link. Adds the
// entry's 512-byte blocks to *blocks.
bool add_examined_entry(const char *name, const char *directory, file_kind given_kind,
                        const file_details *details, const examination *outcome,
                        uint64_t *blocks);

// Adds name, found in the directory being read, to the table, leaving what
// the settings need to read about it to examine_added_entries.
void add_directory_entry(const char *name, file_kind given_kind);

// Examines the entries added by add_directory_entry since the last call (in
// parallel on the thread pool when there are many), relative to the open
// directory held by hold_listed_directory; then, in table order, reports what
// could not be read exactly as add_file_entry does, leaves out the entries
// whose status could not be read, and sets the kinds. Returns the 512-byte
// blocks of the entries kept.
uint64_t examine_added_entries(const char *directory);

// Where a file is examined: name relative to the descriptor dir_fd (AT_FDCWD:
// the working directory); path is the same file's path, for diagnostics.
struct file_location {
  int dir_fd;
  const char *name;
  const char *path;
};

// Reads the whole target text of the link at where into a new details->link;
// details->status, the link's own, tells its expected length. On failure the
// path is reported, run_status becomes 1 and link stays null.
void read_link_name(const file_location &where, file_details *details);

// The path by which a link's target is reached from the current directory:
// a new heap text, or null when link_text is null.
char *link_target_path(const char *path, const char *link_text);

// While the entries of directory are added, fd is its open descriptor: their
// status is then read relative to it instead of by the whole path. Called
// with null and -1 once the directory is read, which also gives back what a
// large directory's entries took while they waited to be examined.
void hold_listed_directory(const char *directory, int fd);

// Copies the fields of the platform's status record that file_status and
// file_more keep; the time stamp is the one listing_settings.time_used
// chooses.
void keep_status(const struct stat &from, file_status *to, file_more *more);

// A copy of more in the table's pool, released by the next reset_file_table:
// the number file_status::more keeps. Memory exhausted when the pool would
// hold more records than the number can tell.
uint32_t new_file_more(const file_more &more);

// Writes into buffer, of size bytes, the path of name inside directory ("."
// left out), as much of it as fits with its terminator; returns the length
// of the whole path (so a null buffer of size 0 measures it).
size_t join_entry_path(char *buffer, size_t size, const char *directory, const char *name);
