// The attributes of clang's thread-safety analysis (-Wthread-safety), as
// macros that are empty for other compilers. They state which lock guards
// a field and which locks a function needs, takes or gives back, so that
// the compiler holds code to what a comment could only say:
//   CAPABILITY(name)      a type that is a lock (lib/mutex.h's mutex)
//   SCOPED_CAPABILITY     a type whose objects hold a lock for their scope
//   GUARDED_BY(m)         a field read or written only with m held
//   PT_GUARDED_BY(m)      a pointer whose target is touched only with m held
//   REQUIRES(m...)        a function called with m held, which it keeps
//   ACQUIRE(m...)         a function that takes m (and returns with it)
//   RELEASE(m...)         a function that gives m back
//   EXCLUDES(m...)        a function called without m, which it may take
#pragma once

#if defined(__clang__)
#define VESK_THREAD_ATTRIBUTE(x) __attribute__((x))
#else
#define VESK_THREAD_ATTRIBUTE(x)
#endif

#define CAPABILITY(name) VESK_THREAD_ATTRIBUTE(capability(name))
#define SCOPED_CAPABILITY VESK_THREAD_ATTRIBUTE(scoped_lockable)
#define GUARDED_BY(m) VESK_THREAD_ATTRIBUTE(guarded_by(m))
#define PT_GUARDED_BY(m) VESK_THREAD_ATTRIBUTE(pt_guarded_by(m))
#define REQUIRES(...) VESK_THREAD_ATTRIBUTE(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) VESK_THREAD_ATTRIBUTE(acquire_capability(__VA_ARGS__))
#define RELEASE(...) VESK_THREAD_ATTRIBUTE(release_capability(__VA_ARGS__))
#define EXCLUDES(...) VESK_THREAD_ATTRIBUTE(locks_excluded(__VA_ARGS__))
