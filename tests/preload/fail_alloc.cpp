// Failing allocations on demand, for the allocation sweep of the end-to-end
// tests: loaded with LD_PRELOAD, this library counts every call of the C
// library's allocation functions (operator new reaches them too) and makes
// one of them fail.
//
//   VESK_FAIL_ALLOC=N          the Nth allocation (from 1) returns null with
//                              errno ENOMEM; every other one succeeds.
//   VESK_ALLOC_COUNT_FILE=PATH at exit, the number of allocations counted is
//                              written to PATH.
//   VESK_FAIL_ALLOC_ON=helpers only the allocations of the program's helper
//                              threads (every thread but the first) are
//                              counted, and failed; VESK_FAIL_ALLOC=every
//                              then fails every one of them.
//
// Allocations made inside the user and group database lookups are neither
// counted nor failed: the C library's name services end the process when
// their own allocations fail, which is no fault of the program under test.
#include <dlfcn.h>
#include <fcntl.h>
#include <grp.h>
#include <malloc.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

extern "C" {
void *__libc_malloc(size_t size);
void *__libc_calloc(size_t count, size_t size);
void *__libc_realloc(void *block, size_t size);
void *__libc_memalign(size_t alignment, size_t size);
}

namespace {

// The count is shared by the program's threads; the lookups run on the
// thread that prints, so the pause is the thread's own.
unsigned long counted = 0;
unsigned long fail_at = 0;  // 0: none
bool fail_every = false;
bool helpers_only = false;
bool configured = false;
__attribute__((tls_model("initial-exec"))) thread_local int paused = 0;  // in a lookup
// Whether this thread is one the failures are for: 0 not known yet, 1 yes, 2 no.
__attribute__((tls_model("initial-exec"))) thread_local int targeted = 0;

void configure() {
  if (const char *n = getenv("VESK_FAIL_ALLOC")) {
    fail_every = strcmp(n, "every") == 0;
    fail_at = strtoul(n, nullptr, 10);
  }
  if (const char *on = getenv("VESK_FAIL_ALLOC_ON")) helpers_only = strcmp(on, "helpers") == 0;
  __atomic_store_n(&configured, true, __ATOMIC_RELEASE);
}

// Whether allocations of this thread are counted and may fail: every
// thread's, or with helpers_only those of threads other than the first
// (whose thread id is the process id).
bool thread_targeted() {
  if (targeted == 0)
    targeted = !helpers_only || syscall(SYS_gettid) != static_cast<long>(getpid()) ? 1 : 2;
  return targeted == 1;
}

// Whether this allocation is the one to fail; counts it.
bool fails_now() {
  if (paused > 0) return false;
  if (!__atomic_load_n(&configured, __ATOMIC_ACQUIRE)) configure();
  if (!thread_targeted()) return false;
  const unsigned long number = __atomic_add_fetch(&counted, 1, __ATOMIC_RELAXED);
  if (!fail_every && number != fail_at) return false;
  errno = ENOMEM;
  return true;
}

__attribute__((destructor)) void write_count() {
  const char *path = getenv("VESK_ALLOC_COUNT_FILE");
  if (!path) return;
  const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return;
  char text[32];
  const int length = snprintf(text, sizeof text, "%lu\n", counted);
  if (write(fd, text, static_cast<size_t>(length)) != length) {
    // Nothing to be done: the sweep then finds no count and fails.
  }
  close(fd);
}

template <class F>
F next_function(const char *name) {
  ++paused;
  F found = reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
  --paused;
  return found;
}

}  // namespace

extern "C" {

void *malloc(size_t size) { return fails_now() ? nullptr : __libc_malloc(size); }

void *calloc(size_t count, size_t size) {
  return fails_now() ? nullptr : __libc_calloc(count, size);
}

void *realloc(void *block, size_t size) {
  return fails_now() ? nullptr : __libc_realloc(block, size);
}

void *memalign(size_t alignment, size_t size) {
  return fails_now() ? nullptr : __libc_memalign(alignment, size);
}

void *aligned_alloc(size_t alignment, size_t size) { return memalign(alignment, size); }

int posix_memalign(void **block, size_t alignment, size_t size) {
  if (fails_now()) return ENOMEM;
  void *found = __libc_memalign(alignment, size);
  if (!found) return ENOMEM;
  *block = found;
  return 0;
}

passwd *getpwuid(uid_t uid) {
  static auto next = next_function<passwd *(*)(uid_t)>("getpwuid");
  ++paused;
  passwd *entry = next(uid);
  --paused;
  return entry;
}

group *getgrgid(gid_t gid) {
  static auto next = next_function<group *(*)(gid_t)>("getgrgid");
  ++paused;
  group *entry = next(gid);
  --paused;
  return entry;
}

}  // extern "C"
