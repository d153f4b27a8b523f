// The pool of helper threads: started as they are first needed, with small
// stacks, woken for each range of work as many as it needs, and left
// waiting until exit.
#include "lib/thread_pool.h"

#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>

#include "lib/mutex.h"

thread_pool_record thread_pool;

namespace {

// The pool's shared state: under lock, the runs open to its threads (those
// whose callers have not yet finished them), newest first; the threads
// started, under growing, which callers on several threads may ask for
// at once.
struct pool_state {
  mutex lock;
  condition wake;  // a run was opened: the pool's threads wait on it
  condition done;  // the last thread of a finishing run left it: its caller waits on it
  parallel_run *open_runs GUARDED_BY(lock) = nullptr;
  mutex growing;
  int started GUARDED_BY(growing) = 0;  // threads of the pool
  bool start_refused GUARDED_BY(growing) = false;
};

pool_state pool;

void run_chunks(parallel_run *run) {
  for (;;) {
    const size_t begin = run->next.fetch_add(run->chunk, std::memory_order_relaxed);
    if (begin >= run->count) return;
    const size_t end = run->count - begin < run->chunk ? run->count : begin + run->chunk;
    run->work(begin, end, run->context);
  }
}

// The first open run that a thread may still join; null when none.
parallel_run *joinable_run() REQUIRES(pool.lock) {
  for (parallel_run *run = pool.open_runs; run; run = run->next_open)
    if (run->openings > 0) return run;
  return nullptr;
}

void *pool_thread(void *) {
  pool.lock.lock();
  for (;;) {
    parallel_run *run = joinable_run();
    if (!run) {
      pool.wake.wait(pool.lock);
      continue;
    }
    --run->openings;
    ++run->running;
    pool.lock.unlock();
    run_chunks(run);
    pool.lock.lock();
    // Its caller, finishing it, waits for the threads that joined it.
    if (--run->running == 0 && run->finishing) pool.done.broadcast();
  }
  return nullptr;
}

// Starts threads until the pool has wanted of them, so that a run that
// only ever meets a directory of a few hundred entries starts only the few
// it uses. Once the system refuses one (no memory, no more threads allowed)
// no more are tried and the pool does with those it has. Returns the
// threads of the pool.
int grow_pool(int wanted) {
  mutex_lock hold(pool.growing);
  while (!pool.start_refused && pool.started < wanted) {
    if (!start_helper_thread(pool_thread)) {
      pool.start_refused = true;
      break;
    }
    ++pool.started;
  }
  return pool.started;
}

// What the C library's allocator reserves of the address space for each
// arena beyond the first (64-bit systems): a thread that cannot have one
// of its own shares another's, or, when none can be made at all, maps a
// block of its own for every allocation.
constexpr size_t arena_reservation = 64u << 20;
// The address space a helper thread takes: its stack and the guard page
// below it.
constexpr size_t helper_thread_space = helper_stack_size + 4096;

// The address space the process has mapped, in bytes; 0 when it cannot be
// told.
size_t address_space_used() {
  const int fd = open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char text[64];
  const ssize_t got = read(fd, text, sizeof text - 1);
  close(fd);
  if (got <= 0) return 0;
  text[got] = '\0';
  const long page = sysconf(_SC_PAGESIZE);
  return strtoul(text, nullptr, 10) * static_cast<size_t>(page > 0 ? page : 4096);
}

// Fits the helpers to a limit on the address space, if there is one: every
// thread's stack and every arena's reservation count in full against it,
// used or not, and the room they take is room the listing cannot have.
// The share of each (see configure_thread_pool) keeps what the printing
// thread can count on close to the whole limit.
void fit_to_address_limit() {
  struct rlimit limit;
  if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return;
  const size_t bound = static_cast<size_t>(limit.rlim_cur);
  const size_t used = address_space_used();
  const size_t share = (bound > used ? bound - used : 0) / 8;
  thread_pool.helper_memory = share;
  // The pool, and the threads started by start_helper_thread, each up to
  // threads - 1 helpers.
  const size_t helpers = share / helper_thread_space / 2;
  if (static_cast<size_t>(thread_pool.threads - 1) > helpers)
    thread_pool.threads = static_cast<int>(helpers) + 1;
  const size_t arenas = 1 + bound / 8 / arena_reservation;
  if (arenas < static_cast<size_t>(2 * thread_pool.threads - 1))
    mallopt(M_ARENA_MAX, static_cast<int>(arenas));
}

int processors_available() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return count;
  }
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<int>(online) : 1;
}

// Whether this thread is a helper; whether the helpers have stepped back.
thread_local bool helper_thread = false;
std::atomic<bool> stepped_back{false};

// The start of every helper: marks the thread as one, then runs routine.
void *run_helper(void *routine) {
  helper_thread = true;
  return reinterpret_cast<void *(*)(void *)>(routine)(nullptr);
}

}  // namespace

bool start_helper_thread(void *(*routine)(void *)) {
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return false;
  pthread_attr_setstacksize(&attributes, helper_stack_size);
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  const bool started =
      pthread_create(&thread, &attributes, run_helper, reinterpret_cast<void *>(routine)) == 0;
  pthread_attr_destroy(&attributes);
  return started;
}

bool on_helper_thread() { return helper_thread; }

void step_back_helpers() { stepped_back.store(true, std::memory_order_relaxed); }

bool helpers_stepped_back() { return stepped_back.load(std::memory_order_relaxed); }

int default_thread_count() {
  const int processors = processors_available();
  return processors > default_thread_limit ? default_thread_limit : processors;
}

void configure_thread_pool(int threads, bool forced) {
  thread_pool.threads = threads >= 1 ? threads : 1;
  if (forced) {
    thread_pool.forced = true;
    thread_pool.parallel_threshold = 2;
  }
  if (thread_pool.threads > 1) fit_to_address_limit();
  // Work that waits may take more threads than there are processors; not
  // with one thread, nor under a limit on the address space.
  const bool may_grow = thread_pool.threads > 1 && thread_pool.helper_memory == SIZE_MAX;
  thread_pool.waiting_threads = may_grow && thread_pool.threads < most_threads_in_flight
                                    ? most_threads_in_flight
                                    : thread_pool.threads;
}

namespace {

// start_in_parallel with the threshold of items below which nothing starts,
// the chunks beyond the first that call for one more thread, and the most
// threads, the caller's included, that may take part (within pool_threads,
// the caller's included, too).
void start_run(parallel_run *run, size_t count, size_t chunk, void (*work)(size_t, size_t, void *),
               void *context, size_t threshold, size_t chunks_per_helper, int most_threads,
               int pool_threads) {
  run->work = work;
  run->context = context;
  run->count = count;
  run->chunk = chunk;
  run->next.store(0, std::memory_order_relaxed);
  run->handed_out = false;
  size_t helpers = (count + chunk - 1) / chunk / chunks_per_helper;
  const int joined = pool_threads < most_threads ? pool_threads : most_threads;
  if (helpers > static_cast<size_t>(joined - 1)) helpers = static_cast<size_t>(joined - 1);
  if (count < threshold || helpers == 0 || helpers_stepped_back()) return;
  const int started = grow_pool(static_cast<int>(helpers));
  if (helpers > static_cast<size_t>(started)) helpers = static_cast<size_t>(started);
  if (helpers == 0) return;
  run->handed_out = true;
  mutex_lock hold(pool.lock);
  run->openings = static_cast<int>(helpers);
  run->running = 0;
  run->finishing = false;
  run->next_open = pool.open_runs;
  pool.open_runs = run;
  // Only as many threads as may join are woken: waking them all would have
  // every one of them queue for the lock, only to find nothing to do.
  for (size_t i = 0; i < helpers; ++i) pool.wake.signal();
}

}  // namespace

void start_in_parallel(parallel_run *run, size_t count, size_t chunk,
                       void (*work)(size_t, size_t, void *), void *context) {
  if (chunk == 0 || thread_pool.forced) chunk = 1;
  // One thread of the pool for every two chunks beyond the first, so that a
  // small range wakes few threads.
  start_run(run, count, chunk, work, context, thread_pool.parallel_threshold, 2,
            threads_per_range, thread_pool.threads);
}

void finish_in_parallel(parallel_run *run) {
  run_chunks(run);
  if (!run->handed_out) return;
  // Every chunk is taken: the run is closed to threads that have not joined
  // it, and only those that joined are waited for.
  mutex_lock hold(pool.lock);
  parallel_run **link = &pool.open_runs;
  while (*link != run) link = &(*link)->next_open;
  *link = run->next_open;
  run->finishing = true;
  while (run->running > 0) pool.done.wait(pool.lock);
}

void run_in_parallel(size_t count, size_t chunk, void (*work)(size_t, size_t, void *),
                     void *context) {
  parallel_run run;
  start_in_parallel(&run, count, chunk, work, context);
  finish_in_parallel(&run);
}

void start_waiting_in_parallel(parallel_run *run, size_t count, size_t chunk,
                               void (*work)(size_t, size_t, void *), void *context) {
  if (chunk == 0 || thread_pool.forced) chunk = 1;
  // One thread of the pool for every chunk beyond the first: each mostly
  // waits.
  start_run(run, count, chunk, work, context, 2, 1, thread_pool.waiting_threads,
            thread_pool.waiting_threads);
}

void run_waiting_in_parallel(size_t count, size_t chunk, void (*work)(size_t, size_t, void *),
                             void *context) {
  parallel_run run;
  start_waiting_in_parallel(&run, count, chunk, work, context);
  finish_in_parallel(&run);
}

void run_parts_in_parallel(size_t parts, void (*work)(size_t, size_t, void *), void *context) {
  parallel_run run;
  start_run(&run, parts, 1, work, context, 2, 2, threads_per_range, thread_pool.threads);
  finish_in_parallel(&run);
}

void start_each_in_parallel(parallel_run *run, size_t count, void (*work)(size_t, size_t, void *),
                            void *context, int most_threads) {
  // Every item a chunk of its own, and each worth a thread of the pool.
  start_run(run, count, 1, work, context, 1, 1, most_threads + 1, thread_pool.threads);
}
