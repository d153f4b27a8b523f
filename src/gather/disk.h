// The file system as the reading sees it: a narrow interface over the few
// calls that read it (status, link text, directory entries and their
// positions), so that the gathering above it can be tested on a scripted
// disk.
//
// Every call takes plain data and returns plain data: an error number
// instead of errno, results in the caller's records. The system's
// implementation keeps no state but each open directory's, so several
// threads may call it at once, each reading directories of its own. The
// only process-wide state is the pointer to the implementation in use.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>

// A directory opened for reading: its descriptor, by which names inside it
// are examined, and the implementation's own reading state; and what its
// opening proved (see open_subdirectory_at).
struct disk_directory {
  int fd;
  void *stream;
  // Names in it can be looked up: the search permission that reading the
  // status of any of its entries needs was checked when it was opened.
  bool searched = false;
  // It lies on a file system that checks permissions itself: 1 yes, 0 no,
  // -1 not known yet (checks_permissions_locally tells).
  signed char local_checks = -1;
};

// One entry read from a directory: its name (valid until the next read,
// seek or close) and its type as the directory records it (a DT_ value of
// <dirent.h>; DT_UNKNOWN when the file system does not say); and where it
// lies: position, from which a read gives it first (where reading stood
// before it: 0, the position sought, or the after of the entry before it,
// deleted or not), and after, the position of what follows it (its d_off).
// In a hash-ordered directory entries of equal hash share one position.
struct disk_entry {
  const char *name;
  unsigned char type;
  uint64_t position;
  uint64_t after;
};

// The most one read of a directory asks for: the system implementation's
// buffer. Larger reads (up to 256 KiB) read a large directory no faster.
constexpr size_t directory_read_size = 32 * 1024;

// The bytes an entry whose name is length bytes long takes in a read: its
// record, the name terminated, rounded up to 8 bytes.
constexpr size_t entry_record_size(size_t length) {
  return (offsetof(dirent64, d_name) + length + 1 + 7) / 8 * 8;
}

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
  // reading, or one of the standard streams), which needs no search
  // permission in it. Returns 0, or the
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

  // Opens the directory name, an entry of the directory open as dir_fd, for
  // reading into *directory, refusing a symbolic link in its place, as
  // open_directory_at with follow off does. When parent_checks_locally (the
  // directory at dir_fd lies on a file system that checks permissions
  // itself), it is first opened by looking up "." in it, on the same file
  // system only: that opening checks the search permission a status read of
  // any entry in it would, and sets directory->searched (and local_checks,
  // which it shares with its parent). Otherwise, or when that fails, it is
  // opened as open_directory_at does, and what that returns is returned;
  // below a parent that does not check locally it is taken not to either
  // (local_checks 0), so that nothing is asked of a network file system
  // for each of its directories.
  virtual int open_subdirectory_at(int dir_fd, const char *name, bool parent_checks_locally,
                                   disk_directory *directory) = 0;

  // Whether the directory open as fd lies on a file system whose permission
  // checks the kernel makes itself (a local disk or memory file system), so
  // that looking up "." in a directory checks what looking up any name in
  // it does. False for file systems served elsewhere (network, FUSE), whose
  // server may refuse what the kernel let through, and when it cannot be
  // told.
  virtual bool checks_permissions_locally(int fd) = 0;

  // Opens the directory name (following links) as a place only: a
  // descriptor that names it, for opening names relative to it and reading
  // its status, which reads nothing of the directory and needs no
  // permission on it. Returns 0 with *fd set, or the error number.
  virtual int open_place_at(int dir_fd, const char *name, int *fd) = 0;

  // Closes a descriptor open_place_at gave.
  virtual void close_place(int fd) = 0;

  // Reads the next entry of an open directory into *entry; when none is
  // read ahead, one read of at most size bytes (at least one entry's,
  // directory_read_size at most) fetches the next ones. Deleted entries
  // (index number 0, which some file systems give) are skipped here, and
  // only here. entry_failed sets *errnum; the directory stays open until
  // closed.
  virtual entry_result read_entry_sized(disk_directory *directory, size_t size, disk_entry *entry,
                                        int *errnum) = 0;

  // read_entry_sized with reads of directory_read_size.
  entry_result read_entry(disk_directory *directory, disk_entry *entry, int *errnum) {
    return read_entry_sized(directory, directory_read_size, entry, errnum);
  }

  // Looks at the entries the next reads will give without giving them: the
  // one *ahead entries after the next (0: the next), counting it in *ahead.
  // When none is read ahead, looking at the next one makes one read of at
  // most size bytes, as read_entry_sized would. entry_end when nothing more
  // is read ahead (with *ahead 0: the directory's end); entry_failed sets
  // *errnum when that read fails, which the next read then meets again.
  // The names looked at stay valid together until the next read, seek or
  // close.
  virtual entry_result peek_entry(disk_directory *directory, size_t size, size_t *ahead,
                                  disk_entry *entry, int *errnum) = 0;

  // Makes the next read start at position: at the entry that lies there
  // (one given by the directory's entries), or in a hash-ordered directory
  // at the first entry at or after it. Entries read ahead are dropped.
  // Returns 0, or the error number (the position is then unknown).
  virtual int seek_directory(disk_directory *directory, uint64_t position) = 0;

  // Opens the directory open as fd (for reading, or as a place) again into
  // *copy: a descriptor of its own, whose reads and seeks leave fd's alone,
  // at the directory's start. The caller checks with status_of that it is
  // still the same directory. Returns 0, or the error number (and *copy is
  // untouched).
  virtual int reopen_directory(int fd, disk_directory *copy) = 0;

  // Whether the directory open as fd is hash-ordered: its entries are read
  // in the order of their names' hashes and a position is a hash, so that a
  // read from any position gives the entries at or after it (an ext4
  // directory with a hash index). False when that cannot be told.
  virtual bool hash_ordered(int fd) = 0;

  // Closes an open directory, also after a failed read. Returns 0, or the
  // error number.
  virtual int close_directory(disk_directory *directory) = 0;
};

// The implementation the reading calls: the system's unless replaced.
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
