/* Preloaded into the listed program by the differential run to make some
 * directory entries vanish: a name whose last component starts with
 * "vanish" is still returned by readdir, but every later look at it
 * (status, link target, opening it) fails with ENOENT, as when the file is
 * removed between reading the directory and examining the entry. The
 * outcome of that race is then the same on every run, so two programs can
 * be compared on it.
 *
 * Built by differential.py with the system's C compiler:
 *   cc -shared -fPIC -O2 -o vanish.so vanish.c -ldl
 */
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

static int vanished(const char *path) {
  if (!path) return 0;
  const char *slash = strrchr(path, '/');
  const char *last = slash ? slash + 1 : path;
  return strncmp(last, "vanish", 6) == 0;
}

#define REAL(name) static __typeof__(name) *real_##name; \
  if (!real_##name) real_##name = (__typeof__(name) *)dlsym(RTLD_NEXT, #name)

#define GONE(path, fail) do { if (vanished(path)) { errno = ENOENT; return fail; } } while (0)

int stat(const char *path, struct stat *buf) {
  REAL(stat);
  GONE(path, -1);
  return real_stat(path, buf);
}

int lstat(const char *path, struct stat *buf) {
  REAL(lstat);
  GONE(path, -1);
  return real_lstat(path, buf);
}

int fstatat(int dir, const char *path, struct stat *buf, int flags) {
  REAL(fstatat);
  GONE(path, -1);
  return real_fstatat(dir, path, buf, flags);
}

int stat64(const char *path, struct stat64 *buf) {
  REAL(stat64);
  GONE(path, -1);
  return real_stat64(path, buf);
}

int lstat64(const char *path, struct stat64 *buf) {
  REAL(lstat64);
  GONE(path, -1);
  return real_lstat64(path, buf);
}

int fstatat64(int dir, const char *path, struct stat64 *buf, int flags) {
  REAL(fstatat64);
  GONE(path, -1);
  return real_fstatat64(dir, path, buf, flags);
}

int statx(int dir, const char *path, int flags, unsigned mask, struct statx *buf) {
  REAL(statx);
  GONE(path, -1);
  return real_statx(dir, path, flags, mask, buf);
}

ssize_t readlink(const char *path, char *buf, size_t size) {
  REAL(readlink);
  GONE(path, -1);
  return real_readlink(path, buf, size);
}

ssize_t readlinkat(int dir, const char *path, char *buf, size_t size) {
  REAL(readlinkat);
  GONE(path, -1);
  return real_readlinkat(dir, path, buf, size);
}

DIR *opendir(const char *path) {
  REAL(opendir);
  GONE(path, NULL);
  return real_opendir(path);
}

int open(const char *path, int flags, ...) {
  REAL(open);
  GONE(path, -1);
  va_list args;
  va_start(args, flags);
  mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? va_arg(args, mode_t) : 0;
  va_end(args);
  return real_open(path, flags, mode);
}

int open64(const char *path, int flags, ...) {
  REAL(open64);
  GONE(path, -1);
  va_list args;
  va_start(args, flags);
  mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? va_arg(args, mode_t) : 0;
  va_end(args);
  return real_open64(path, flags, mode);
}

int openat(int dir, const char *path, int flags, ...) {
  REAL(openat);
  GONE(path, -1);
  va_list args;
  va_start(args, flags);
  mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? va_arg(args, mode_t) : 0;
  va_end(args);
  return real_openat(dir, path, flags, mode);
}

int openat64(int dir, const char *path, int flags, ...) {
  REAL(openat64);
  GONE(path, -1);
  va_list args;
  va_start(args, flags);
  mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? va_arg(args, mode_t) : 0;
  va_end(args);
  return real_openat64(dir, path, flags, mode);
}

/* Directories are also opened as "NAME/." with openat2, by way of syscall:
 * such an opening looks at NAME. */
long syscall(long number, ...) {
  REAL(syscall);
  va_list args;
  va_start(args, number);
  long a[6];
  for (int i = 0; i < 6; ++i) a[i] = va_arg(args, long);
  va_end(args);
#ifdef SYS_openat2
  if (number == SYS_openat2) {
    const char *path = (const char *)a[1];
    char name[4096];
    const size_t length = path ? strlen(path) : 0;
    if (length >= 2 && length < sizeof name && strcmp(path + length - 2, "/.") == 0) {
      memcpy(name, path, length - 2);
      name[length - 2] = '\0';
      GONE(name, -1);
    }
  }
#endif
  return real_syscall(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}
