// The file table of one listing and adding one file to it, reading only as
// much about the file as the settings need.
#include "src/gather/file_table.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "lib/diagnose.h"
#include "lib/human.h"
#include "lib/quote.h"
#include "src/driver/settings.h"

file_table_record file_table = {nullptr, 0, 0};
int block_column_width = 4;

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

void report_unreadable(const char *path, int errnum) {
  diagnose(0, errnum, "%s", quote_text_colon(path));
  run_status = 1;
}

bool counts_blocks(mode_t mode) { return S_ISREG(mode) || S_ISDIR(mode); }

}  // namespace

void init_file_table(size_t capacity) {
  file_table.entries = static_cast<file_entry *>(heap_alloc(capacity * sizeof(file_entry)));
  file_table.count = 0;
  file_table.capacity = capacity;
}

void reset_file_table() {
  for (size_t i = 0; i < file_table.count; ++i) {
    free(file_table.entries[i].name);
    free(file_table.entries[i].link_name);
  }
  file_table.count = 0;
  block_column_width = 4;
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

void read_link_name(const char *path, file_entry *entry) {
  constexpr size_t limit = 4096;
  char buffer[limit + 1];
  ssize_t length = readlink(path, buffer, limit);
  if (length < 0) {
    report_unreadable(path, errno);
    return;
  }
  buffer[length] = '\0';
  entry->link_name = heap_strdup(buffer);
}

uint64_t add_file_entry(const char *name, file_kind given_kind, bool command_line,
                        const char *directory) {
  const listing_settings_record &s = listing_settings;
  if (file_table.count == file_table.capacity) {
    file_table.capacity *= 2;
    file_table.entries = static_cast<file_entry *>(
        heap_realloc(file_table.entries, file_table.capacity * sizeof(file_entry)));
  }
  file_entry *entry = &file_table.entries[file_table.count];
  entry->link_name = nullptr;
  entry->link_mode = 0;
  entry->link_ok = false;

  bool read_status =
      command_line || s.needs_status || (s.needs_kind && given_kind == kind_unknown);
  if (!read_status) {
    memset(&entry->status, 0, sizeof entry->status);
    entry->kind = given_kind;
    entry->name = heap_strdup(name);
    ++file_table.count;
    return 0;
  }

  const char *path = entry_path(name, directory);
  int failed = s.follow_links ? stat(path, &entry->status) : lstat(path, &entry->status);
  if (failed != 0) {
    report_unreadable(path, errno);
    return 0;
  }

  char *replaced_name = nullptr;
  if (S_ISLNK(entry->status.st_mode) &&
      (command_line || s.output_format == fmt_long || s.check_link_color)) {
    read_link_name(path, entry);
    char *target = link_target_path(path, entry->link_name);
    bool examine = target && ((command_line && s.output_format != fmt_long) ||
                              s.indicator_style != indicator_none || s.check_link_color);
    struct stat target_status;
    if (examine && stat(target, &target_status) == 0) {
      entry->link_ok = true;
      if (command_line && s.output_format != fmt_long && S_ISDIR(target_status.st_mode)) {
        if (!s.dirs_as_files) {
          // The operand stands for the directory it points to; its own name
          // becomes the label of that directory's header.
          replaced_name = target;
          free(entry->link_name);
          entry->link_name = heap_strdup(name);
          target = nullptr;
        }
        entry->status = target_status;
      } else {
        entry->link_mode = target_status.st_mode;
      }
    }
    free(target);
  }

  mode_t mode = entry->status.st_mode;
  if (S_ISLNK(mode))
    entry->kind = kind_symlink;
  else if (S_ISDIR(mode))
    entry->kind = command_line && !s.dirs_as_files ? kind_arg_directory : kind_directory;
  else
    entry->kind = kind_normal;

  uint64_t blocks = counts_blocks(mode) ? static_cast<uint64_t>(entry->status.st_blocks) : 0;
  if (s.show_blocks) {
    char buffer[amount_buffer_size];
    size_t length = strlen(format_amount_rounded(blocks, buffer, 512, s.block_unit, upward));
    if (length > static_cast<size_t>(block_column_width))
      block_column_width = length > 7 ? 7 : static_cast<int>(length);
  }

  entry->name = replaced_name ? replaced_name : heap_strdup(name);
  ++file_table.count;
  return blocks;
}
