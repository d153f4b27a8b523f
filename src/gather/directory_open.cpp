// Opening a directory that is to be listed and checking that it is the one
// found (see directory_open.h).
#include "src/gather/directory_open.h"

#include <fcntl.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "lib/base_name.h"
#include "lib/diagnose.h"
#include "src/base/run_state.h"
#include "src/gather/disk.h"

file_identity identity_of(const struct stat &status) { return {status.st_dev, status.st_ino, true}; }

namespace {

// Whether status is that of the file identity names.
bool same_file(const struct stat &status, const file_identity &identity) {
  return status.st_dev == identity.dev && status.st_ino == identity.ino;
}

// Whether the directory open as fd, whose status is own, is the one found
// as self (anything, when self was not read). A directory found with its
// status may since have had a file system mounted on it (an automounted
// directory is mounted when it is opened): the root of that one, on another
// device than the directory above it, is then accepted in its place, being
// reached by the same name. Where the directory lies is settled before: it
// was opened in the directory it was found in, or by a path followed as
// given.
bool is_found_directory(int fd, const struct stat &own, const file_identity &self) {
  if (!self.known || same_file(own, self)) return true;
  struct stat up;
  return disk().status_at(fd, "..", false, &up) == 0 && own.st_dev != up.st_dev;
}

// Opens as a place, for opening the entry at path in it, the directory that
// path names without its last component, and confirms that it is the
// directory the entry was found in (check.parent). Returns its descriptor,
// or -1 with *outcome telling why: it could not be opened, or its status
// read, or it is another directory (also when the parent's identity is not
// known: nothing then confirms where the entry lies).
int open_found_parent(const char *path, const directory_check &check, open_outcome *outcome) {
  if (!check.parent.known) {
    outcome->replaced = true;
    return -1;
  }
  // The path up to its last component, without the slashes before it
  // (those of "/" kept); "." for a path of one component.
  size_t length = static_cast<size_t>(base_name(path) - path);
  while (length > 1 && path[length - 1] == '/') --length;
  char parent[PATH_MAX];
  if (length == 0) parent[length++] = '.';
  else memcpy(parent, path, length);
  parent[length] = '\0';
  int place;
  if (const int errnum = disk().open_place_at(AT_FDCWD, parent, &place)) {
    outcome->open_error = errnum;
    return -1;
  }
  struct stat up;
  const int errnum = disk().status_of(place, &up);
  if (errnum == 0 && same_file(up, check.parent)) return place;
  if (errnum == 0)
    outcome->replaced = true;
  else
    outcome->status_error = errnum;
  disk().close_place(place);
  return -1;
}

}  // namespace

bool open_checked_directory(const read_plan &plan, const char *path,
                            const directory_check &check, disk_directory *directory,
                            open_outcome *outcome, bool identity_wanted) {
  *outcome = {};
  // A path at the system's length limit cannot be opened, and is given
  // whole so that opening it fails as it should.
  const bool openable = strlen(path) < PATH_MAX;
  // An entry of a listed directory is opened by its name in that directory,
  // so that nothing put in place of a directory above it can lead
  // elsewhere: in the one held open for it, or else in the one its path
  // leads to, once that is confirmed to be the one listed.
  const bool held = check.from && openable;
  const bool placed = !held && check.no_follow && openable;
  int place = -1;
  if (placed && (place = open_found_parent(path, check, outcome)) < 0) return false;
  const int dir_fd = held ? check.from->directory.fd : placed ? place : AT_FDCWD;
  const char *name = held || placed ? base_name(path) : path;
  // One held open for it may let its opening prove that it can be searched.
  const int opened =
      held && check.no_follow
          ? disk().open_subdirectory_at(dir_fd, name, check.from->directory.local_checks == 1,
                                        directory)
          : disk().open_directory_at(dir_fd, name, !check.no_follow, directory);
  if (placed) disk().close_place(place);
  if (opened != 0) {
    outcome->open_error = opened;
    return false;
  }
  // Only its own identity is left to compare.
  if (check.self.known || (plan.recurse && (!held || identity_wanted))) {
    struct stat own;
    const int errnum = disk().status_of(directory->fd, &own);
    if (errnum == 0 && !is_found_directory(directory->fd, own, check.self))
      outcome->replaced = true;
    else
      outcome->status_error = errnum;
    if (outcome->replaced || errnum != 0) {
      disk().close_directory(directory);
      return false;
    }
    outcome->identity = identity_of(own);
    outcome->size = own.st_size;
  }
  return true;
}

void report_open_failure(const char *path, const open_outcome &outcome) {
  if (outcome.replaced) {
    report_replaced(path);
    return;
  }
  // The C library's directory stream could not be allocated: not a
  // directory that cannot be read, but the end of the run.
  if (outcome.open_error == ENOMEM) out_of_memory();
  report_failure(path, outcome.open_error ? outcome.open_error : outcome.status_error);
}
