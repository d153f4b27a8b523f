// The system's implementation of the disk interface, over fstatat,
// readlinkat, openat with fdopendir, readdir and closedir, and the pointer
// to the implementation in use.
#include "src/gather/disk.h"

#include <dirent.h>
#include <unistd.h>

#include <cerrno>

namespace {

class system_disk_interface final : public disk_interface {
 public:
  int status_at(int dir_fd, const char *name, bool follow, struct stat *status) override {
    const int flags = (follow ? 0 : AT_SYMLINK_NOFOLLOW) | (name[0] == '\0' ? AT_EMPTY_PATH : 0);
    return fstatat(dir_fd, name, status, flags) == 0 ? 0 : errno;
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
    const int flags = O_RDONLY | O_NONBLOCK | O_DIRECTORY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW);
    const int fd = openat(dir_fd, name, flags);
    if (fd < 0) return errno;
    DIR *stream = fdopendir(fd);
    if (!stream) {
      const int errnum = errno;
      close(fd);
      return errnum;
    }
    *directory = {fd, stream};
    return 0;
  }

  entry_result read_entry(disk_directory *directory, disk_entry *entry, int *errnum) override {
    // readdir tells the end from a failure only by errno.
    errno = 0;
    const dirent *item = readdir(static_cast<DIR *>(directory->stream));
    if (!item) {
      if (errno == 0) return entry_end;
      *errnum = errno;
      return entry_failed;
    }
    *entry = {item->d_name, item->d_type};
    return entry_read;
  }

  int close_directory(disk_directory *directory) override {
    const int failed = closedir(static_cast<DIR *>(directory->stream));
    *directory = {-1, nullptr};
    return failed == 0 ? 0 : errno;
  }
};

system_disk_interface the_system_disk;
disk_interface *current_disk = &the_system_disk;

}  // namespace

disk_interface &system_disk() { return the_system_disk; }

disk_interface &disk() { return *current_disk; }

disk_interface *use_disk(disk_interface *implementation) {
  disk_interface *replaced = current_disk;
  current_disk = implementation ? implementation : &the_system_disk;
  return replaced;
}
