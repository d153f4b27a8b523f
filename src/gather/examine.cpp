// Examining one directory entry or one operand on plain data: where it is
// asked, its status, a link's text and its target.
#include "src/gather/examine.h"

#include <fcntl.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "lib/thread_pool.h"
#include "src/gather/disk.h"

namespace {

// The file being examined: name found in directory, where it is asked, and
// its joined path (malloc'd) once that was needed.
struct entry_site {
  const char *name;
  const char *directory;
  file_location where;
  char *joined;
};

// The path of the file at site (site->where.path): name itself when given
// whole, else joined from the directory and name the first time it is
// needed. Null when memory ran out.
const char *site_path(entry_site *site) {
  if (site->where.path) return site->where.path;
  const size_t size = join_entry_path(nullptr, 0, site->directory, site->name) + 1;
  site->joined = static_cast<char *>(malloc(size));
  if (!site->joined) return nullptr;
  join_entry_path(site->joined, size, site->directory, site->name);
  site->where.path = site->joined;
  return site->joined;
}

// Decides where the entry name of directory (open as dir_fd, or -1) is
// asked: relative to the open directory, which spares walking the
// directory's path again for every entry, unless the name is a whole path
// (absolute, or an operand as given) or the whole path is at the system's
// length limit (where asking by the path fails as it should); else by the
// path. False when memory ran out joining it; else the caller frees
// site->joined once done.
bool place_entry(const char *name, const char *directory, int dir_fd, entry_site *site) {
  *site = {name, directory, {AT_FDCWD, name, name}, nullptr};
  if (name[0] == '/' || directory[0] == '\0') return true;
  site->where = {dir_fd, name, nullptr};
  if (dir_fd >= 0 && join_entry_path(nullptr, 0, directory, name) + 1 < PATH_MAX) return true;
  if (!site_path(site)) return false;
  site->where = {AT_FDCWD, site->joined, site->joined};
  return true;
}

// Reads the text of the link entry at site into outcome->more.link and,
// when plan shows link targets, whether its target exists and its mode.
void examine_link_entry(const read_plan &plan, off_t told, entry_site *site,
                        examination *outcome) {
  const int link_result = read_link_text(site->where, told, &outcome->more.link);
  if (link_result != 0) {
    if (link_result < 0) note_out_of_memory(outcome);
    else outcome->link_error = link_result;
    return;
  }
  if (!plan.link_target) return;
  file_link *link = outcome->more.link;
  const char *path = site_path(site);
  char *target = path ? target_path_or_null(path, link->name) : nullptr;
  if (!target) {
    note_out_of_memory(outcome);
    return;
  }
  struct stat target_status;
  if (status_of_path(target, true, &target_status) == 0) {
    link->ok = true;
    link->mode = target_status.st_mode;
  }
  free(target);
}

// A new link record for text on plain malloc (as new_file_link makes on
// the heap), or null when memory ran out.
file_link *link_record_or_null(const char *text, mode_t mode, bool ok) {
  const size_t length = strlen(text);
  auto *link = static_cast<file_link *>(malloc(sizeof(file_link) + length + 1));
  if (!link) return nullptr;
  *link = {reinterpret_cast<char *>(link + 1), mode, ok};
  memcpy(link->name, text, length + 1);
  return link;
}

// Leaves in outcome only that memory ran out.
void operand_out_of_memory(operand_examination *outcome) {
  free(outcome->link);
  free(outcome->replaced_name);
  outcome->link = nullptr;
  outcome->replaced_name = nullptr;
  outcome->out_of_memory = true;
}

// The link operand named name, whose target at target exists with the
// status outcome->target_status: its link record tells so; one that stands
// for a directory takes the directory's status and, when the directory is
// listed by its entries, its path as name (target, taken over), its own
// name becoming the label of the directory's header. Frees target when it
// is not taken.
void take_operand_target(const read_plan &plan, const char *name, char *target,
                         operand_examination *outcome) {
  file_link *link = outcome->link;
  link->ok = true;
  if (!(plan.operands_stand_for_targets && S_ISDIR(outcome->target_status.st_mode))) {
    link->mode = outcome->target_status.st_mode;
    free(target);
    return;
  }
  outcome->takes_target_status = true;
  if (plan.dirs_as_files) {
    free(target);
    return;
  }
  file_link *label = link_record_or_null(name, link->mode, link->ok);
  if (!label) {
    free(target);
    operand_out_of_memory(outcome);
    return;
  }
  free(link);
  outcome->link = label;
  outcome->replaced_name = target;
}

// Reads the text of the link operand at site into outcome->link and, when
// plan asks, its target's status.
void examine_link_operand(const read_plan &plan, entry_site *site,
                          operand_examination *outcome) {
  const int result = read_link_text(site->where, outcome->status.st_size, &outcome->link);
  if (result != 0) {
    if (result < 0) operand_out_of_memory(outcome);
    else outcome->link_error = result;
    return;
  }
  const char *path = site_path(site);
  char *target = path ? target_path_or_null(path, outcome->link->name) : nullptr;
  if (!target) {
    operand_out_of_memory(outcome);
    return;
  }
  const bool examine = plan.operands_stand_for_targets || plan.link_target;
  if (!examine || status_of_path(target, true, &outcome->target_status) != 0) {
    free(target);
    return;
  }
  take_operand_target(plan, site->name, target, outcome);
}

}  // namespace

file_kind kind_of(const read_plan &plan, mode_t mode, bool command_line) {
  if (S_ISLNK(mode)) return kind_symlink;
  if (!S_ISDIR(mode)) return kind_normal;
  return command_line && !plan.dirs_as_files ? kind_arg_directory : kind_directory;
}

void examine_entry(const read_plan &plan, const char *name, const char *directory, int dir_fd,
                   file_details *details, examination *outcome) {
  *outcome = {};
  entry_site site;
  if (!place_entry(name, directory, dir_fd, &site)) {
    note_out_of_memory(outcome);
    return;
  }
  struct stat status;
  const file_location &where = site.where;
  if (const int errnum = disk().status_at(where.dir_fd, where.name, plan.follow_links, &status)) {
    outcome->status_error = errnum;
  } else {
    keep_status(status, plan.stamp, &details->status, &outcome->more);
    if (S_ISLNK(status.st_mode) && plan.link_text)
      examine_link_entry(plan, status.st_size, &site, outcome);
  }
  free(site.joined);
}

void examine_operand(const read_plan &plan, const char *name, const char *directory, int dir_fd,
                     operand_examination *outcome) {
  *outcome = {};
  entry_site site;
  if (!place_entry(name, directory, dir_fd, &site)) {
    operand_out_of_memory(outcome);
    return;
  }
  const file_location &where = site.where;
  if (const int errnum =
          disk().status_at(where.dir_fd, where.name, plan.follow_links, &outcome->status))
    outcome->status_error = errnum;
  else if (S_ISLNK(outcome->status.st_mode))
    examine_link_operand(plan, &site, outcome);
  free(site.joined);
}

int read_link_text(const file_location &where, off_t told, file_link **link) {
  // The status tells the text's length; a link that changed since may have
  // a longer one, so the buffer grows until the whole text fits. A length
  // the status cannot be trusted with starts small.
  constexpr off_t first_limit = 4096;
  size_t size = static_cast<size_t>(told > 0 && told < first_limit ? told : first_limit) + 1;
  auto *record = static_cast<file_link *>(malloc(sizeof(file_link) + size));
  if (!record) return -1;
  for (;;) {
    char *text = reinterpret_cast<char *>(record + 1);
    size_t length = 0;
    const int errnum = disk().read_link_at(where.dir_fd, where.name, text, size, &length);
    if (errnum != 0) {
      free(record);
      return errnum;
    }
    if (length < size) {
      text[length] = '\0';
      *record = {text, 0, false};
      *link = record;
      return 0;
    }
    size *= 2;
    auto *larger = static_cast<file_link *>(realloc(record, sizeof(file_link) + size));
    if (!larger) {
      free(record);
      return -1;
    }
    record = larger;
  }
}

char *target_path_or_null(const char *path, const char *link_text) {
  const char *slash = strrchr(path, '/');
  if (link_text[0] == '/' || !slash) return strdup(link_text);
  const size_t dir_length = static_cast<size_t>(slash - path) + 1;
  const size_t text_length = strlen(link_text);
  auto *joined = static_cast<char *>(malloc(dir_length + text_length + 2));
  if (!joined) return nullptr;
  memcpy(joined, path, dir_length);
  memcpy(joined + dir_length, link_text, text_length + 1);
  return joined;
}

size_t join_entry_path(char *buffer, size_t size, const char *directory, const char *name) {
  const size_t directory_length = strcmp(directory, ".") == 0 ? 0 : strlen(directory);
  const bool slash = directory_length > 0 && directory[directory_length - 1] != '/';
  const size_t name_length = strlen(name);
  const size_t length = directory_length + (slash ? 1 : 0) + name_length;
  if (size == 0) return length;
  size_t at = 0;
  const auto put = [&](const char *bytes, size_t count) {
    const size_t fits = count < size - 1 - at ? count : size - 1 - at;
    memcpy(buffer + at, bytes, fits);
    at += fits;
  };
  put(directory, directory_length);
  if (slash) put("/", 1);
  put(name, name_length);
  buffer[at] = '\0';
  return length;
}

void note_out_of_memory(examination *outcome) {
  outcome->out_of_memory = true;
  outcome->on_helper = on_helper_thread();
  if (outcome->on_helper) step_back_helpers();
}
