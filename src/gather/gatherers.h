// Gatherers for recursive listings: threads that read and examine the
// directories of a tree ahead of the one thread that sorts and prints it.
//
// Each directory a gatherer reads becomes a section: its entries as read,
// what examining them found, and the failures to open and close it, all
// plain data. The printing thread takes the section of each directory when
// the walk reaches it and adds it to the file table, reporting its failures
// exactly where and as reading the directory itself would; a directory no
// gatherer has read by then is read by the printing thread as usual, opened
// as a gatherer would open it (relative to the directory held open for it).
// The sections waiting to be taken hold at most gathered_memory_bound bytes,
// and no more than thread_pool.helper_memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "src/gather/directory_open.h"

// Bytes that sections read ahead and not yet taken may hold.
constexpr size_t gathered_memory_bound = 32u << 20;

// Threads (thread_pool.threads) below which recursive listings are read on
// the printing thread alone: with fewer than three gatherers, handing each
// small directory over costs more than reading it, and on two processors
// a waiting gatherer takes time from the printing thread.
constexpr int minimum_gatherer_threads = 4;

// Whether listings under plan use gatherers: recursion with at least
// minimum_gatherer_threads threads.
bool gatherers_wanted(const read_plan &plan);

// Empties the file table and adds the entries of the directory at path, as
// read_directory(plan, path, check, identity) does, from the section a
// gatherer read ahead with the same check, or else by reading it now. The
// gatherers, started at the first call, read under plan, which stays valid
// until the run ends; every call passes the same one. Returns the
// entries' 512-byte blocks, or no result when the directory could not be
// opened (reported, run_status 1, table untouched). *in_order is set when
// the table is left in the order the listing's sort gives (a gatherer sorts
// the names of a section where the walk order of the read plan is by
// bytes); otherwise the caller sorts it and then calls
// hand_over_subdirectories, with path still valid.
std::optional<uint64_t> read_gathered_directory(const read_plan &plan, const char *path,
                                                const directory_check &check,
                                                file_identity *identity, bool *in_order);

// Hands the gatherers the subdirectories of the directory that
// read_gathered_directory last read on this thread, now that the caller
// has sorted the table into the walk's order, to be read ahead as the
// walk will open them under plan; does nothing when there are none to hand
// over. Printing thread.
void hand_over_subdirectories(const read_plan &plan);
