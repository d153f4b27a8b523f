// A disk that answers from a script and records every call made to it, for
// unit tests of the gatherer.
//
// ".." relative to an open directory is the path before its last "/"; the
// status of an open directory itself is read by its descriptor (status_of).
// The empty name names no file: every call given it fails with ENOENT, as
// the system's do. A directory scripted by its entries and not as a file has
// the status of a directory with every field 0 but its mode.
//
// Files are scripted by path ("d/a"). A call relative to a directory opened
// through the script is resolved to the directory's path joined with the
// name, so tests are written in paths whichever way the gatherer asks. A
// symbolic link leads to the file scripted at its target path; following it
// reads that file's status (or opens that directory), or fails with ENOENT
// when none is scripted; opening it without following fails with ENOTDIR.
//
// Install it with use_disk for the lifetime of a scripted_disk_scope.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "src/gather/disk.h"

struct scripted_file {
  int error = 0;             // status fails with this error number when not 0
  struct stat status = {};   // the file's own status
  std::string link_text;     // symbolic links: the target text
  int link_error = 0;        // reading the link text fails with this
  std::string target;        // symbolic links: the path of the file they lead to
};

struct scripted_directory {
  std::vector<std::pair<std::string, unsigned char>> entries;  // name, DT_ type
  int open_error = 0;
  int read_error = 0;    // reading fails with this after the entries
  int close_error = 0;
};

// One call made to the disk. op is "lstat", "stat", "fstat" (of an open
// directory, by its descriptor), "readlink", "open", "open-nofollow",
// "open-place" (a directory opened as a place only, following links),
// "read", "close" or "close-place"; path is the file's path; relative tells
// that it was asked relative to an open directory.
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
    std::vector<std::string> texts;
    for (const disk_call &call : calls) texts.push_back(call.op + " " + call.path);
    return texts;
  }

  int status_at(int dir_fd, const char *name, bool follow, struct stat *status) override {
    const std::string path = record(follow ? "stat" : "lstat", dir_fd, name);
    if (name[0] == '\0') return ENOENT;
    return scripted_status(path, follow, status);
  }

  int status_of(int fd, struct stat *status) override {
    return scripted_status(record_path("fstat", open_.at(fd).path, true), false, status);
  }

  int read_link_at(int dir_fd, const char *name, char *buffer, size_t size,
                   size_t *length) override {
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
    open_[fd] = {path, 0};
    *directory = {fd, nullptr};
    return 0;
  }

  int open_place_at(int dir_fd, const char *name, int *fd) override {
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
    open_[*fd] = {path, 0};
    return 0;
  }

  void close_place(int fd) override {
    record_path("close-place", open_.at(fd).path, false);
    open_.erase(fd);
  }

  entry_result read_entry(disk_directory *directory, disk_entry *entry, int *errnum) override {
    open_state &state = open_.at(directory->fd);
    record_path("read", state.path, false);
    const scripted_directory &listed = directories.at(state.path);
    if (state.next < listed.entries.size()) {
      const auto &[name, type] = listed.entries[state.next++];
      *entry = {name.c_str(), type};
      return entry_read;
    }
    if (listed.read_error != 0) {
      *errnum = listed.read_error;
      return entry_failed;
    }
    return entry_end;
  }

  int close_directory(disk_directory *directory) override {
    const std::string path = open_.at(directory->fd).path;
    record_path("close", path, false);
    open_.erase(directory->fd);
    *directory = {-1, nullptr};
    return directories.at(path).close_error;
  }

  // Directories opened, also as places, and not closed yet.
  size_t open_count() const { return open_.size(); }

 private:
  struct open_state {
    std::string path;
    size_t next;  // index of the next entry to read
  };
  std::map<int, open_state> open_;
  int next_fd_ = 100;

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
