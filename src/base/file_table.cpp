// The process-wide file table and its name pool.
#include "src/base/file_table.h"

#include <cstdlib>

file_table_record file_table = {nullptr, 0, 0};
first_byte_tally_record first_byte_tally = {};
text_pool entry_names;

void release_link(const file_entry &entry) {
  if (const file_more *more = more_of(entry.details)) free(more->link);
}

void init_file_table(size_t capacity) {
  file_table.entries = static_cast<file_entry *>(heap_alloc(capacity * sizeof(file_entry)));
  file_table.count = 0;
  first_byte_tally = {};
  file_table.capacity = capacity;
}

void reset_file_table() {
  for (size_t i = 0; i < file_table.count; ++i) {
    const file_entry &entry = file_table.entries[i];
    if (!entry.name_pooled) free(entry.name);
    // Only links have a link text, and operands a replaced one: the details
    // of the other entries are not touched.
    if (entry.kind == kind_symlink || !entry.name_pooled) release_link(entry);
  }
  pool_empty(entry_names);
  empty_file_details();
  file_table.count = 0;
  if (first_byte_tally.total != 0) first_byte_tally = {};
}
