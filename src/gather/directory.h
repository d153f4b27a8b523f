// Listing directories: the queue of directories still to list, the ignore
// rules, and reading one directory's entries into the file table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "src/gather/disk.h"

struct queued_directory {
  char *path;   // owned: the path to open
  char *label;  // owned or null: printed in the header instead of the path
  queued_directory *next;
};

// Last in, first out; empty at start.
extern queued_directory *directory_queue;

// Puts copies of path and label on top of the queue.
void push_directory(const char *path, const char *label);
// Takes the top record off the queue (null when empty); the caller releases it.
queued_directory *pop_directory();
// Releases a record taken off the queue and its texts.
void release_directory(queued_directory *record);

// A directory being read into the file table, perhaps in parts.
struct directory_reading {
  const char *path;          // as given to open_directory_reading, not copied
  disk_directory directory;  // open from open_directory_reading to close_directory_reading
  uint64_t total_blocks;     // of the entries added so far
  bool first_examined;       // the first wanted entry has been added or refused
  bool types_trusted;        // later entries take their kind from the directory
};

// Opens the directory at path for reading into *reading. When it cannot be
// opened: reported, run_status 1, false.
bool open_directory_reading(const char *path, directory_reading *reading);

// Adds up to limit more wanted entries to the file table (which it does
// not empty), in the order the system gives them. Returns false once the
// directory has no more entries (those read are kept).
bool read_directory_part(directory_reading *reading, size_t limit);

// Closes the directory; a failure is reported and sets run_status to 1.
void close_directory_reading(directory_reading *reading);

// Empties the file table and adds the wanted entries of the directory at
// path, in the order the system gives them. Returns their total of 512-byte
// blocks. When the directory cannot be opened: reported, run_status 1, the
// table left as it was, and no result. A failure to close it is reported the
// same way, and the entries read are kept.
std::optional<uint64_t> read_directory(const char *path);

// Puts pattern (not copied) in front of the ignore list.
void push_ignore_pattern(const char *pattern);

// Whether a name read from a directory is to be listed.
bool entry_wanted(const char *name);

// Moves the directories of the file table onto the queue (from the last to
// the first, so they come off in table order) and removes the operand
// directories from the table.
void queue_table_directories(const char *directory, bool recursive);

// Whether the last component of name is "." or "..".
bool is_self_or_parent(const char *name);
