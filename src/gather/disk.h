// The file system as the gatherer sees it: a narrow interface over the few
// calls that read it (status, link text, directory entries), so that the
// gathering above it can be tested on a scripted disk.
//
// Every call takes plain data and returns plain data: an error number
// instead of errno, results in the caller's records. The system's
// implementation keeps no state, so several threads may call it at once.
// The only process-wide state is the pointer to the implementation in use.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <cstddef>

// A directory opened for reading: its descriptor, by which names inside it
// are examined, and the implementation's own reading state.
struct disk_directory {
  int fd;
  void *stream;
};

// One entry read from a directory: its name (valid until the next read or
// the close) and its type as the directory records it (a DT_ value of
// <dirent.h>; DT_UNKNOWN when the file system does not say).
struct disk_entry {
  const char *name;
  unsigned char type;
};

enum entry_result {
  entry_read,    // an entry was read
  entry_end,     // no more entries
  entry_failed,  // reading failed; the error number says why
};

// A file is named by a directory descriptor and a name relative to it; the
// descriptor AT_FDCWD makes the name a path from the working directory.
class disk_interface {
 public:
  virtual ~disk_interface() = default;

  // Reads the status of name, following a final symbolic link when follow is
  // set. A name is always a name: the empty one names no file and fails with
  // ENOENT, as every call given it does. Returns 0, or the error number.
  virtual int status_at(int dir_fd, const char *name, bool follow, struct stat *status) = 0;

  // Reads the status of the file open as fd (a directory held open for
  // reading), which needs no search permission in it. Returns 0, or the
  // error number.
  virtual int status_of(int fd, struct stat *status) = 0;

  // Reads the target text of the symbolic link name into buffer, at most size
  // bytes, unterminated, and stores in *length how many it read (size when
  // the text may have been cut). Returns 0, or the error number.
  virtual int read_link_at(int dir_fd, const char *name, char *buffer, size_t size,
                           size_t *length) = 0;

  // Opens the directory name for reading into *directory. With follow off,
  // a symbolic link in the last component is refused (ENOTDIR). Returns 0,
  // or the error number (and *directory is untouched).
  virtual int open_directory_at(int dir_fd, const char *name, bool follow,
                                disk_directory *directory) = 0;

  // Opens the directory name (following links) as a place only: a
  // descriptor that names it, for opening names relative to it and reading
  // its status, which reads nothing of the directory and needs no
  // permission on it. Returns 0 with *fd set, or the error number.
  virtual int open_place_at(int dir_fd, const char *name, int *fd) = 0;

  // Closes a descriptor open_place_at gave.
  virtual void close_place(int fd) = 0;

  // Reads the next entry of an open directory into *entry. entry_failed sets
  // *errnum; the directory stays open until closed.
  virtual entry_result read_entry(disk_directory *directory, disk_entry *entry,
                                  int *errnum) = 0;

  // Closes an open directory, also after a failed read. Returns 0, or the
  // error number.
  virtual int close_directory(disk_directory *directory) = 0;
};

// The implementation the gatherer calls: the system's unless replaced.
disk_interface &disk();

// Puts implementation in place of the current one (null: the system's) and
// returns the one it replaces.
disk_interface *use_disk(disk_interface *implementation);

// The system's implementation.
disk_interface &system_disk();

// Status by path from the working directory.
inline int status_of_path(const char *path, bool follow, struct stat *status) {
  return disk().status_at(AT_FDCWD, path, follow, status);
}
