// Reading one directory's entries into the file table as a read plan
// (src/gather/read_plan.h) asks: opened as its check asks
// (directory_open.h), read in entry batches (entry_batch.h), each examined
// and added in turn; with threads, one batch is examined on the pool while
// the next is read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "src/gather/directory_open.h"
#include "src/gather/disk.h"
#include "src/gather/entry_batch.h"
#include "src/gather/read_plan.h"

struct kept_directory;  // walk_queue.h

// A directory being read, batch by batch.
struct directory_reading {
  const char *path;          // as given to open_directory_reading, not copied
  disk_directory directory;  // open from open_directory_reading to close_directory_reading
  batch_reader reader;       // reads directory: what it has learnt of its types
  file_identity identity;    // of the opened directory, when recursing or checked
  bool begun;                // its first names have been asked for
  bool sliced;               // its names come from begin_sliced_read (sliced_read.h) first
  entry_batch *slice;        // the sliced read's batch whose names are being handed over
  size_t slice_next;         // the place in it of the next name to hand over
};

// Opens the directory at path for reading into *reading, as check asks.
// When it cannot be opened, or it is not the directory check describes (a
// directory found on the same path as the one seen is still listed when a
// file system has been mounted on it since): reported, run_status 1, false.
// No memory for the directory ends the run with "memory exhausted".
// The directory's identity is read as open_checked_directory reads it
// under plan.
bool open_directory_reading(const read_plan &plan, const char *path, directory_reading *reading,
                            const directory_check &check = {}, bool identity_wanted = false);

// Hands up to limit more names that plan lists to take, in the order the
// system gives them, without adding them to the table: for listings that
// need nothing but the names. Returns false once the directory has no more
// entries (those read are handed over first); a failure to read it then is
// reported and sets run_status to 1. plan is the one the reading was opened
// with.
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
