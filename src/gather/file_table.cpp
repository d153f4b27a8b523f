// Adding one file to the file table, reading only as much about the file
// as the read plan asks: alone, or many entries of a directory examined
// together on the thread pool (src/gather/examine.h examines each).
#include "src/gather/file_table.h"

#include <cstdlib>
#include <cstring>

#include "lib/diagnose.h"
#include "lib/thread_pool.h"
#include "src/base/run_state.h"

namespace {

// Reused buffer for the paths examined; grows to the longest path seen.
char *path_buffer = nullptr;
size_t path_buffer_size = 0;

const char *entry_path(const char *name, const char *directory) {
  if (name[0] == '/' || directory[0] == '\0') return name;
  const size_t needed = join_entry_path(nullptr, 0, directory, name) + 1;
  if (needed > path_buffer_size) {
    path_buffer_size = needed * 2;
    path_buffer = static_cast<char *>(heap_realloc(path_buffer, path_buffer_size));
  }
  join_entry_path(path_buffer, path_buffer_size, directory, name);
  return path_buffer;
}

// The directory whose entries are being added and its open descriptor, set
// by the directory listing while it reads the directory; fd -1 when none.
struct held_directory {
  const char *path;
  int fd;
};

held_directory listed_directory = {nullptr, -1};

// Entries examined by one thread of the pool at a time.
constexpr size_t examination_chunk = 32;

// The pool puts at most threads_per_range threads (8) on one range: the
// status calls of one directory's entries contend for that directory's
// entry in the kernel's name cache; with a cold cache (every lookup a new
// cache entry) 15 threads spent most of their time spinning on its lock:
// -l on 200,000 files took 0.9 s with 15 threads, 0.55 s with 8 (one
// thread: 1.3 s), while with a warm cache 8 threads are within 6 % of 15.

// Whether the names taken from directories are tallied by their first byte:
// on the pool's threads the sort counts them itself, in parallel, and the
// tally would only slow this thread down.
bool tallied() { return thread_pool.threads <= 1; }

// Reports, on this thread and in table order, what examining the entry name
// of directory found. Returns whether the entry stays in the listing.
bool settle_entry(const char *name, const char *directory, const examination &outcome) {
  if (outcome.out_of_memory) out_of_memory();
  if (outcome.status_error == 0 && outcome.link_error == 0) return true;
  report_failure(entry_path(name, directory), outcome.status_error ? outcome.status_error
                                                                      : outcome.link_error);
  return outcome.status_error == 0;
}

// The entries added by add_directory_entry whose examination is still to
// come: their places in the table, and what their examination finds (the
// status in a record of its own until the entry is settled, when the table
// keeps it in its pool). All grow to the largest directory part seen.
struct pending_list {
  size_t *places = nullptr;
  file_details *details = nullptr;
  examination *outcomes = nullptr;
  size_t count = 0;
  size_t capacity = 0;
  size_t started = 0;  // the entries before this one are examined or being examined
};

pending_list pending;

// A large directory's pending entries are examined in parts while its
// further names are read: reading the names and examining them take about
// as long, and one can hide the other. A part is handed to the pool's
// threads once this many entries are pending; until it is finished (when
// the next part is ready, or the reading ends) its threads read only the
// part's own copies of the names, so that the table may grow meanwhile, and
// write only the part's places in the pending list, which is not moved
// while a part runs.
constexpr size_t examination_part_size = 4096;
// When the parallel paths are forced on, parts are tiny, so that many of
// them run while a small directory is read.
constexpr size_t forced_part_size = 3;

struct examination_part {
  const char *names[examination_part_size];
  size_t first;  // the place of its first entry in the pending list
  size_t count;
  bool running;
  const read_plan *plan;
  const char *directory;
  int dir_fd;
  parallel_run run;
};

examination_part part;

void examine_part_range(size_t begin, size_t end, void *) {
  for (size_t k = begin; k < end; ++k)
    examine_entry(*part.plan, part.names[k], part.directory, part.dir_fd,
                  &pending.details[part.first + k], &pending.outcomes[part.first + k]);
}

// Waits for the part being examined.
void finish_part() {
  finish_in_parallel(&part.run);
  part.running = false;
}

// What the pool's threads need to examine the pending entries.
struct examination_job {
  const read_plan *plan;
  const char *directory;
  int dir_fd;
  size_t first;  // the range's first entry in the pending list
};

void examine_range(size_t begin, size_t end, void *context) {
  const auto *job = static_cast<const examination_job *>(context);
  const read_plan &plan = *job->plan;
  for (size_t k = job->first + begin; k < job->first + end; ++k)
    examine_entry(plan, file_table.entries[pending.places[k]].name, job->directory, job->dir_fd,
                  &pending.details[k], &pending.outcomes[k]);
}

// Hands the pending entries not yet started to the pool as the next part,
// once the part before it is finished.
void examine_part_ahead(const read_plan &plan) {
  if (part.running) finish_part();
  part.first = pending.started;
  part.count = pending.count - pending.started;
  for (size_t k = 0; k < part.count; ++k)
    part.names[k] = file_table.entries[pending.places[part.first + k]].name;
  part.plan = &plan;
  part.directory = listed_directory.path;
  part.dir_fd = listed_directory.fd;
  part.running = true;
  pending.started = pending.count;
  start_in_parallel(&part.run, part.count, examination_chunk, examine_part_range, nullptr);
}

void release_pending() {
  free(pending.places);
  free(pending.details);
  free(pending.outcomes);
  pending.places = nullptr;
  pending.details = nullptr;
  pending.outcomes = nullptr;
  pending.capacity = 0;
}

}  // namespace

void hold_listed_directory(const char *directory, int fd) {
  listed_directory = {directory, fd};
  // Once a large directory is read, the room its pending entries took is
  // given back, so that it adds nothing while the table is sorted and
  // printed.
  constexpr size_t kept_capacity = 4096;
  if (fd < 0 && pending.count == 0 && pending.capacity > kept_capacity) release_pending();
}

bool add_examined_entry(const read_plan &plan, const char *name, const char *directory,
                        file_kind given_kind, const file_details *details,
                        const examination *outcome, uint64_t *blocks) {
  if (details && !settle_entry(name, directory, *outcome)) return false;
  file_entry *entry = next_entry_slot();
  set_pooled_name(entry, name, tallied());
  if (!details) {
    entry->details = {0};
    entry->kind = given_kind;
  } else {
    const mode_t mode = details->status.st_mode;
    entry->details = keep_details(details->status, outcome->more, false, plan.keep_index);
    entry->kind = kind_of(plan, mode, false);
    *blocks += counted_blocks(mode, outcome->more.st_blocks);
  }
  ++file_table.count;
  return true;
}

void add_directory_entry(const read_plan &plan, const char *name, file_kind given_kind) {
  file_entry *entry = next_entry_slot();
  set_pooled_name(entry, name, tallied());
  entry->kind = given_kind;
  entry->details = {0};
  if (needs_examination(plan, false, given_kind)) {
    if (pending.count == pending.capacity) {
      // The part being examined writes into the list: it ends before the
      // list moves.
      if (part.running) finish_part();
      pending.capacity = pending.capacity ? pending.capacity * 2 : 256;
      pending.places = static_cast<size_t *>(
          heap_realloc(pending.places, pending.capacity * sizeof(size_t)));
      pending.details = static_cast<file_details *>(
          heap_realloc(pending.details, pending.capacity * sizeof(file_details)));
      pending.outcomes = static_cast<examination *>(
          heap_realloc(pending.outcomes, pending.capacity * sizeof(examination)));
    }
    pending.places[pending.count++] = file_table.count;
  }
  ++file_table.count;
  const size_t part_size = thread_pool.forced ? forced_part_size : examination_part_size;
  if (pending.count - pending.started == part_size && thread_pool.threads > 1 &&
      listed_directory.fd >= 0)
    examine_part_ahead(plan);
}

uint64_t examine_added_entries(const read_plan &plan, const char *directory) {
  if (pending.count == 0) return 0;
  if (part.running) finish_part();
  examination_job job = {&plan, directory,
                         listed_directory.path == directory ? listed_directory.fd : -1,
                         pending.started};
  run_in_parallel(pending.count - pending.started, examination_chunk, examine_range, &job);
  // In table order: report, leave out the entries whose status could not be
  // read, keep the statuses of the others, set their kinds and count the
  // blocks.
  uint64_t blocks = 0;
  const bool keep_index = plan.keep_index;
  size_t kept = pending.places[0];
  size_t next_pending = 0;
  for (size_t i = kept; i < file_table.count; ++i) {
    file_entry &entry = file_table.entries[i];
    if (next_pending < pending.count && pending.places[next_pending] == i) {
      examination &outcome = pending.outcomes[next_pending];
      // What a helper could not examine for want of memory is examined
      // again here.
      if (outcome.out_of_memory && outcome.on_helper) {
        free(outcome.more.link);
        examine_entry(plan, entry.name, directory, job.dir_fd, &pending.details[next_pending],
                      &outcome);
      }
      const file_status &status = pending.details[next_pending++].status;
      if (!settle_entry(entry.name, directory, outcome)) {
        if (tallied()) {
          --first_byte_tally.names[static_cast<unsigned char>(entry.name[0])];
          --first_byte_tally.total;
        }
        continue;
      }
      const mode_t mode = status.st_mode;
      entry.details = keep_details(status, outcome.more, false, keep_index);
      entry.kind = kind_of(plan, mode, false);
      blocks += counted_blocks(mode, outcome.more.st_blocks);
    }
    file_table.entries[kept++] = entry;
  }
  file_table.count = kept;
  pending.count = 0;
  pending.started = 0;
  return blocks;
}

namespace {

// Adds the operand name, found in directory, as add_file_entry tells.
uint64_t add_operand(const read_plan &plan, const char *name, const char *directory) {
  file_entry *entry = next_entry_slot();
  const char *path = entry_path(name, directory);
  const int dir_fd = directory == listed_directory.path ? listed_directory.fd : -1;
  operand_examination found;
  examine_operand(plan, name, directory, dir_fd, &found);
  if (found.out_of_memory) out_of_memory();
  if (found.status_error) {
    report_failure(path, found.status_error);
    return 0;
  }
  // Operands keep their file_more always: few, and a link among them may
  // stand for a directory. The record comes before the link's failure is
  // reported: memory running out for it ends the run with nothing more said.
  entry->details = new_file_details(found.status, found.link, true, plan.stamp, plan.keep_index);
  if (found.link_error) report_failure(path, found.link_error);
  file_details *details = writable_details(entry->details);
  if (found.takes_target_status) {
    keep_status(found.target_status, plan.stamp, &details->status, writable_more(details));
    details->status.has_more = 1;
  }
  entry->kind = kind_of(plan, details->status.st_mode, true);
  const uint64_t blocks = counted_blocks_of(details);
  char *kept_name = found.replaced_name ? found.replaced_name : heap_strdup(name);
  set_name(entry, kept_name, strlen(kept_name), false);
  ++file_table.count;
  return blocks;
}

}  // namespace

uint64_t add_file_entry(const read_plan &plan, const char *name, file_kind given_kind,
                        bool command_line, const char *directory) {
  if (command_line) return add_operand(plan, name, directory);
  // An entry of the directory being read, alone: the same steps as for
  // many, on this thread.
  add_directory_entry(plan, name, given_kind);
  return examine_added_entries(plan, directory);
}
