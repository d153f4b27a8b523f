// The claim list of the walk (see walk_queue.h): the records not yet read,
// in walk order, under one lock, and the hand-over between the helpers that
// claim and read them and the printing thread that lists them.
#include "src/gather/walk_claim.h"

#include <atomic>

#include "lib/mutex.h"
#include "lib/thread_pool.h"
#include "src/gather/walk_queue.h"

namespace {

struct claim_state {
  // Adaptive: the lock is taken once per directory and held briefly, so a
  // thread that finds it taken spins a little before it sleeps.
  mutex lock{mutex_kind::adaptive};
  condition work;  // helpers wait on it for a waiting record, or for room
  condition done;  // the printing thread waits on it for the record it needs
  walk_record *first GUARDED_BY(lock) = nullptr;
  // Waiting records in the list, for looking without the lock.
  std::atomic<size_t> waiting{0};
  // Bytes of records ready and not yet listed: added under the lock, taken
  // off by the printing thread without it.
  std::atomic<size_t> buffered{0};
  size_t bound = walk_memory_bound;      // set before any helper starts
  int idle GUARDED_BY(lock) = 0;         // helpers waiting on work
  const walk_record *awaited GUARDED_BY(lock) = nullptr;
  // Records listed and released, for the helpers to free (linked by below).
  std::atomic<walk_record *> retired{nullptr};
  std::atomic<size_t> retired_bytes{0};  // what they hold, about
  bool helpers = false;  // set before any helper starts
};

claim_state claims;

// Rounds of looking before a thread sleeps: the directories of a tree are
// mostly small, and waking a sleeping thread costs more than reading one.
constexpr int idle_spins = 4000;

inline void relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

void unlink_record(walk_record *record) REQUIRES(claims.lock) {
  if (record->claim_prev)
    record->claim_prev->claim_next = record->claim_next;
  else
    claims.first = record->claim_next;
  if (record->claim_next) record->claim_next->claim_prev = record->claim_prev;
  record->claim_prev = record->claim_next = nullptr;
  record->in_claim_list = false;
}

// Links count records, in order, after after (null: at the front).
void link_after(walk_record *after, walk_record *const *records, size_t count)
    REQUIRES(claims.lock) {
  walk_record *next = after ? after->claim_next : claims.first;
  walk_record *prev = after;
  for (size_t i = 0; i < count; ++i) {
    walk_record *record = records[i];
    record->claim_prev = prev;
    record->in_claim_list = true;
    if (prev)
      prev->claim_next = record;
    else
      claims.first = record;
    prev = record;
  }
  if (prev) prev->claim_next = next;
  if (next && count) next->claim_prev = prev;
  claims.waiting.fetch_add(count, std::memory_order_relaxed);
}

// How many idle helpers to wake for count new waiting records, keep of them
// being read by the waker itself.
size_t helpers_to_wake(size_t count, size_t keep) REQUIRES(claims.lock) {
  const size_t beyond = count > keep ? count - keep : 0;
  const size_t idle = static_cast<size_t>(claims.idle);
  return beyond < idle ? beyond : idle;
}

walk_record *first_waiting() REQUIRES(claims.lock) {
  if (claims.buffered.load(std::memory_order_relaxed) >= claims.bound) return nullptr;
  for (walk_record *r = claims.first; r; r = r->claim_next)
    if (r->state.load(std::memory_order_relaxed) == walk_state::waiting) return r;
  return nullptr;
}

walk_record *claim_first() REQUIRES(claims.lock) {
  walk_record *record = first_waiting();
  if (!record) return nullptr;
  record->state.store(walk_state::being_read, std::memory_order_relaxed);
  claims.waiting.fetch_sub(1, std::memory_order_relaxed);
  return record;
}

}  // namespace

void set_walk_memory_bound(size_t bytes) { claims.bound = bytes; }

size_t walk_waiting() { return claims.waiting.load(std::memory_order_relaxed); }

void expect_helpers() { claims.helpers = true; }

namespace {

// Retired records holding more than this wake a helper to free them: helpers
// that sleep, their work done or the bound reached, would otherwise keep
// everything listed since.
constexpr size_t retired_bound = 1u << 20;

}  // namespace

void retire_walk_record(walk_record *record) {
  if (!claims.helpers || helpers_stepped_back()) {
    discard_walk_record(record);
    return;
  }
  const size_t bytes = sizeof(walk_record) + record->bytes;
  record->below = claims.retired.load(std::memory_order_relaxed);
  while (!claims.retired.compare_exchange_weak(record->below, record, std::memory_order_release,
                                               std::memory_order_relaxed)) {
  }
  const size_t before = claims.retired_bytes.fetch_add(bytes, std::memory_order_relaxed);
  if (before < retired_bound && before + bytes >= retired_bound) claims.work.signal();
}

namespace {

// Frees the records retired so far. Helpers.
void free_retired() {
  walk_record *record = claims.retired.exchange(nullptr, std::memory_order_acquire);
  if (record) claims.retired_bytes.store(0, std::memory_order_relaxed);
  while (record) {
    walk_record *below = record->below;
    discard_walk_record(record);
    record = below;
  }
}

}  // namespace

walk_record *walk_try_claim() {
  mutex_lock hold(claims.lock);
  return claim_first();
}

walk_record *walk_claim() {
  free_retired();
  claims.lock.lock();
  for (;;) {
    if (walk_record *record = claim_first()) {
      claims.lock.unlock();
      return record;
    }
    // Waits a little without the lock before sleeping.
    claims.lock.unlock();
    free_retired();
    for (int i = 0; i < idle_spins && claims.waiting.load(std::memory_order_relaxed) == 0; ++i)
      relax();
    claims.lock.lock();
    if (walk_record *record = claim_first()) {
      claims.lock.unlock();
      return record;
    }
    ++claims.idle;
    claims.work.wait(claims.lock);
    --claims.idle;
  }
}

namespace {

// Ends the claim on record (see walk_finish_claim), under the lock; tells
// how many idle helpers to wake and whether to wake the printing thread.
void finish_claim(walk_record *record, bool read, size_t *wakes, bool *printer)
    REQUIRES(claims.lock) {
  *wakes = 0;
  if (read) {
    link_after(record, record->children.items, record->children.count);
    unlink_record(record);
    claims.buffered.fetch_add(record->bytes, std::memory_order_relaxed);
    *wakes = helpers_to_wake(record->children.count, 1);
  }
  *printer = claims.awaited == record;
  // The printing thread may take the record from here on: everything
  // written into it above is seen by it once it sees the state.
  record->state.store(read ? walk_state::ready : walk_state::left_to_walk,
                      std::memory_order_release);
}

// Wakes, after the lock is let go, what finish_claim said to wake: a wake
// under the lock would make the woken thread wait for it.
void deliver(size_t wakes, bool printer) {
  for (size_t i = 0; i < wakes; ++i) claims.work.signal();
  if (printer) claims.done.signal();
}

}  // namespace

void walk_finish_claim(walk_record *record, bool read) {
  size_t wakes;
  bool printer;
  {
    mutex_lock hold(claims.lock);
    finish_claim(record, read, &wakes, &printer);
  }
  deliver(wakes, printer);
}

walk_record *walk_finish_and_claim(walk_record *record, bool read) {
  free_retired();
  size_t wakes;
  bool printer;
  walk_record *next;
  {
    mutex_lock hold(claims.lock);
    finish_claim(record, read, &wakes, &printer);
    next = claim_first();
  }
  deliver(wakes, printer);
  return next ? next : walk_claim();
}

void claim_list_push_front(walk_record *const *records, size_t count) {
  if (count == 0) return;
  size_t wakes;
  {
    mutex_lock hold(claims.lock);
    link_after(nullptr, records, count);
    wakes = helpers_to_wake(count, 0);
  }
  for (size_t i = 0; i < wakes; ++i) claims.work.signal();
}

namespace {

// Waits, without the lock, a little for record to stop being read.
void spin_while_read(const walk_record *record) {
  for (int i = 0; i < idle_spins; ++i) {
    if (record->state.load(std::memory_order_acquire) != walk_state::being_read) return;
    relax();
  }
}

}  // namespace

namespace {

// Takes the bytes of record, read ahead and now listed, off the count;
// once the count is back under half the bound, the helpers waiting for
// room go on (waking them at every record taken would wake them all for
// one record's room each time).
void take_bytes(const walk_record *record) {
  const size_t before = claims.buffered.fetch_sub(record->bytes, std::memory_order_relaxed);
  const size_t after = before - record->bytes;
  if (before >= claims.bound / 2 && after < claims.bound / 2) {
    mutex_lock hold(claims.lock);
    claims.work.broadcast();
  }
}

}  // namespace

bool claim_back_or_wait(walk_record *record) {
  // Nearly always read ahead by now: then the lock is not needed.
  if (record->state.load(std::memory_order_acquire) == walk_state::ready) {
    take_bytes(record);
    return false;
  }
  claims.lock.lock();
  walk_state state = record->state.load(std::memory_order_acquire);
  if (state == walk_state::being_read) {
    claims.lock.unlock();
    spin_while_read(record);
    claims.lock.lock();
    claims.awaited = record;
    while ((state = record->state.load(std::memory_order_acquire)) == walk_state::being_read)
      claims.done.wait(claims.lock);
    claims.awaited = nullptr;
  }
  if (state == walk_state::ready) {
    claims.lock.unlock();
    take_bytes(record);
    return false;
  }
  if (state == walk_state::waiting && record->in_claim_list)
    claims.waiting.fetch_sub(1, std::memory_order_relaxed);
  if (record->in_claim_list) unlink_record(record);
  record->state.store(walk_state::being_read, std::memory_order_relaxed);
  claims.lock.unlock();
  return true;
}

bool claim_back_if_waiting(walk_record *record) {
  mutex_lock hold(claims.lock);
  if (record->state.load(std::memory_order_relaxed) != walk_state::waiting) return false;
  if (record->in_claim_list) {
    claims.waiting.fetch_sub(1, std::memory_order_relaxed);
    unlink_record(record);
  }
  return true;
}
