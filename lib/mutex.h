// The locks of the helper threads: a mutex, a lock held for a scope and a
// condition to wait on, over their POSIX threads counterparts and annotated
// for clang's thread-safety analysis (lib/thread_annotations.h), so that a
// field marked GUARDED_BY one of them cannot be touched without it. Every
// call is an inline call of the pthread function it names: nothing is
// added on the paths that take them. No thread is ever cancelled, so a
// wait cannot unwind (noexcept): a scope holding a lock needs no cleanup. All three are constant-initialised,
// so a process-wide one needs no start-up, and have no destructor: helper
// threads still waiting at exit must find them intact.
#pragma once

#include <pthread.h>

#include "lib/thread_annotations.h"

// How a thread that finds a mutex taken waits: plain sleeps at once;
// adaptive spins a little first, for a lock that is held briefly and taken
// often by many threads.
enum class mutex_kind { plain, adaptive };

class CAPABILITY("mutex") mutex {
 public:
  constexpr explicit mutex(mutex_kind kind = mutex_kind::plain)
      : native_(kind == mutex_kind::adaptive ? pthread_mutex_t PTHREAD_ADAPTIVE_MUTEX_INITIALIZER_NP
                                             : pthread_mutex_t PTHREAD_MUTEX_INITIALIZER) {}
  mutex(const mutex &) = delete;
  mutex &operator=(const mutex &) = delete;

  // Takes the mutex, waiting while another thread holds it.
  void lock() noexcept ACQUIRE() { pthread_mutex_lock(&native_); }
  // Gives it back; the calling thread holds it.
  void unlock() noexcept RELEASE() { pthread_mutex_unlock(&native_); }

 private:
  friend class condition;
  pthread_mutex_t native_;
};

// Holds a mutex from its construction to the end of its scope.
class SCOPED_CAPABILITY mutex_lock {
 public:
  explicit mutex_lock(mutex &m) noexcept ACQUIRE(m) : held_(m) { m.lock(); }
  ~mutex_lock() noexcept RELEASE() { held_.unlock(); }
  mutex_lock(const mutex_lock &) = delete;
  mutex_lock &operator=(const mutex_lock &) = delete;

 private:
  mutex &held_;
};

// Something threads wait for, told by the thread that makes it so.
class condition {
 public:
  constexpr condition() = default;
  condition(const condition &) = delete;
  condition &operator=(const condition &) = delete;

  // Gives m back, sleeps until signalled (or woken spuriously: callers
  // wait in a loop on what they wait for) and takes m again.
  void wait(mutex &m) noexcept REQUIRES(m) { pthread_cond_wait(&native_, &m.native_); }
  // Wakes one waiting thread, if any.
  void signal() noexcept { pthread_cond_signal(&native_); }
  // Wakes every waiting thread.
  void broadcast() noexcept { pthread_cond_broadcast(&native_); }

 private:
  pthread_cond_t native_ = PTHREAD_COND_INITIALIZER;
};
