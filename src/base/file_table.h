// The table of file entries of one listing: each entry's name (in the
// table's name pool, or on the heap for operands), its kind and its details
// record (see file_details.h). The code that reads the disk fills it; the
// sort orders it and the output prints it. Main thread only; no disk calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "lib/diagnose.h"
#include "lib/text_pool.h"
#include "src/base/file_details.h"

enum file_kind : uint8_t {
  kind_unknown,        // status not read
  kind_directory,      // a directory listed as an entry
  kind_normal,         // neither a directory nor a symbolic link
  kind_symlink,        // a symbolic link (its own status)
  kind_arg_directory,  // a directory operand whose contents are to be listed
};

// One file of a listing: 16 bytes, so that a table of a million names stays
// small and sorting moves little.
struct file_entry {
  char *name;              // owned: on the heap, or in the table's name pool (see name_pooled)
  details_ref details;     // in the table's pool; 0: the status was not read
  uint32_t name_length : 23;  // strlen(name); a longer name ends the run as memory exhausted
  // The name lies in the table's name pool, which reset_file_table releases
  // as a whole; only names of entries found in a directory are pooled, never
  // those of operands.
  bool name_pooled : 1;
  file_kind kind;
};

static_assert(sizeof(file_entry) == 16);

struct file_table_record {
  file_entry *entries;
  size_t count;
  size_t capacity;
};

extern file_table_record file_table;

// How many of the names the table holds from directories begin with each
// byte, kept as the names are copied in (while they are in the cache), so
// that the name sort need not read every name once more to put its keys in
// buckets by their first bytes. Kept only when the run has one thread (on
// the pool the sort counts them in parallel). The sort checks it against the
// table and counts afresh when it does not match (after operands, for one).
struct first_byte_tally_record {
  uint32_t names[256];
  size_t total;
};

extern first_byte_tally_record first_byte_tally;

constexpr size_t initial_table_capacity = 100;

// Gives the table room for capacity entries, none used.
void init_file_table(size_t capacity);

// Releases every entry's texts (pooled names and details by emptying their
// pools); count 0.
void reset_file_table();

// Frees the link record of entry, if it has one.
void release_link(const file_entry &entry);

// The names of directory entries, kept from one listing to the next;
// emptied by reset_file_table.
extern text_pool entry_names;

// The table's next free entry, for the caller to fill and then count
// (++file_table.count); the table grows when it is full.
inline file_entry *next_entry_slot() {
  if (file_table.count == file_table.capacity) {
    file_table.capacity *= 2;
    file_table.entries = static_cast<file_entry *>(
        heap_realloc(file_table.entries, file_table.capacity * sizeof(file_entry)));
  }
  return &file_table.entries[file_table.count];
}

// Sets the name of entry, of length bytes; pooled: it lies in entry_names.
inline void set_name(file_entry *entry, char *name, size_t length, bool pooled) {
  // No name reaches this length on any system (paths and arguments are far
  // shorter), but one that did could not be told.
  if (length >> 23) out_of_memory();
  entry->name = name;
  entry->name_length = static_cast<uint32_t>(length);
  entry->name_pooled = pooled;
}

// Gives entry a copy of name, found in a directory, in the name pool; with
// tally set, counts its first byte in first_byte_tally.
inline void set_pooled_name(file_entry *entry, const char *name, bool tally) {
  const size_t length = strlen(name);
  if (tally) {
    ++first_byte_tally.names[static_cast<unsigned char>(name[0])];
    ++first_byte_tally.total;
  }
  set_name(entry, pool_copy_known(entry_names, name, length), length, true);
}
