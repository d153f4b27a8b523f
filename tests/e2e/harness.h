// End-to-end harness: runs a built program with chosen arguments,
// environment and working directory, standard output on a pipe, a
// pseudo-terminal of a given width, /dev/full or closed, and captures
// standard output, standard error and the exit status. Also builds fixture
// trees in a temporary directory, and says what the running user may do:
// the owner and group columns of its files, and why a test that needs root
// or a switch of user cannot run here.
#pragma once

#include <sys/types.h>

#include <ctime>
#include <string>
#include <utility>
#include <vector>

enum class stdout_kind { pipe, terminal, dev_full, closed };

struct run_options {
  // Added to the base environment (LC_ALL=C, TZ=UTC, PATH); "NAME=value"
  // replaces a base entry of the same name, "NAME" alone removes it.
  std::vector<std::string> env;
  std::string cwd;                   // empty: the current directory
  stdout_kind output = stdout_kind::pipe;
  int terminal_width = 80;           // columns of the pseudo-terminal
  bool stderr_terminal = false;      // standard error on its own pseudo-terminal
  // Run without the power to pass file permissions by: as uid/gid 65534
  // with no groups when the tests run as root, as the running user otherwise.
  // Tests that set it skip when unprivileged_unavailable() gives a reason.
  bool unprivileged = false;
  std::string shell_prefix;          // e.g. "ulimit -v 20000;": run through /bin/sh
  double timeout_seconds = 60;
  // When not 0, sent to the program once its first standard output has been
  // read: a run interrupted while it writes.
  int interrupt_signal = 0;
};

struct run_result {
  std::string out;
  std::string err;
  int status = -1;  // exit status, or 128 + signal
};

// Where the temporary directories of the tests go: $TMPDIR when it names
// an absolute directory, else /tmp.
std::string temporary_directory();

// Full path of a built variant: "vesk", "tembo" or "quillo". When the tests
// run as root and uid 65534 cannot reach the build directory (a checkout
// under a private directory such as /root), this is a copy in a temporary
// directory that everyone can enter (under temporary_directory()), removed
// when the test program ends.
std::string program_path(const std::string &variant = "vesk");

// Full path of the library lib<name>.so of tests/preload, that a test
// preloads into a program: like program_path, a copy that uid 65534 can
// load when the tests run as root from a private build directory.
std::string preload_library(const std::string &name);

// Empty when programs can be run with run_options::unprivileged here; else
// a one-line reason for a skip: an ordinary user that still passes file
// permissions by, or a root run whose copy of the program uid 65534 cannot
// run.
std::string unprivileged_unavailable();

// Empty when running as root; else a one-line reason, naming what, why the
// test cannot run: "<what> needs root (running as uid 1000)".
std::string needs_root(const std::string &what);

// Skips the current test with reason when reason is not empty. For test
// bodies and SetUp.
#define SKIP_WITH_REASON(reason)                                      \
  if (const std::string skip_reason_ = (reason); !skip_reason_.empty()) \
  GTEST_SKIP() << skip_reason_

// The owner and group columns of the long format for a file the running
// user made: its user or group name (or number when numeric), cut or padded
// to eight bytes, and the space after the column.
std::string owner_column(bool numeric = false);
std::string group_column(bool numeric = false);

run_result run_program(const std::string &program, const std::vector<std::string> &args,
                       const run_options &options = {});

// Shorthand: run vesk with args in directory cwd.
run_result run_vesk(const std::vector<std::string> &args, const std::string &cwd,
                    const std::vector<std::string> &env = {});

// A temporary directory under temporary_directory(), removed with
// everything in it on destruction.
// Paths given to the builders are relative to it.
class fixture_tree {
 public:
  fixture_tree();
  // The same under the directory parent instead.
  explicit fixture_tree(const std::string &parent);
  ~fixture_tree();
  fixture_tree(const fixture_tree &) = delete;
  fixture_tree &operator=(const fixture_tree &) = delete;

  const std::string &root() const { return root_; }
  // Writes the file system's pending data out, so that the block counts it
  // reports for the tree stand still while the tree is listed: ext4 moves
  // them as delayed writes land, which two listings compared with each
  // other would otherwise see.
  void settle() const;
  std::string path(const std::string &relative) const;

  // A regular file of size bytes (sparse when sparse), with mode and mtime.
  void file(const std::string &relative, off_t size = 0, mode_t mode = 0644,
            time_t mtime = fixed_time, bool sparse = false);
  void file_with(const std::string &relative, const std::string &contents, mode_t mode = 0644,
                 time_t mtime = fixed_time);
  void dir(const std::string &relative, mode_t mode = 0755, time_t mtime = fixed_time);
  void symlink(const std::string &relative, const std::string &target,
               time_t mtime = fixed_time);
  void fifo(const std::string &relative, time_t mtime = fixed_time);
  void socket(const std::string &relative, time_t mtime = fixed_time);
  // Sets access and modification times (of the link itself for links).
  void times(const std::string &relative, time_t atime, time_t mtime);
  void owner(const std::string &relative, uid_t uid, gid_t gid);
  void mode(const std::string &relative, mode_t mode);

  // 2001-09-09 01:46:40 UTC: far in the past, so listings show the year.
  static constexpr time_t fixed_time = 1000000000;

 private:
  std::string root_;
};

// A directory on a tmpfs in which fixture trees can be made, whose files
// keep any 64-bit time stamp (other file systems clamp them to a few
// centuries): temporary_directory() when it is one, else /dev/shm; empty
// when neither is.
std::string tmpfs_parent();

// True when the programs under test are built with the sanitizers, whose
// shadow memory does not fit under an address-space limit (ulimit -v).
constexpr bool sanitized_build() {
#ifdef VESK_SANITIZED
  return true;
#else
  return false;
#endif
}

// The names in the directory at path, but . and .., in the order that
// reading it gives them (a file system's own order: creation order on some,
// hash order on others). Empty when it cannot be read.
std::vector<std::string> directory_order(const std::string &path);

// Splits text into lines (without their newlines).
std::vector<std::string> split_lines(const std::string &text);

// The names of count files in one directory: the numbers first, first + 1,
// ... as texts, in ascending order (first + count must have as many digits as
// first, so that they sort as bytes in the same order).
std::vector<std::string> numbered_names(int first, int count);
