// Examining files: reading what the read plan (src/gather/read_plan.h)
// asks about one directory entry or one operand (its status, a symbolic
// link's text and its target's status) into plain records.
//
// Every function here may be called on any thread at once with others: it
// reads the disk through disk() (src/gather/disk.h), reports nothing,
// touches no table, and allocates with plain malloc, telling in its outcome
// when memory ran out instead of ending the run (on a helper thread it then
// also makes the helpers step back: lib/thread_pool.h). The caller reports
// what the outcome tells and adds the file to the table (directory
// entries: src/gather/entry_batch.h; operands: src/gather/operands.h).
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>

#include "src/base/file_details.h"
#include "src/base/file_table.h"
#include "src/gather/read_plan.h"

// Where a file is examined: name relative to the descriptor dir_fd (AT_FDCWD:
// the working directory); path is the same file's path, for diagnostics and
// for finding a link's target (null while not needed).
struct file_location {
  int dir_fd;
  const char *name;
  const char *path;
};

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

// What examining one operand found. The caller reports status_error (and
// leaves the operand out), else link_error (and keeps it); out_of_memory
// comes alone, with nothing else found.
struct operand_examination {
  struct stat status;  // the operand's own status
  // A link operand that stands for a directory (plan.operands_stand_for_targets)
  // takes that directory's status (target_status) in place of its own.
  bool takes_target_status;
  struct stat target_status;
  // The link record the table takes over, or null (not a link, or its text
  // unreadable): the text read, with its target's mode and ok when they were
  // read; for a link operand standing for a directory listed by its
  // entries, the label of that directory's header: the operand's own name.
  file_link *link;
  // The name the operand takes in place of its own (the target path of a
  // link operand standing for a directory listed by its entries), or null;
  // the caller takes it over.
  char *replaced_name;
  int status_error;  // the status could not be read
  int link_error;    // the link text could not be read
  bool out_of_memory;
};

// Whether plan asks for anything to be read about a file added with
// given_kind (operands always). Asked for every entry read: inline.
inline bool needs_examination(const read_plan &plan, bool command_line, file_kind given_kind) {
  return command_line || plan.examine_all ||
         (plan.examine_unknown_kinds && given_kind == kind_unknown);
}

// The kind of a file whose status says mode; command_line: an operand,
// whose directory is listed by its entries unless plan.dirs_as_files.
file_kind kind_of(const read_plan &plan, mode_t mode, bool command_line);

// Reads into details what plan asks about the entry name of the
// directory whose path is directory and whose open descriptor is dir_fd
// (-1: none, examined by path): its status (the part in file_more into
// outcome->more), and for a symbolic link its text and its target's mode
// when they are shown (into outcome->more.link). Writes only *details and
// *outcome.
void examine_entry(const read_plan &plan, const char *name, const char *directory, int dir_fd,
                   file_details *details, examination *outcome);

// Reads what an operand needs (name found in directory, the empty text for
// operands as given, open as dir_fd or -1 as for examine_entry): its status
// (following links with plan.follow_links) and, for a symbolic link, its
// text and, when plan shows targets or operands stand for them, its
// target's status; decides whether a link operand stands for the directory
// it leads to. Writes only *outcome.
void examine_operand(const read_plan &plan, const char *name, const char *directory, int dir_fd,
                     operand_examination *outcome);

// Reads the whole target text of the link at where into a new *link: the
// record with the text after it (mode 0, ok false); told is the size the
// link's status tells. Returns 0, the error number of the failed read, or
// -1 when memory ran out; *link stays null on failure.
int read_link_text(const file_location &where, off_t told, file_link **link);

// The path by which a link found at path is reached from the working
// directory when its text is link_text: a new text, or null when memory
// ran out.
char *target_path_or_null(const char *path, const char *link_text);

// Writes into buffer, of size bytes, the path of name inside directory ("."
// left out), as much of it as fits with its terminator; returns the length
// of the whole path (so a null buffer of size 0 measures it).
size_t join_entry_path(char *buffer, size_t size, const char *directory, const char *name);

// Notes in outcome that memory ran out examining an entry, and whether on a
// helper thread, which then makes the helpers step back for the rest of
// the run.
void note_out_of_memory(examination *outcome);
