// Faults on demand, for end-to-end tests: loaded into the program under test
// with LD_PRELOAD, this library stands in front of a few C library calls and
// makes them fail, or changes the file system just before them, when an
// environment variable asks for it. Without those variables every call goes
// straight through.
//
//   VESK_FAIL_GETPWUID=ERRNO[:COUNT]   getpwuid finds nothing and sets errno to
//   VESK_FAIL_GETGRGID=ERRNO[:COUNT]   ERRNO (a number, or EMFILE, ENOMEM, EIO,
//                                      ENFILE), the first COUNT times (default:
//                                      every time); ERRNO 0 is "no such id".
//   VESK_FAIL_READDIR_IN=NAME:ERRNO    reading a directory whose last path
//                                      component is NAME fails with ERRNO where
//                                      its entries end.
//   VESK_SWAP_ON_OPEN=NAME:TARGET      just before the program first opens a
//                                      file whose last path component is NAME,
//                                      that file is renamed to NAME.moved and a
//                                      symbolic link to TARGET takes its place:
//                                      a directory swapped between the moment
//                                      its status was read and its opening.
//   VESK_SWAP_PARENT_ON_OPEN=NAME:TARGET the same for the directory that holds
//                                      the file first opened whose last path
//                                      component is NAME (the directory part
//                                      of the path, or the directory open as
//                                      the descriptor it is opened relative
//                                      to): a directory above swapped after
//                                      its entries were found.
//                                      An opening of "NAME/." (the program
//                                      opens some directories so, with
//                                      openat2) counts as one of NAME.
//   VESK_FAIL_THREAD_START=N           pthread_create fails with EAGAIN from
//                                      its Nth call on (1: every call), as when
//                                      the system allows no more threads or has
//                                      no memory for their stacks.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <grp.h>
#include <pthread.h>
#include <pwd.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <sys/syscall.h>

#include <atomic>
#include <cerrno>

namespace {

// An error number from its name or its decimal value, which ends text or
// is followed by ':'.
int errno_of(const char *text) {
  static const struct {
    const char *name;
    int value;
  } names[] = {{"EMFILE", EMFILE}, {"ENFILE", ENFILE}, {"ENOMEM", ENOMEM}, {"EIO", EIO}};
  const size_t length = strcspn(text, ":");
  for (const auto &entry : names)
    if (strlen(entry.name) == length && strncmp(text, entry.name, length) == 0) return entry.value;
  return atoi(text);
}

// The part of text after the first ':', or null.
const char *after_colon(const char *text) {
  const char *colon = strchr(text, ':');
  return colon ? colon + 1 : nullptr;
}

// The last component of path.
const char *last_component(const char *path) {
  const char *slash = strrchr(path, '/');
  return slash ? slash + 1 : path;
}

// Whether name equals the text before the first ':' of rule.
bool names_match(const char *rule, const char *name) {
  const char *colon = strchr(rule, ':');
  const size_t length = colon ? static_cast<size_t>(colon - rule) : strlen(rule);
  return strlen(name) == length && strncmp(rule, name, length) == 0;
}

template <class F>
F next_function(const char *name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// One of the lookups: fails as the variable says, for as many calls as it says.
struct lookup_fault {
  const char *variable;
  bool read = false;
  bool active = false;
  int errnum = 0;
  long left = -1;  // failures still to come; -1: every call

  // Whether this call is to fail; sets errno for it.
  bool strike() {
    if (!read) {
      read = true;
      if (const char *rule = getenv(variable)) {
        active = true;
        errnum = errno_of(rule);
        if (const char *count = after_colon(rule)) left = atol(count);
      }
    }
    if (!active || left == 0) return false;
    if (left > 0) --left;
    errno = errnum;
    return true;
  }
};

lookup_fault user_fault{"VESK_FAIL_GETPWUID"};
lookup_fault group_fault{"VESK_FAIL_GETGRGID"};

// Whether the directory open as fd is one whose reading is to fail at its
// end: its last path component is the one VESK_FAIL_READDIR_IN names.
bool failing_directory(int fd) {
  const char *rule = getenv("VESK_FAIL_READDIR_IN");
  if (!rule) return false;
  char link[64], path[4096];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t length = readlink(link, path, sizeof path - 1);
  if (length <= 0) return false;
  path[length] = '\0';
  return names_match(rule, last_component(path));
}

// Renames the file at path (relative to dir_fd) to path.moved and puts a
// symbolic link to target in its place; errno is kept.
void swap_for_link(int dir_fd, const char *path, const char *target) {
  const int saved = errno;
  char aside[4096];
  snprintf(aside, sizeof aside, "%s.moved", path);
  if (renameat(dir_fd, path, dir_fd, aside) == 0) symlinkat(target, dir_fd, path);
  errno = saved;
}

// Each swap happens once, whichever thread opens first.
std::atomic<bool> swapped{false};
std::atomic<bool> parent_swapped{false};

void swap_before_open(int dir_fd, const char *path) {
  const char *rule = getenv("VESK_SWAP_ON_OPEN");
  if (!rule || !names_match(rule, last_component(path)) || swapped.exchange(true)) return;
  swap_for_link(dir_fd, path, after_colon(rule));
}

void swap_parent_before_open(int dir_fd, const char *path) {
  const char *rule = getenv("VESK_SWAP_PARENT_ON_OPEN");
  if (!rule || !names_match(rule, last_component(path))) return;
  char parent[4096];
  if (const char *slash = strrchr(path, '/')) {
    const size_t length = slash == path ? 1 : static_cast<size_t>(slash - path);
    if (length >= sizeof parent) return;
    memcpy(parent, path, length);
    parent[length] = '\0';
  } else {
    // The directory open as dir_fd, by the path it has now.
    if (dir_fd == AT_FDCWD) return;
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", dir_fd);
    const ssize_t length = readlink(link, parent, sizeof parent - 1);
    if (length <= 0) return;
    parent[length] = '\0';
  }
  if (parent_swapped.exchange(true)) return;
  swap_for_link(dir_fd, parent, after_colon(rule));
}

std::atomic<long> thread_starts{0};

// Whether this start of a thread is one VESK_FAIL_THREAD_START refuses.
bool thread_start_refused() {
  const char *rule = getenv("VESK_FAIL_THREAD_START");
  if (!rule) return false;
  const long first_refused = atol(rule);
  return thread_starts.fetch_add(1) + 1 >= first_refused;
}

mode_t mode_argument(int flags, va_list arguments) {
  return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(arguments, mode_t) : 0;
}

}  // namespace

extern "C" {

passwd *getpwuid(uid_t uid) {
  if (user_fault.strike()) return nullptr;
  static auto next = next_function<passwd *(*)(uid_t)>("getpwuid");
  return next(uid);
}

group *getgrgid(gid_t gid) {
  if (group_fault.strike()) return nullptr;
  static auto next = next_function<group *(*)(gid_t)>("getgrgid");
  return next(gid);
}

// Directories are read with getdents64 on their descriptor; its end (a read
// of no bytes) is a failure instead in the directory named.
ssize_t getdents64(int fd, void *buffer, size_t size) {
  static auto next = next_function<ssize_t (*)(int, void *, size_t)>("getdents64");
  const ssize_t got = next(fd, buffer, size);
  if (got != 0 || !failing_directory(fd)) return got;
  const char *reason = after_colon(getenv("VESK_FAIL_READDIR_IN"));
  errno = reason ? errno_of(reason) : EIO;
  return -1;
}

int pthread_create(pthread_t *thread, const pthread_attr_t *attributes, void *(*routine)(void *),
                   void *argument) {
  if (thread_start_refused()) return EAGAIN;
  static auto next = next_function<int (*)(pthread_t *, const pthread_attr_t *,
                                           void *(*)(void *), void *)>("pthread_create");
  return next(thread, attributes, routine, argument);
}

int openat(int dir_fd, const char *path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = mode_argument(flags, arguments);
  va_end(arguments);
  swap_before_open(dir_fd, path);
  swap_parent_before_open(dir_fd, path);
  static auto next = next_function<int (*)(int, const char *, int, ...)>("openat");
  return next(dir_fd, path, flags, mode);
}

// The program opens some directories with openat2, by way of syscall, as
// "NAME/.": the swaps apply to NAME as they do to an openat of it.
long syscall(long number, ...) {
  va_list arguments;
  va_start(arguments, number);
  long argument[6];
  for (long &each : argument) each = va_arg(arguments, long);
  va_end(arguments);
  if (number == SYS_openat2) {
    const int dir_fd = static_cast<int>(argument[0]);
    const char *path = reinterpret_cast<const char *>(argument[1]);
    char name[4096];
    const size_t length = strlen(path);
    if (length >= 2 && length < sizeof name && strcmp(path + length - 2, "/.") == 0) {
      memcpy(name, path, length - 2);
      name[length - 2] = '\0';
      swap_before_open(dir_fd, name);
      swap_parent_before_open(dir_fd, name);
    }
  }
  static auto next = next_function<long (*)(long, ...)>("syscall");
  return next(number, argument[0], argument[1], argument[2], argument[3], argument[4],
              argument[5]);
}

int openat64(int dir_fd, const char *path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = mode_argument(flags, arguments);
  va_end(arguments);
  swap_before_open(dir_fd, path);
  swap_parent_before_open(dir_fd, path);
  static auto next = next_function<int (*)(int, const char *, int, ...)>("openat64");
  return next(dir_fd, path, flags, mode);
}

}  // extern "C"
