// A general pool of helper threads, and the one place the program starts
// threads. It offers three shapes of work, each run on the calling thread
// and the pool's threads together, or on the pool's threads while the
// caller does something else:
// - a range of items in chunks (run_in_parallel, start_in_parallel), run
//   on the calling thread alone below a threshold of items;
// - a range of items that mostly wait on the file system, on more threads
//   than there are processors (run_waiting_in_parallel,
//   start_waiting_in_parallel);
// - a few large parts, one chunk each (run_parts_in_parallel);
// - a few long-lived items, each on a thread of its own
//   (start_each_in_parallel).
// Threads of other kinds, which wait for work of their own, are started by
// start_helper_thread, with the same small stack.
//
// The pool's threads are started as they are first needed and wait between
// uses. Several threads may hand it work at once (the printing thread and
// the helpers reading ahead for it): each run is open to the pool's threads
// until its caller finishes it, a thread joins the first open run that
// wants more threads, and each caller finishes its own run. Work run on them must touch only its own items: it writes no
// process-wide record, prints nothing, reports nothing and allocates with
// plain malloc. Work a helper could not do for want of memory is handed
// back: the calling thread does it again itself, with the same code, and
// only a failure there ends the run; the helpers then step back and take no
// more work. With one thread, or when threads cannot be started, everything
// runs on the calling thread.
//
// The pool knows nothing of what its work is: how many threads it has and
// whether small ranges are forced onto them are given to it as plain values
// (configure_thread_pool).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

struct thread_pool_record {
  int threads = 1;                 // threads doing the work, the caller's included
  // Fewer items than this run on the calling thread: measured with -lR over
  // directories of n entries (status reads), threads break even at about
  // 96 and gain from 128 on, on 2 cores as on 16.
  size_t parallel_threshold = 128;
  bool forced = false;             // chunks of one item, from two items on
  // Bytes that what the helpers hold for their callers (work done ahead of
  // the thread that uses it) may take at once, beyond the bounds of their
  // own: unbounded, unless the address space is limited (see
  // configure_thread_pool).
  size_t helper_memory = SIZE_MAX;
  // Threads, the caller's included, that work that mostly waits on the file
  // system may take (start_waiting_in_parallel): most_threads_in_flight with
  // two threads or more, unless the address space is limited; else threads.
  int waiting_threads = 1;
};

extern thread_pool_record thread_pool;

// Upper bound of the default thread count.
constexpr int default_thread_limit = 16;

// Threads, the caller's included, that work on one range or one set of
// parts at most; why eight is measured where the pool's busiest user, the
// reading of file statuses, hands it work.
constexpr int threads_per_range = 8;

// Requests in flight at most on a file system whose reads are slow against
// their processor time (behind a network link): each of the pool's threads
// has one status read outstanding, and far more than the processors are
// needed to keep a slow link busy, while every thread costs a stack.
constexpr int most_threads_in_flight = 64;

// The stack of every helper thread (the pool's and those started by
// start_helper_thread). Their
// work makes system calls and runs small loops: the most a helper was seen
// to use, C library and thread record included, is 38 KiB (an ignore
// pattern matched against names in a UTF-8 locale), 28 KiB otherwise.
// Every thread's stack counts in full against an address-space limit, so
// a small one leaves the listing room: sixteen threads with 256 KiB each
// took 4 MiB of it. The sanitizers' instrumented frames are several times
// larger.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr size_t helper_stack_size = 256 * 1024;
#else
constexpr size_t helper_stack_size = 64 * 1024;
#endif

// Starts routine (given no argument) on a new detached helper thread with
// a stack of helper_stack_size; false when the system refuses it (no room
// for its stack, no more threads allowed).
bool start_helper_thread(void *(*routine)(void *));

// Whether the calling thread is a helper started by start_helper_thread.
bool on_helper_thread();

// Makes the helpers step back for the rest of the run, once memory ran
// short: no more work is handed to them, and the printing thread does
// all of it itself. Any thread.
void step_back_helpers();

// Whether step_back_helpers was called. Any thread.
bool helpers_stepped_back();

// The default thread count: the processors this process may run on, at
// most default_thread_limit; at least 1.
int default_thread_count();

// Sets the pool: threads, at least 1, the caller's included (1: everything
// on one thread); forced makes every range of two items or more run in
// parallel, in chunks of one item (for testing the parallel path on small
// inputs). Under a limit on the address space the helpers are fitted to
// it: few enough threads that their stacks take an eighth of the room the
// limit leaves at start, helper_memory another eighth, and no more of the
// allocator's arenas (a thread's own, 64 MiB of address space reserved for
// each) than take an eighth of the limit; work that waits then gets no more
// threads than other work. Before any helper starts.
void configure_thread_pool(int threads, bool forced);

// A range of work handed to the pool by start_in_parallel and completed by
// finish_in_parallel; the caller keeps it between the two. Its fields
// belong to the pool.
struct parallel_run {
  void (*work)(size_t, size_t, void *);
  void *context;
  size_t count;
  size_t chunk;
  std::atomic<size_t> next;
  bool handed_out;  // threads of the pool were woken for it
  // Under the pool's lock, while handed out:
  parallel_run *next_open;  // the next run open to the pool's threads
  int openings;             // threads of the pool that may still join it
  int running;              // threads that joined it and have not finished
  bool finishing;           // closed by its caller, who waits for those running
};

// Starts run_in_parallel's work on the pool's threads alone and returns at
// once, so that the caller can do something else meanwhile (the work must
// not depend on it). The caller runs nothing else on the pool until
// finish_in_parallel (other threads may). Below the threshold, and once
// the helpers have stepped back, nothing starts.
void start_in_parallel(parallel_run *run, size_t count, size_t chunk,
                       void (*work)(size_t, size_t, void *), void *context);

// Runs the chunks of run that no thread has taken yet on this thread and
// returns when all are done.
void finish_in_parallel(parallel_run *run);

// Runs work(begin, end, context) over [0, count) in chunks of chunk items,
// on up to thread_pool.threads threads (threads_per_range at most), and
// returns when all chunks are done. Runs everything on this thread when
// count is below the threshold.
void run_in_parallel(size_t count, size_t chunk, void (*work)(size_t, size_t, void *),
                     void *context);

// start_in_parallel for work that mostly waits on the file system (status
// reads found slow against their processor time): from two items on,
// whatever the threshold, with a thread of the pool for every chunk beyond
// the first, up to thread_pool.waiting_threads threads.
void start_waiting_in_parallel(parallel_run *run, size_t count, size_t chunk,
                               void (*work)(size_t, size_t, void *), void *context);

// start_waiting_in_parallel, then finish_in_parallel.
void run_waiting_in_parallel(size_t count, size_t chunk, void (*work)(size_t, size_t, void *),
                             void *context);

// Runs work(part, part + 1, context) for every part of [0, parts), each
// part a chunk of its own, on up to thread_pool.threads threads
// (threads_per_range at most) from two parts on, whatever the threshold:
// for work split into a few large parts by a caller that has judged it
// worth the threads.
void run_parts_in_parallel(size_t parts, void (*work)(size_t, size_t, void *), void *context);

// Starts work(i, i + 1, context) for every i in [0, count) on the pool's
// threads alone, each item on a thread of its own, up to most_threads of
// them (and thread_pool.threads - 1), whatever the threshold, and returns at
// once; finish_in_parallel then runs the items no thread took. For a few
// items that each keep a thread busy for long, such as readers of a large
// directory, while the caller does something else meanwhile.
void start_each_in_parallel(parallel_run *run, size_t count, void (*work)(size_t, size_t, void *),
                            void *context, int most_threads);
