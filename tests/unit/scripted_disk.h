// A disk that answers from a script and records every call made to it, for
// unit tests of the reading.
//
// ".." relative to an open directory is the path before its last "/"; the
// status of an open directory itself is read by its descriptor (status_of).
// The empty name names no file: every call given it fails with ENOENT, as
// the system's do. A directory scripted by its entries and not as a file has
// the status of a directory with every field 0 but its mode.
//
// Files are scripted by path ("d/a"). A call relative to a directory opened
// through the script is resolved to the directory's path joined with the
// name, so tests are written in paths whichever way the reading asks. A
// symbolic link leads to the file scripted at its target path; following it
// reads that file's status (or opens that directory), or fails with ENOENT
// when none is scripted; opening it without following fails with ENOTDIR.
//
// A directory's entries lie at positions: scripted ones (rising in the
// order read; equal ones are a run of equal hash) or else each at its index,
// the end one past the last. Reading stands at a position and gives the
// first entry at or after it not yet given; a seek moves it, and a reopened
// directory has a position of its own. A deleted entry is skipped by
// reading but passed. Entries looked at ahead (peek_entry) are copied, as
// a read into a buffer would have them: changes to the script meanwhile
// reach only the reads after them. Read sizes count only for looking
// ahead: one look reads the entries whose records fit in its size.
//
// Calls may come from several threads (the readers of a sliced directory):
// each is answered under one lock, before_answer included. Names given stay
// valid while the script keeps them.
//
// Install it with use_disk for the lifetime of a scripted_disk_scope.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "src/gather/disk.h"

struct scripted_file {
  int error = 0;             // status fails with this error number when not 0
  struct stat status = {};   // the file's own status
  std::string link_text;     // symbolic links: the target text
  int link_error = 0;        // reading the link text fails with this
  std::string target;        // symbolic links: the path of the file they lead to
};

// A position not scripted.
constexpr uint64_t unscripted_position = UINT64_MAX;

struct scripted_entry {
  std::string name;
  unsigned char type = DT_UNKNOWN;          // its DT_ type
  uint64_t position = unscripted_position;  // where it lies; unscripted: its index
  bool deleted = false;                     // a deleted entry, which reading skips
};

struct scripted_directory {
  std::vector<scripted_entry> entries;  // in the order read
  uint64_t end = unscripted_position;   // the position after the last entry
  bool hash_ordered = false;            // what hash_ordered answers
  int open_error = 0;
  int read_error = 0;    // reading fails with this after the entries
  uint64_t error_position = unscripted_position;  // or, when set, at the first entry from it
  int close_error = 0;
  int reopen_error = 0;  // reopening it fails with this
  int seek_error = 0;    // seeking in it fails with this
  // What checks_permissions_locally answers for it.
  bool checks_locally = false;
  // Opened by open_subdirectory_at from a parent that checks locally, it
  // proves searchable (and shares the parent's answer) unless this is set;
  // from one that does not, it takes that answer.
  bool unsearchable = false;
};

// One call made to the disk. op is "lstat", "stat", "fstat" (of an open
// directory, by its descriptor), "readlink", "open", "open-nofollow",
// "open-place" (a directory opened as a place only, following links),
// "read", "peek" (a look ahead that reads), "seek", "reopen",
// "hash-ordered", "close" or "close-place", and "open-searched" for an
// opening by open_subdirectory_at that tried to prove the directory
// searchable (one that failed is followed by its "open-nofollow");
// checks_permissions_locally is answered without a record, being a
// question about the file system and not the directory; path is the file's path;
// relative tells that it was asked relative to an open directory.
struct disk_call {
  std::string op;
  std::string path;
  bool relative;
};

class scripted_disk final : public disk_interface {
 public:
  std::map<std::string, scripted_file> files;
  std::map<std::string, scripted_directory> directories;
  std::vector<disk_call> calls;
  // How many times checks_permissions_locally was asked.
  size_t local_check_questions = 0;
  // Runs before each call is answered, after it is recorded: a test can
  // change the script between two calls (a file swapped under a listing).
  std::function<void(const disk_call &)> before_answer;

  // Scripts a file of the given type (S_IFREG, ...) and permission bits.
  scripted_file &add_file(const std::string &path, mode_t mode, blkcnt_t blocks = 0) {
    scripted_file &file = files[path];
    file.status.st_mode = mode;
    file.status.st_nlink = 1;
    file.status.st_blocks = blocks;
    return file;
  }

  // Scripts a symbolic link at path with the given text, leading to the
  // file scripted at target (none: dangling).
  scripted_file &add_link(const std::string &path, const std::string &text,
                          const std::string &target) {
    scripted_file &file = add_file(path, S_IFLNK | 0777);
    file.link_text = text;
    file.status.st_size = static_cast<off_t>(text.size());
    file.target = target;
    return file;
  }

  // The calls as "op path" texts, in order.
  std::vector<std::string> call_texts() const {
    const std::lock_guard<std::recursive_mutex> hold(lock_);
    std::vector<std::string> texts;
    for (const disk_call &call : calls) texts.push_back(call.op + " " + call.path);
    return texts;
  }

  int status_at(int dir_fd, const char *name, bool follow, struct stat *status) override {
    const std::lock_guard<std::recursive_mutex> hold(lock_);
    const std::string path = record(follow ? "stat" : "lstat", dir_fd, name);
    if (name[0] == '\0') return ENOENT;
    return scripted_status(path, follow, status);
  }

  int status_of(int fd, struct stat *status) override {
    const std::lock_guard<std::recursive_mutex> hold(lock_);
    return scripted_status(record_path("fstat", open_.at(fd).path, true), false, status);
  }

  int read_link_at(int dir_fd, const char *name, char *buffer, size_t size,
                   size_t *length) override {
    const std::lock_guard<std::recursive_mutex> hold(lock_);
    const std::string path = record("readlink", dir_fd, name);
    if (name[0] == '\0') return ENOENT;
    const scripted_file *file = find(path);
    if (!file) return ENOENT;
    if (file->link_error != 0) return file->link_error;
    if (!S_ISLNK(file->status.st_mode)) return EINVAL;
    *length = file->link_text.size() < size ? file->link_text.size() : size;
    memcpy(buffer, file->link_text.data(), *length);
    return 0;
  }

  int open_directory_at(int dir_fd, const char *name, bool follow,
                        disk_directory *directory) override {
    const std::lock_guard<std::recursive_mutex> hold(lock_);
    std::string path = record(follow ? "open" : "open-nofollow", dir_fd, name);
    if (name[0] == '\0') return ENOENT;
    // A scripted link in the last component: refused without following,
    // else the directory it leads to is opened.
    for (int hops = 0; find(path) && S_ISLNK(find(path)->status.st_mode); ++hops) {
      if (!follow) return ENOTDIR;  // as O_DIRECTORY with O_NOFOLLOW answers
      if (hops == 40) return ELOOP;
      path = find(path)->target;
    }
    auto found = directories.find(path);
    if (found == directories.end()) return ENOENT;
    if (found->second.open_error != 0) return found->second.open_error;
    const int fd = next_fd_++;
    open_[fd] = {path};
    *directory = {fd, nullptr};
    return 0;
  }

  int open_subdirectory_at(int dir_fd, const char *name, bool parent_checks_locally,
                           disk_directory *directory) override {
    const std::lock_guard<std::recursive_mutex> hold(lock_);
    if (parent_checks_locally) {
      const std::string path = record("open-searched", dir_fd, name);
      auto found = directories.find(path);
      const scripted_file *file = find(path);
      const bool link = file && S_ISLNK(file->status.st_mode);
      if (name[0] != '\0' && !link && found != directories.end() &&
          found->second.open_error == 0 && !found->second.unsearchable) {
        const int fd = next_fd_++;
        open_[fd] = {path};
        *directory = {fd, nullptr};
        directory->searched = true;
        directory->local_checks = 1;
        return 0;
      }
    }
    const int opened = open_directory_at(dir_fd, name, false, directory);
    if (opened == 0 && !parent_checks_locally) directory->local_checks = 0;
    return opened;
  }

  bool checks_permissions_locally(int fd) override {
    const std::lock_guard<std::recursive_mutex> hold(lock_);
    ++local_check_questions;
    auto found = directories.find(open_.at(fd).path);
    return found != directories.end() && found->second.checks_locally;
  }

  int open_place_at(int dir_fd, const char *name, int *fd) override {
    const std::lock_guard<std::recursive_mutex> hold(lock_);
    std::string path = record("open-place", dir_fd, name);
    if (name[0] == '\0') return ENOENT;
    for (int hops = 0; find(path) && S_ISLNK(find(path)->status.st_mode); ++hops) {
      if (hops == 40) return ELOOP;
      path = find(path)->target;
    }
    const scripted_file *file = find(path);
    if (!directories.count(path) && !(file && S_ISDIR(file->status.st_mode)))
      return file ? ENOTDIR : ENOENT;
    *fd = next_fd_++;
    open_[*fd] = {path};
    return 0;
  }

  void close_place(int fd) override {
    const std::lock_guard<std::recursive_mutex> hold(lock_);
    record_path("close-place", open_.at(fd).path, false);
    open_.erase(fd);
  }

  entry_result read_entry_sized(disk_directory *directory, size_t, disk_entry *entry,
                                int *errnum) override {
    const std::lock_guard<std::recursive_mutex> hold(lock_);
    open_state &state = open_.at(directory->fd);
    record_path("read", state.path, false);
    if (state.ahead_next < state.ahead.size()) {
      const ahead_entry &next = state.ahead[state.ahead_next++];
      *entry = {next.name.c_str(), next.type, next.position, next.after};
      return entry_read;
    }
    state.ahead.clear();
    state.ahead_next = 0;
    const scripted_directory &listed = directories.at(state.path);
    const size_t k = next_entry(listed, &state);
    if (fails_at(listed, k)) {
      *errnum = listed.read_error;
      return entry_failed;
    }
    if (k == listed.entries.size()) return entry_end;
    const scripted_entry &e = listed.entries[k];
    *entry = {e.name.c_str(), e.type, state.position, after_of(listed, k)};
    pass_entry(listed, k, &state);
    return entry_read;
  }

  entry_result peek_entry(disk_directory *directory, size_t size, size_t *ahead, disk_entry *entry,
                          int *errnum) override {
    const std::lock_guard<std::recursive_mutex> hold(lock_);
    open_state &state = open_.at(directory->fd);
    if (state.ahead_next >= state.ahead.size()) {
      if (*ahead > 0) return entry_end;
      record_path("peek", state.path, false);
      const entry_result read = read_ahead(size, &state, errnum);
      if (read != entry_read) return read;
    }
    const size_t k = state.ahead_next + *ahead;
    if (k >= state.ahead.size()) return entry_end;
    const ahead_entry &next = state.ahead[k];
    *entry = {next.name.c_str(), next.type, next.position, next.after};
    ++*ahead;
    return entry_read;
  }

  int seek_directory(disk_directory *directory, uint64_t position) override {
    const std::lock_guard<std::recursive_mutex> hold(lock_);
    open_state &state = open_.at(directory->fd);
    record_path("seek", state.path, false);
    state.ahead.clear();
    state.ahead_next = 0;
    if (const int error = directories.at(state.path).seek_error) return error;
    state.position = position;
    state.given_there = 0;
    return 0;
  }

  int reopen_directory(int fd, disk_directory *copy) override {
    const std::lock_guard<std::recursive_mutex> hold(lock_);
    const std::string path = record_path("reopen", open_.at(fd).path, false);
    auto found = directories.find(path);
    if (found == directories.end()) return ENOENT;
    if (found->second.reopen_error != 0) return found->second.reopen_error;
    const int opened = next_fd_++;
    open_[opened] = {path};
    *copy = {opened, nullptr};
    return 0;
  }

  bool hash_ordered(int fd) override {
    const std::lock_guard<std::recursive_mutex> hold(lock_);
    const std::string path = record_path("hash-ordered", open_.at(fd).path, false);
    auto found = directories.find(path);
    return found != directories.end() && found->second.hash_ordered;
  }

  int close_directory(disk_directory *directory) override {
    const std::lock_guard<std::recursive_mutex> hold(lock_);
    const std::string path = open_.at(directory->fd).path;
    record_path("close", path, false);
    open_.erase(directory->fd);
    *directory = {-1, nullptr};
    return directories.at(path).close_error;
  }

  // Directories opened, also as places, and not closed yet.
  size_t open_count() const {
    const std::lock_guard<std::recursive_mutex> hold(lock_);
    return open_.size();
  }

 private:
  // An entry looked at ahead: a copy, as a read buffer holds it.
  struct ahead_entry {
    std::string name;
    unsigned char type;
    uint64_t position;
    uint64_t after;
  };
  struct open_state {
    std::string path;
    uint64_t position = 0;                // where reading stands
    size_t given_there = 0;               // entries at exactly position given already (a run)
    size_t hint = 0;                      // where the next entry was found last
    std::vector<ahead_entry> ahead = {};  // read ahead and not yet given
    size_t ahead_next = 0;
  };
  mutable std::recursive_mutex lock_;
  std::map<int, open_state> open_;
  int next_fd_ = 100;

  static uint64_t position_of(const scripted_directory &listed, size_t k) {
    const uint64_t scripted = listed.entries[k].position;
    return scripted == unscripted_position ? k : scripted;
  }

  // The position after entry k: the next one's, else the end's.
  static uint64_t after_of(const scripted_directory &listed, size_t k) {
    if (k + 1 < listed.entries.size()) return position_of(listed, k + 1);
    if (listed.end != unscripted_position) return listed.end;
    return listed.entries.empty() ? 0 : position_of(listed, listed.entries.size() - 1) + 1;
  }

  // The index of the next entry, not deleted, that reading from state
  // gives, or the count of entries; passes the deleted ones before it.
  static size_t next_entry(const scripted_directory &listed, open_state *state) {
    const size_t count = listed.entries.size();
    for (;;) {
      // The first entry at or after the position, then past those of it
      // given already.
      size_t k = state->hint < count ? state->hint : count;
      while (k > 0 && position_of(listed, k - 1) >= state->position) --k;
      while (k < count && position_of(listed, k) < state->position) ++k;
      for (size_t skip = state->given_there;
           skip > 0 && k < count && position_of(listed, k) == state->position; --skip)
        ++k;
      state->hint = k;
      if (k == count || !listed.entries[k].deleted) return k;
      pass_entry(listed, k, state);
    }
  }

  // Moves reading from state past entry k.
  static void pass_entry(const scripted_directory &listed, size_t k, open_state *state) {
    const uint64_t at = position_of(listed, k);
    const uint64_t after = after_of(listed, k);
    if (after == at) {
      // The next entry lies at the same position: the run's entries given
      // are counted.
      state->given_there = state->position == at ? state->given_there + 1 : 1;
      state->position = at;
    } else {
      state->position = after;
      state->given_there = 0;
    }
    state->hint = k + 1;
  }

  // Reads ahead into state.ahead the entries whose records fit in size, as
  // one read into a buffer.
  entry_result read_ahead(size_t size, open_state *state, int *errnum) {
    const scripted_directory &listed = directories.at(state->path);
    state->ahead.clear();
    state->ahead_next = 0;
    size_t used = 0;
    size_t k = 0;
    for (;;) {
      k = next_entry(listed, state);
      if (k == listed.entries.size() || fails_at(listed, k)) break;
      const scripted_entry &e = listed.entries[k];
      used += entry_record_size(e.name.size());
      if (used > size) break;
      state->ahead.push_back({e.name, e.type, state->position, after_of(listed, k)});
      pass_entry(listed, k, state);
    }
    if (!state->ahead.empty()) return entry_read;
    if (used > size) {
      *errnum = EINVAL;  // no room for one entry
      return entry_failed;
    }
    if (fails_at(listed, k)) {
      *errnum = listed.read_error;
      return entry_failed;
    }
    return entry_end;
  }

  // Whether reading fails where entry k (the count: the end) is next.
  static bool fails_at(const scripted_directory &listed, size_t k) {
    if (listed.read_error == 0) return false;
    if (k == listed.entries.size()) return true;
    return listed.error_position != unscripted_position &&
           position_of(listed, k) >= listed.error_position;
  }

  const scripted_file *find(const std::string &path) const {
    auto found = files.find(path);
    return found == files.end() ? nullptr : &found->second;
  }

  // The status of the file scripted at path, following links when follow is
  // set.
  int scripted_status(const std::string &path, bool follow, struct stat *status) const {
    const scripted_file *file = find(path);
    if (!file && directories.count(path)) {
      // A directory scripted by its entries alone.
      *status = {};
      status->st_mode = S_IFDIR | 0755;
      return 0;
    }
    if (follow) {
      for (int hops = 0; file && S_ISLNK(file->status.st_mode) && file->error == 0; ++hops) {
        if (hops == 40) return ELOOP;
        file = find(file->target);
      }
    }
    if (!file) return ENOENT;
    if (file->error != 0) return file->error;
    *status = file->status;
    return 0;
  }

  std::string record(const char *op, int dir_fd, const char *name) {
    if (dir_fd == AT_FDCWD || name[0] == '/') return record_path(op, name, false);
    // The empty name, whatever the directory: nothing to join it to.
    if (name[0] == '\0') return record_path(op, name, true);
    const std::string &directory = open_.at(dir_fd).path;
    // The directory an open one lies in.
    if (strcmp(name, "..") == 0) {
      const size_t slash = directory.rfind('/');
      return record_path(op, slash == std::string::npos ? "." : directory.substr(0, slash), true);
    }
    // "." relative to an open directory is that directory.
    if (strcmp(name, ".") == 0) return record_path(op, directory, true);
    if (directory == ".") return record_path(op, name, true);
    const bool slash = !directory.empty() && directory.back() == '/';
    return record_path(op, directory + (slash ? "" : "/") + name, true);
  }

  std::string record_path(const char *op, std::string path, bool relative) {
    calls.push_back({op, path, relative});
    if (before_answer) before_answer(calls.back());
    return path;
  }
};

// Puts a scripted disk in place for its lifetime.
class scripted_disk_scope {
 public:
  explicit scripted_disk_scope(scripted_disk *disk) : replaced_(use_disk(disk)) {}
  ~scripted_disk_scope() { use_disk(replaced_); }
  scripted_disk_scope(const scripted_disk_scope &) = delete;
  scripted_disk_scope &operator=(const scripted_disk_scope &) = delete;

 private:
  disk_interface *replaced_;
};
