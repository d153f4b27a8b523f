// The system's implementation of the disk interface, over fstatat, fstat,
// readlinkat, openat (also of a place only, O_PATH), openat2, getdents64,
// lseek, fstatfs, the file-flags ioctl and close, and the pointer to the
// implementation in use.
#include "src/gather/disk.h"

#include <dirent.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <linux/openat2.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

// Directory entries are read with getdents64 straight from the descriptor
// opened, into a buffer of the directory's own: the C library's directory
// stream would cost a status call and two descriptor-flag calls on every
// opening to learn what the opening already ensures (a directory, opened
// for reading, closed on exec).
struct entry_buffer {
  size_t next;        // offset of the next entry in bytes
  size_t end;         // bytes the last read filled
  uint64_t position;  // where the next entry lies: the last d_off passed
  // How far peek_entry has looked ahead from next: the entries counted
  // (looked is 0 when it has not), the offset and position after them.
  size_t looked_from;
  size_t looked;
  size_t looked_next;
  uint64_t looked_position;
  alignas(dirent64) char bytes[directory_read_size];
};

entry_buffer *buffer_of(disk_directory *directory) {
  return static_cast<entry_buffer *>(directory->stream);
}

// Reads the next entries into an emptied buffer, at most size bytes.
entry_result fill_buffer(int fd, entry_buffer *buffer, size_t size, int *errnum) {
  const ssize_t got =
      getdents64(fd, buffer->bytes, size < sizeof buffer->bytes ? size : sizeof buffer->bytes);
  // A directory removed while open reads as ENOENT: its end, as the C
  // library's readdir has it.
  if (got == 0 || (got < 0 && errno == ENOENT)) return entry_end;
  if (got < 0) {
    *errnum = errno;
    return entry_failed;
  }
  buffer->next = 0;
  buffer->end = static_cast<size_t>(got);
  buffer->looked = 0;
  return entry_read;
}

// The entry at *offset in the buffer, which lies at *position: moves both
// past it. False for a deleted entry (inode number 0), which some file
// systems still return and readdir skips too.
bool take_record(const entry_buffer &buffer, size_t *offset, uint64_t *position,
                 disk_entry *entry) {
  const auto *item = reinterpret_cast<const dirent64 *>(buffer.bytes + *offset);
  *offset += item->d_reclen;
  const uint64_t at = *position;
  *position = static_cast<uint64_t>(item->d_off);
  if (item->d_ino == 0) return false;
  *entry = {item->d_name, item->d_type, at, *position};
  return true;
}

// The flags the C library's opendir uses. O_DIRECTORY refuses anything but
// a directory.
constexpr int reading_flags = O_RDONLY | O_NONBLOCK | O_DIRECTORY | O_CLOEXEC;

// Makes *directory of the directory just opened as fd for reading: gives it
// its buffer. Returns 0, or ENOMEM with fd closed.
int read_through(int fd, disk_directory *directory) {
  // Each directory has its own buffer, allocated by the thread that opens
  // it, so that it stays in that thread's arena and cache.
  auto *buffer = static_cast<entry_buffer *>(malloc(sizeof(entry_buffer)));
  if (!buffer) {
    close(fd);
    return ENOMEM;
  }
  buffer->next = buffer->end = 0;
  buffer->position = 0;
  buffer->looked = 0;
  *directory = {fd, buffer};
  return 0;
}

// Opens the directory name for reading into *directory, following a link
// in its last component when follow is set. Returns 0, or the error number.
int open_for_reading(int dir_fd, const char *name, bool follow, disk_directory *directory) {
  const int fd = openat(dir_fd, name, reading_flags | (follow ? 0 : O_NOFOLLOW));
  if (fd < 0) return errno;
  return read_through(fd, directory);
}

// Set for good once openat2 proves missing, or forbidden by a filter on
// system calls: every directory is then opened with openat alone.
std::atomic<bool> openat2_refused{false};

// Opens "name/." relative to dir_fd for reading: name itself, reached with
// no symbolic link and no mount crossed, once "." has been looked up in it,
// which needs the search permission on it. The descriptor, or -1 with errno
// set.
int open_dot_in(int dir_fd, const char *name) {
  const size_t length = strlen(name);
  char path[NAME_MAX + sizeof "/."];
  if (length > NAME_MAX) {
    errno = ENAMETOOLONG;
    return -1;
  }
  memcpy(path, name, length);
  memcpy(path + length, "/.", sizeof "/.");
  open_how how = {};
  how.flags = reading_flags;
  how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS | RESOLVE_NO_XDEV;
  return static_cast<int>(syscall(SYS_openat2, dir_fd, path, &how, sizeof how));
}

class system_disk_interface final : public disk_interface {
 public:
  int status_at(int dir_fd, const char *name, bool follow, struct stat *status) override {
    return fstatat(dir_fd, name, status, follow ? 0 : AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
  }

  int status_of(int fd, struct stat *status) override {
    return fstat(fd, status) == 0 ? 0 : errno;
  }

  int read_link_at(int dir_fd, const char *name, char *buffer, size_t size,
                   size_t *length) override {
    const ssize_t got = readlinkat(dir_fd, name, buffer, size);
    if (got < 0) return errno;
    *length = static_cast<size_t>(got);
    return 0;
  }

  int open_directory_at(int dir_fd, const char *name, bool follow,
                        disk_directory *directory) override {
    return open_for_reading(dir_fd, name, follow, directory);
  }

  int open_subdirectory_at(int dir_fd, const char *name, bool parent_checks_locally,
                           disk_directory *directory) override {
    if (parent_checks_locally && !openat2_refused.load(std::memory_order_relaxed)) {
      const int fd = open_dot_in(dir_fd, name);
      if (fd >= 0) {
        const int made = read_through(fd, directory);
        if (made == 0) {
          directory->searched = true;
          directory->local_checks = 1;
        }
        return made;
      }
      // Errors that no directory's permissions, kind or place give: the
      // call itself is missing or forbidden here.
      if (errno == ENOSYS || errno == EPERM || errno == EINVAL || errno == E2BIG)
        openat2_refused.store(true, std::memory_order_relaxed);
    }
    const int opened = open_for_reading(dir_fd, name, false, directory);
    if (opened == 0 && !parent_checks_locally) directory->local_checks = 0;
    return opened;
  }

  bool checks_permissions_locally(int fd) override {
    struct statfs system;
    if (fstatfs(fd, &system) != 0) return false;
    switch (system.f_type) {
      case EXT4_SUPER_MAGIC:  // also ext2 and ext3
      case XFS_SUPER_MAGIC:
      case BTRFS_SUPER_MAGIC:
      case F2FS_SUPER_MAGIC:
      case TMPFS_MAGIC:
      case RAMFS_MAGIC:
        return true;
      default:
        return false;
    }
  }

  int open_place_at(int dir_fd, const char *name, int *fd) override {
    const int opened = openat(dir_fd, name, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (opened < 0) return errno;
    *fd = opened;
    return 0;
  }

  void close_place(int fd) override { close(fd); }

  entry_result read_entry_sized(disk_directory *directory, size_t size, disk_entry *entry,
                                int *errnum) override {
    entry_buffer *buffer = buffer_of(directory);
    for (;;) {
      if (buffer->next >= buffer->end) {
        const entry_result filled = fill_buffer(directory->fd, buffer, size, errnum);
        if (filled != entry_read) return filled;
      }
      if (take_record(*buffer, &buffer->next, &buffer->position, entry)) return entry_read;
    }
  }

  entry_result peek_entry(disk_directory *directory, size_t size, size_t *ahead, disk_entry *entry,
                          int *errnum) override {
    entry_buffer *buffer = buffer_of(directory);
    if (buffer->next >= buffer->end) {
      if (*ahead > 0) return entry_end;
      const entry_result filled = fill_buffer(directory->fd, buffer, size, errnum);
      if (filled != entry_read) return filled;
    }
    // On from where the last look stopped, when it looked from the same
    // entry and not past the one asked for: looking at every entry of a
    // read in turn passes each once.
    size_t count = 0;
    size_t offset = buffer->next;
    uint64_t position = buffer->position;
    if (buffer->looked > 0 && buffer->looked_from == buffer->next && buffer->looked <= *ahead) {
      count = buffer->looked;
      offset = buffer->looked_next;
      position = buffer->looked_position;
    }
    while (offset < buffer->end) {
      if (!take_record(*buffer, &offset, &position, entry) || count++ < *ahead) continue;
      buffer->looked_from = buffer->next;
      buffer->looked = count;
      buffer->looked_next = offset;
      buffer->looked_position = position;
      *ahead = count;
      return entry_read;
    }
    return entry_end;
  }

  int seek_directory(disk_directory *directory, uint64_t position) override {
    entry_buffer *buffer = buffer_of(directory);
    buffer->next = buffer->end = 0;
    if (position > static_cast<uint64_t>(INT64_MAX)) return EINVAL;
    const off_t reached = lseek(directory->fd, static_cast<off_t>(position), SEEK_SET);
    if (reached < 0) return errno;
    if (static_cast<uint64_t>(reached) != position) return EINVAL;
    buffer->position = position;
    return 0;
  }

  int reopen_directory(int fd, disk_directory *copy) override {
    return open_for_reading(fd, ".", true, copy);
  }

  bool hash_ordered(int fd) override {
    struct statfs system;
    int flags = 0;
    return fstatfs(fd, &system) == 0 && system.f_type == EXT4_SUPER_MAGIC &&
           ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_INDEX_FL) != 0;
  }

  int close_directory(disk_directory *directory) override {
    free(directory->stream);
    const int failed = close(directory->fd);
    *directory = {-1, nullptr};
    return failed == 0 ? 0 : errno;
  }
};

// The system's implementation is never destroyed: read-ahead helpers, which
// are not stopped at exit, may still close the directories they hold while
// the process ends.
union lasting_disk {
  constexpr lasting_disk() : disk() {}
  ~lasting_disk() {}
  system_disk_interface disk;
};

constinit lasting_disk the_system_disk;
constinit disk_interface *current_disk = &the_system_disk.disk;

}  // namespace

disk_interface &system_disk() { return the_system_disk.disk; }

disk_interface &disk() { return *current_disk; }

disk_interface *use_disk(disk_interface *implementation) {
  disk_interface *replaced = current_disk;
  current_disk = implementation ? implementation : &the_system_disk.disk;
  return replaced;
}
