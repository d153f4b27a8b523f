// Listing directories: the queue of directories still to list, the ignore
// rules, and reading one directory's entries into the file table.
#pragma once

#include <cstdint>
#include <optional>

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
