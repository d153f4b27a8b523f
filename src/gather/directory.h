// Listing directories: the queue of directories still to list, the ignore
// rules, and one directory's header, total line and entries.
#pragma once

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

// Lists one directory: header, total line, entries; queues subdirectories
// when recursing. Failures are reported and recorded in run_state.run_status.
void list_directory(const char *path, const char *label);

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
