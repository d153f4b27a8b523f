// The system's implementation of the disk interface, over fstatat, fstat,
// readlinkat, openat (also of a place only, O_PATH), getdents64 and close,
// and the pointer to the implementation in use.
#include "src/gather/disk.h"

#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace {

// Directory entries are read with getdents64 straight from the descriptor
// opened, into a buffer of the directory's own: the C library's directory
// stream would cost a status call and two descriptor-flag calls on every
// opening to learn what the opening already ensures (a directory, opened
// for reading, closed on exec). Larger buffers (up to 256 KiB) read a
// large directory no faster.
constexpr size_t entry_buffer_size = 32 * 1024;

struct entry_buffer {
  size_t next;  // offset of the next entry in bytes
  size_t end;   // bytes the last read filled
  alignas(dirent64) char bytes[entry_buffer_size];
};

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
    // The flags the C library's opendir uses, and O_NOFOLLOW on request.
    // O_DIRECTORY refuses anything but a directory.
    const int flags = O_RDONLY | O_NONBLOCK | O_DIRECTORY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW);
    const int fd = openat(dir_fd, name, flags);
    if (fd < 0) return errno;
    // Each directory has its own buffer, allocated by the thread that opens
    // it, so that it stays in that thread's arena and cache.
    auto *buffer = static_cast<entry_buffer *>(malloc(sizeof(entry_buffer)));
    if (!buffer) {
      close(fd);
      return ENOMEM;
    }
    buffer->next = buffer->end = 0;
    *directory = {fd, buffer};
    return 0;
  }

  int open_place_at(int dir_fd, const char *name, int *fd) override {
    const int opened = openat(dir_fd, name, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (opened < 0) return errno;
    *fd = opened;
    return 0;
  }

  void close_place(int fd) override { close(fd); }

  entry_result read_entry(disk_directory *directory, disk_entry *entry, int *errnum) override {
    auto *buffer = static_cast<entry_buffer *>(directory->stream);
    for (;;) {
      if (buffer->next >= buffer->end) {
        const ssize_t got = getdents64(directory->fd, buffer->bytes, sizeof buffer->bytes);
        // A directory removed while open reads as ENOENT: its end, as the C
        // library's readdir has it.
        if (got == 0 || (got < 0 && errno == ENOENT)) return entry_end;
        if (got < 0) {
          *errnum = errno;
          return entry_failed;
        }
        buffer->next = 0;
        buffer->end = static_cast<size_t>(got);
      }
      const auto *item = reinterpret_cast<const dirent64 *>(buffer->bytes + buffer->next);
      buffer->next += item->d_reclen;
      // An entry with inode number 0 is a deleted one some file systems
      // still return; readdir skips it too.
      if (item->d_ino == 0) continue;
      *entry = {item->d_name, item->d_type};
      return entry_read;
    }
  }

  int close_directory(disk_directory *directory) override {
    free(directory->stream);
    const int failed = close(directory->fd);
    *directory = {-1, nullptr};
    return failed == 0 ? 0 : errno;
  }
};

// The system's implementation is never destroyed: gatherer threads, which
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
