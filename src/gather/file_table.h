// The table of file entries of one listing, and adding one file to it.
//
// add_file_entry() reads as much about a file as the settings need: nothing
// at all for a directory entry when only names are printed, its status for
// the long format and the sorts by time or size, and the link target for
// operands, the long format and colored link targets.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>

enum file_kind {
  kind_unknown,        // status not read
  kind_directory,      // a directory listed as an entry
  kind_normal,         // neither a directory nor a symbolic link
  kind_symlink,        // a symbolic link (its own status)
  kind_arg_directory,  // a directory operand whose contents are to be listed
};

struct file_entry {
  char *name;          // owned
  struct stat status;  // meaningful only when the status was read
  char *link_name;     // owned, or null: the link's target text
  mode_t link_mode;    // mode of the link's target, 0 when unknown
  bool link_ok;        // the link's target exists
  file_kind kind;
};

struct file_table_record {
  file_entry *entries;
  size_t count;
  size_t capacity;
};

extern file_table_record file_table;
// Width of the block-count column for the current table, 4 to 7.
extern int block_column_width;

constexpr size_t initial_table_capacity = 100;

// Gives the table room for capacity entries, none used.
void init_file_table(size_t capacity);

// Releases every entry's texts; count 0; block_column_width 4.
void reset_file_table();

// Adds name (copied) found in directory (the empty text for operands).
// Returns its 512-byte blocks (0 when not a regular file or directory, when
// the status was not read, and when it could not be read: then the failure is
// reported, run_status becomes 1 and nothing is added).
uint64_t add_file_entry(const char *name, file_kind given_kind, bool command_line,
                        const char *directory);

// Reads the target text of the link at path into entry->link_name (reported on failure).
void read_link_name(const char *path, file_entry *entry);

// The path by which a link's target is reached from the current directory:
// a new heap text, or null when link_text is null.
char *link_target_path(const char *path, const char *link_text);

// Writes into buffer the path of name inside directory ("." left out).
void join_entry_path(char *buffer, const char *directory, const char *name);
