// The file table of one listing and adding one file to it, reading only as
// much about the file as the settings need.
#include "src/gather/file_table.h"

#include <fcntl.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "lib/diagnose.h"
#include "lib/quote.h"
#include "src/driver/run_state.h"
#include "src/driver/settings.h"
#include "src/gather/disk.h"

file_table_record file_table = {nullptr, 0, 0};
const file_details no_file_details = {};

namespace {

// Reused buffer for the paths examined; grows to the longest path seen.
char *path_buffer = nullptr;
size_t path_buffer_size = 0;

const char *entry_path(const char *name, const char *directory) {
  if (name[0] == '/' || directory[0] == '\0') return name;
  size_t needed = strlen(directory) + strlen(name) + 2;
  if (needed > path_buffer_size) {
    path_buffer_size = needed * 2;
    path_buffer = static_cast<char *>(heap_realloc(path_buffer, path_buffer_size));
  }
  join_entry_path(path_buffer, directory, name);
  return path_buffer;
}

// The directory whose entries are being added and its open descriptor, set
// by the directory listing while it reads the directory; fd -1 when none.
struct held_directory {
  const char *path;
  int fd;
};

held_directory listed_directory = {nullptr, -1};

// Where the status of the entry name found in directory, whose joined path
// is path, is read: relative to the directory's descriptor while it is being
// listed, which spares walking the directory's path again for every entry;
// otherwise by the path. A path at the system's length limit is refused
// when given whole, so such a path is still given whole.
file_location locate(const char *path, const char *name, const char *directory) {
  if (path != name && directory == listed_directory.path && listed_directory.fd >= 0 &&
      strlen(path) + 1 < PATH_MAX)
    return {listed_directory.fd, name, path};
  return {AT_FDCWD, path, path};
}

// The names of directory entries, copied one after the other into blocks
// instead of one allocation each. The blocks are kept from one listing to
// the next and refilled from the first.
struct name_block {
  name_block *next;
  size_t size;  // bytes after the header
  size_t used;
};

constexpr size_t name_block_size = 64 * 1024 - sizeof(name_block);

name_block *first_name_block = nullptr;
name_block *current_name_block = nullptr;

char *block_bytes(name_block *block) { return reinterpret_cast<char *>(block + 1); }

name_block *new_name_block(size_t size) {
  auto *block = static_cast<name_block *>(heap_alloc(sizeof(name_block) + size));
  *block = {nullptr, size, 0};
  return block;
}

// A copy of name in the pool.
char *pooled_copy(const char *name) {
  const size_t length = strlen(name) + 1;
  name_block *block = current_name_block;
  while (block && block->size - block->used < length) {
    block = block->next;
    if (block) block->used = 0;
  }
  if (!block) {
    block = new_name_block(length > name_block_size ? length : name_block_size);
    if (current_name_block) {
      // Blocks too small for this name stay in the chain for later listings.
      name_block *last = current_name_block;
      while (last->next) last = last->next;
      last->next = block;
    } else {
      first_name_block = block;
    }
  }
  current_name_block = block;
  char *copy = block_bytes(block) + block->used;
  memcpy(copy, name, length);
  block->used += length;
  return copy;
}

// Empties the pool, keeping its blocks.
void empty_name_pool() {
  current_name_block = first_name_block;
  if (current_name_block) current_name_block->used = 0;
}

// The details records of a listing, in blocks that are kept from one listing
// to the next and refilled from the first.
struct details_block {
  details_block *next;
  size_t used;
  file_details records[(64 * 1024 - 2 * sizeof(void *)) / sizeof(file_details)];
};

constexpr size_t details_per_block = sizeof(details_block::records) / sizeof(file_details);

details_block *first_details_block = nullptr;
details_block *current_details_block = nullptr;

void empty_details_pool() {
  current_details_block = first_details_block;
  if (current_details_block) current_details_block->used = 0;
}

void report_unreadable(const char *path, int errnum) {
  diagnose(0, errnum, "%s", quote_text_colon(path));
  run_state.run_status = 1;
}

}  // namespace

uint64_t counted_blocks(const file_status &status) {
  const bool counted = S_ISREG(status.st_mode) || S_ISDIR(status.st_mode);
  return counted ? static_cast<uint64_t>(status.st_blocks) : 0;
}

void init_file_table(size_t capacity) {
  file_table.entries = static_cast<file_entry *>(heap_alloc(capacity * sizeof(file_entry)));
  file_table.count = 0;
  file_table.capacity = capacity;
}

void reset_file_table() {
  for (size_t i = 0; i < file_table.count; ++i) {
    if (!file_table.entries[i].name_pooled) free(file_table.entries[i].name);
    free(file_table.entries[i].details->link_name);
  }
  empty_name_pool();
  empty_details_pool();
  file_table.count = 0;
}

file_details *new_file_details() {
  details_block *block = current_details_block;
  if (block && block->used == details_per_block) {
    block = block->next;
    if (block) block->used = 0;
  }
  if (!block) {
    block = static_cast<details_block *>(heap_alloc(sizeof(details_block)));
    block->next = nullptr;
    block->used = 0;
    if (current_details_block)
      current_details_block->next = block;
    else
      first_details_block = block;
  }
  current_details_block = block;
  file_details *record = &block->records[block->used++];
  *record = {};
  return record;
}

void hold_listed_directory(const char *directory, int fd) { listed_directory = {directory, fd}; }

void keep_status(const struct stat &from, file_status *to) {
  to->st_ino = from.st_ino;
  to->st_nlink = from.st_nlink;
  to->st_rdev = from.st_rdev;
  to->st_size = from.st_size;
  to->st_blocks = from.st_blocks;
  to->atime = from.st_atim.tv_sec;
  to->mtime = from.st_mtim.tv_sec;
  to->ctime = from.st_ctim.tv_sec;
  to->st_mode = from.st_mode;
  to->st_uid = from.st_uid;
  to->st_gid = from.st_gid;
}

void join_entry_path(char *buffer, const char *directory, const char *name) {
  if (strcmp(directory, ".") == 0) {
    strcpy(buffer, name);
    return;
  }
  size_t length = strlen(directory);
  memcpy(buffer, directory, length);
  if (length > 0 && directory[length - 1] != '/') buffer[length++] = '/';
  strcpy(buffer + length, name);
}

char *link_target_path(const char *path, const char *link_text) {
  if (!link_text) return nullptr;
  const char *slash = strrchr(path, '/');
  if (link_text[0] == '/' || !slash) return heap_strdup(link_text);
  size_t dir_length = static_cast<size_t>(slash - path) + 1;
  size_t text_length = strlen(link_text);
  char *joined = static_cast<char *>(heap_alloc(dir_length + text_length + 2));
  memcpy(joined, path, dir_length);
  memcpy(joined + dir_length, link_text, text_length + 1);
  return joined;
}

void read_link_name(const file_location &where, file_details *details) {
  // The status tells the text's length; a link that changed since may have
  // a longer one, so the buffer grows until the whole text fits. A length
  // the status cannot be trusted with starts small.
  constexpr off_t first_limit = 4096;
  const off_t told = details->status.st_size;
  size_t size = static_cast<size_t>(told > 0 && told < first_limit ? told : first_limit) + 1;
  char *buffer = static_cast<char *>(heap_alloc(size));
  for (;;) {
    size_t length = 0;
    const int errnum = disk().read_link_at(where.dir_fd, where.name, buffer, size, &length);
    if (errnum != 0) {
      free(buffer);
      report_unreadable(where.path, errnum);
      return;
    }
    if (length < size) {
      buffer[length] = '\0';
      details->link_name = buffer;
      return;
    }
    size *= 2;
    buffer = static_cast<char *>(heap_realloc(buffer, size));
  }
}

namespace {

// The kind of a file whose status says mode.
file_kind kind_of(mode_t mode, bool command_line) {
  if (S_ISLNK(mode)) return kind_symlink;
  if (!S_ISDIR(mode)) return kind_normal;
  return command_line && !listing_settings.dirs_as_files ? kind_arg_directory : kind_directory;
}

// Reads the text of the symbolic link entry found at where (name as given)
// and, when the settings need it, its target's status: link_ok and
// link_mode, or for an operand followed outside the long format the
// target's whole status. Returns the name the entry takes in place of its
// own (the target path of an operand that stands for a directory), or null.
char *examine_link(file_details *details, const file_location &where, const char *name,
                   bool command_line) {
  const listing_settings_record &s = listing_settings;
  read_link_name(where, details);
  char *target = link_target_path(where.path, details->link_name);
  const bool examine = target && ((command_line && s.output_format != fmt_long) ||
                                  s.indicator_style != indicator_none || s.check_link_color);
  struct stat target_status;
  if (!examine || status_of(target, true, &target_status) != 0) {
    free(target);
    return nullptr;
  }
  details->link_ok = true;
  if (!(command_line && s.output_format != fmt_long && S_ISDIR(target_status.st_mode))) {
    details->link_mode = target_status.st_mode;
    free(target);
    return nullptr;
  }
  keep_status(target_status, &details->status);
  if (s.dirs_as_files) {
    free(target);
    return nullptr;
  }
  // The operand stands for the directory it points to; its own name becomes
  // the label of that directory's header.
  free(details->link_name);
  details->link_name = heap_strdup(name);
  return target;
}

}  // namespace

uint64_t add_file_entry(const char *name, file_kind given_kind, bool command_line,
                        const char *directory) {
  const listing_settings_record &s = listing_settings;
  if (file_table.count == file_table.capacity) {
    file_table.capacity *= 2;
    file_table.entries = static_cast<file_entry *>(
        heap_realloc(file_table.entries, file_table.capacity * sizeof(file_entry)));
  }
  file_entry *entry = &file_table.entries[file_table.count];
  entry->name_pooled = !command_line;

  bool read_status =
      command_line || s.needs_status || (s.needs_kind && given_kind == kind_unknown);
  if (!read_status) {
    entry->details = &no_file_details;
    entry->kind = given_kind;
    entry->name = command_line ? heap_strdup(name) : pooled_copy(name);
    entry->name_length = static_cast<uint32_t>(strlen(entry->name));
    ++file_table.count;
    return 0;
  }

  const char *path = entry_path(name, directory);
  const file_location where = locate(path, name, directory);
  struct stat status;
  if (const int errnum = disk().status_at(where.dir_fd, where.name, s.follow_links, &status)) {
    report_unreadable(path, errnum);
    return 0;
  }
  file_details *details = new_file_details();
  entry->details = details;
  keep_status(status, &details->status);

  char *replaced_name = nullptr;
  if (S_ISLNK(details->status.st_mode) &&
      (command_line || s.output_format == fmt_long || s.check_link_color))
    replaced_name = examine_link(details, where, name, command_line);
  entry->kind = kind_of(details->status.st_mode, command_line);
  const uint64_t blocks = counted_blocks(details->status);

  if (replaced_name)
    entry->name = replaced_name;
  else
    entry->name = command_line ? heap_strdup(name) : pooled_copy(name);
  entry->name_length = static_cast<uint32_t>(strlen(entry->name));
  ++file_table.count;
  return blocks;
}
