// The end-to-end harness: process start-up with pipes or pseudo-terminals,
// fixture trees, and what the running user may do.
#include "harness.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <linux/magic.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <stdexcept>

namespace {

std::vector<std::string> build_environment(const std::vector<std::string> &extra) {
  std::vector<std::string> env = {"LC_ALL=C", "TZ=UTC",
                                  "PATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin"};
  // The thread settings of the test run reach every program run, so that the
  // whole suite can be run again with the parallel paths forced on.
  for (const char *name : {"VESK_THREADS", "VESK_THREADS_FORCE"})
    if (const char *value = getenv(name)) env.push_back(std::string(name) + "=" + value);
  for (const std::string &item : extra) {
    std::string name = item.substr(0, item.find('='));
    for (auto it = env.begin(); it != env.end();) {
      if (it->substr(0, it->find('=')) == name)
        it = env.erase(it);
      else
        ++it;
    }
    if (item.find('=') != std::string::npos) env.push_back(item);
  }
  return env;
}

void make_raw(int fd) {
  termios attributes;
  if (tcgetattr(fd, &attributes) == 0) {
    attributes.c_oflag &= ~OPOST;  // no newline translation: bytes arrive as written
    attributes.c_lflag &= ~ECHO;
    tcsetattr(fd, TCSANOW, &attributes);
  }
}

void open_terminal(int &master, int &slave, int width) {
  winsize size{};
  size.ws_row = 24;
  size.ws_col = static_cast<unsigned short>(width);
  if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) throw std::runtime_error("openpty");
  make_raw(slave);
}

}  // namespace

namespace {

// The user and group that unprivileged runs take when the tests run as root.
constexpr uid_t unprivileged_uid = 65534;
constexpr gid_t unprivileged_gid = 65534;

// In a forked child: reports on standard error why the harness could not
// start the program, and ends the child with status.
[[noreturn]] void child_failure(const char *what, const std::string &subject, int status) {
  const std::string text =
      std::string("[harness: ") + what + " " + subject + ": " + strerror(errno) + "]\n";
  if (write(STDERR_FILENO, text.data(), text.size()) < 0) _exit(status);
  _exit(status);
}

// True when every directory above path and path itself can be searched or
// run by a user that is neither owner nor member of the group.
bool reachable_by_others(const std::string &path) {
  std::filesystem::path at = std::filesystem::absolute(path);
  while (true) {
    struct stat status;
    if (stat(at.c_str(), &status) != 0 || (status.st_mode & S_IXOTH) == 0) return false;
    if (at == at.root_path()) return true;
    at = at.parent_path();
  }
}

// Copies of the programs and preload libraries in a directory that everyone
// can enter, made when the tests run as root and the build directory is
// private; removed, with the directory, when the test program ends.
struct program_copies {
  std::string directory;            // empty until the first copy
  std::string failure;              // why a copy could not be made, if one could not
  std::map<std::string, std::string> copy_of;  // built program -> its copy
  ~program_copies() {
    std::error_code ignored;
    if (!directory.empty()) std::filesystem::remove_all(directory, ignored);
  }
};

program_copies copies;

// The copy of built, made on first use; empty, with copies.failure set,
// when it cannot be made.
std::string reachable_copy(const std::string &built) {
  const auto known = copies.copy_of.find(built);
  if (known != copies.copy_of.end()) return known->second;
  if (copies.directory.empty()) {
    std::string pattern = temporary_directory() + "/vesk-programs-XXXXXX";
    if (!mkdtemp(pattern.data()) || chmod(pattern.c_str(), 0755) != 0) {
      copies.failure = "cannot make a directory for copies of the programs in " +
                       temporary_directory() + ": " + strerror(errno);
      return "";
    }
    copies.directory = pattern;
  }
  const std::string copy =
      copies.directory + "/" + std::filesystem::path(built).filename().string();
  std::error_code error;
  std::filesystem::copy_file(built, copy, std::filesystem::copy_options::overwrite_existing,
                             error);
  if (error || chmod(copy.c_str(), 0755) != 0) {
    copies.failure = "cannot copy " + built + " to " + copy + ", where uid 65534 could run it: " +
                     (error ? error.message() : std::string(strerror(errno)));
    return "";
  }
  // A file system mounted noexec refuses to run anything, root's runs
  // included: then every test keeps the built program.
  if (access(copy.c_str(), X_OK) != 0) {
    copies.failure = "the copy " + copy + " of " + built + " cannot be run: " + strerror(errno);
    return "";
  }
  copies.copy_of[built] = copy;
  return copy;
}

}  // namespace

std::string temporary_directory() {
  const char *named = getenv("TMPDIR");
  if (named && named[0] == '/') return named;
  return "/tmp";
}

namespace {

// built, or its copy when the tests run as root and uid 65534 cannot reach
// it; built again when no copy can be made.
std::string reachable_by_unprivileged(const std::string &built) {
  if (geteuid() != 0 || reachable_by_others(built)) return built;
  const std::string copy = reachable_copy(built);
  return copy.empty() ? built : copy;
}

}  // namespace

std::string program_path(const std::string &variant) {
  return reachable_by_unprivileged(std::string(VESK_BINARY_DIR) + "/" + variant);
}

std::string preload_library(const std::string &name) {
  return reachable_by_unprivileged(std::string(VESK_PRELOAD_DIR) + "/lib" + name + ".so");
}

namespace {

// Why this ordinary user cannot stand in for an unprivileged one: empty when
// a directory of mode 0 that it owns cannot be opened, as file permissions
// then apply to it.
std::string permissions_bypassed() {
  std::string pattern = temporary_directory() + "/vesk-probe-XXXXXX";
  if (!mkdtemp(pattern.data()))
    return "cannot make a probe directory in " + temporary_directory() + ": " + strerror(errno);
  chmod(pattern.c_str(), 0);
  DIR *opened = opendir(pattern.c_str());
  if (opened) closedir(opened);
  rmdir(pattern.c_str());
  if (!opened) return "";
  return "uid " + std::to_string(geteuid()) +
         " opens directories of mode 0 and only root can switch to uid 65534";
}

// Why uid 65534 cannot run the program here on fixtures, found by running
// its copy with --version as that user: empty when it can.
std::string unprivileged_run_fails() {
  if (!reachable_by_others(temporary_directory()))
    return "uid 65534 cannot reach the fixtures under " + temporary_directory();
  const std::string program = program_path("vesk");
  if (!copies.failure.empty()) return copies.failure;
  run_options options;
  options.unprivileged = true;
  const run_result probe = run_program(program, {"--version"}, options);
  if (probe.status == 0) return "";
  std::string why = probe.err.substr(0, probe.err.find('\n'));
  return "uid 65534 cannot run " + program + " (status " + std::to_string(probe.status) +
         (why.empty() ? std::string(")") : "): " + why);
}

}  // namespace

std::string unprivileged_unavailable() {
  static const std::string reason =
      geteuid() == 0 ? unprivileged_run_fails() : permissions_bypassed();
  return reason;
}

std::string needs_root(const std::string &what) {
  if (geteuid() == 0) return "";
  return what + " needs root (running as uid " + std::to_string(geteuid()) + ")";
}

namespace {

// text left-aligned in eight columns and cut at eight bytes, then a space.
std::string column_of(std::string text) {
  text.resize(8, ' ');
  return text + " ";
}

}  // namespace

std::string owner_column(bool numeric) {
  const passwd *user = numeric ? nullptr : getpwuid(geteuid());
  if (user) return column_of(user->pw_name);
  const std::string number = std::to_string(geteuid());
  return number.size() > 8 ? number + " " : column_of(number);
}

std::string group_column(bool numeric) {
  const group *grp = numeric ? nullptr : getgrgid(getegid());
  if (grp) return column_of(grp->gr_name);
  const std::string number = std::to_string(getegid());
  return number.size() > 8 ? number + " " : column_of(number);
}

run_result run_program(const std::string &program, const std::vector<std::string> &args,
                       const run_options &options) {
  int out_read = -1, out_write = -1, err_read = -1, err_write = -1;
  int fds[2];
  if (options.output == stdout_kind::pipe) {
    if (pipe(fds) != 0) throw std::runtime_error("pipe");
    out_read = fds[0];
    out_write = fds[1];
  } else if (options.output == stdout_kind::terminal) {
    open_terminal(out_read, out_write, options.terminal_width);
  } else if (options.output == stdout_kind::dev_full) {
    out_write = open("/dev/full", O_WRONLY);
  }
  if (options.stderr_terminal) {
    open_terminal(err_read, err_write, 80);
  } else {
    if (pipe(fds) != 0) throw std::runtime_error("pipe");
    err_read = fds[0];
    err_write = fds[1];
  }

  std::vector<std::string> env = build_environment(options.env);
  std::vector<std::string> argv_text;
  if (!options.shell_prefix.empty()) {
    std::string command = options.shell_prefix + " exec \"$0\" \"$@\"";
    argv_text = {"/bin/sh", "-c", command, program};
  } else {
    argv_text = {program};
  }
  argv_text.insert(argv_text.end(), args.begin(), args.end());

  pid_t child = fork();
  if (child < 0) throw std::runtime_error("fork");
  if (child == 0) {
    if (options.output == stdout_kind::terminal || options.stderr_terminal) setsid();
    // Standard input first, so that a closed standard output stays closed.
    int null_in = open("/dev/null", O_RDONLY);
    dup2(null_in, STDIN_FILENO);
    if (options.output == stdout_kind::closed) {
      close(STDOUT_FILENO);
    } else {
      dup2(out_write, STDOUT_FILENO);
    }
    dup2(err_write, STDERR_FILENO);
    for (int fd = 3; fd < 1024; ++fd) close(fd);
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0)
      child_failure("cannot enter", options.cwd, 126);
    if (options.unprivileged && geteuid() == 0) {
      if (setgroups(0, nullptr) != 0 || setgid(unprivileged_gid) != 0 ||
          setuid(unprivileged_uid) != 0)
        child_failure("cannot switch to", "uid 65534", 125);
    }
    std::vector<char *> argv;
    for (std::string &a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char *> envp;
    for (std::string &e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    execve(argv[0], argv.data(), envp.data());
    child_failure("cannot run", argv_text[0], 127);
  }
  if (out_write >= 0) close(out_write);
  close(err_write);

  run_result result;
  std::vector<pollfd> watched;
  if (out_read >= 0) watched.push_back({out_read, POLLIN, 0});
  watched.push_back({err_read, POLLIN, 0});
  auto deadline = std::chrono::steady_clock::now() +
                  std::chrono::milliseconds(static_cast<long>(options.timeout_seconds * 1000));
  char buffer[65536];
  bool killed = false;
  bool interrupted = false;
  while (!watched.empty()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      kill(child, SIGKILL);
      killed = true;
      break;
    }
    int ready = poll(watched.data(), watched.size(), static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    for (size_t i = 0; i < watched.size();) {
      if (watched[i].revents == 0) {
        ++i;
        continue;
      }
      ssize_t got = read(watched[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        (watched[i].fd == err_read ? result.err : result.out).append(buffer, got);
        if (options.interrupt_signal != 0 && !interrupted && !result.out.empty()) {
          kill(child, options.interrupt_signal);
          interrupted = true;
        }
        ++i;
      } else {
        close(watched[i].fd);  // end of file, or EIO once a terminal's last writer is gone
        watched.erase(watched.begin() + static_cast<long>(i));
      }
    }
  }
  for (pollfd &p : watched) close(p.fd);
  int status = 0;
  waitpid(child, &status, 0);
  if (killed) result.err += "\n[harness: killed after timeout]\n";
  if (WIFEXITED(status))
    result.status = WEXITSTATUS(status);
  else if (WIFSIGNALED(status))
    result.status = 128 + WTERMSIG(status);
  return result;
}

run_result run_vesk(const std::vector<std::string> &args, const std::string &cwd,
                    const std::vector<std::string> &env) {
  run_options options;
  options.cwd = cwd;
  options.env = env;
  return run_program(program_path("vesk"), args, options);
}

fixture_tree::fixture_tree() : fixture_tree(temporary_directory()) {}

fixture_tree::fixture_tree(const std::string &parent) {
  std::string pattern = parent + "/vesk-test-XXXXXX";
  if (!mkdtemp(pattern.data()))
    throw std::runtime_error("mkdtemp " + pattern + ": " + strerror(errno));
  root_ = pattern;
  chmod(root_.c_str(), 0755);  // reachable by uid 65534 in unprivileged runs
}

std::string tmpfs_parent() {
  for (const std::string &candidate : {temporary_directory(), std::string("/dev/shm")}) {
    struct statfs about;
    if (statfs(candidate.c_str(), &about) == 0 && about.f_type == TMPFS_MAGIC &&
        access(candidate.c_str(), W_OK | X_OK) == 0)
      return candidate;
  }
  return "";
}

void fixture_tree::settle() const {
  const int fd = open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0)
    return;
  syncfs(fd);
  close(fd);
}

fixture_tree::~fixture_tree() {
  std::error_code ignored;
  // Directories made unreadable by a test must be opened up before removal.
  for (auto it = std::filesystem::recursive_directory_iterator(
           root_, std::filesystem::directory_options::skip_permission_denied, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    if (it->is_directory(ignored) && !it->is_symlink(ignored))
      chmod(it->path().c_str(), 0755);
  }
  chmod(root_.c_str(), 0755);
  std::filesystem::remove_all(root_, ignored);
}

std::string fixture_tree::path(const std::string &relative) const {
  return relative.empty() ? root_ : root_ + "/" + relative;
}

void fixture_tree::file(const std::string &relative, off_t size, mode_t mode, time_t mtime,
                        bool sparse) {
  std::string p = path(relative);
  int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) throw std::runtime_error("create " + p + ": " + strerror(errno));
  if (size > 0) {
    if (sparse) {
      if (ftruncate(fd, size) != 0) throw std::runtime_error("ftruncate");
    } else {
      std::string block(65536, 'x');
      off_t left = size;
      while (left > 0) {
        size_t n = static_cast<size_t>(std::min<off_t>(left, static_cast<off_t>(block.size())));
        if (write(fd, block.data(), n) != static_cast<ssize_t>(n))
          throw std::runtime_error("write");
        left -= static_cast<off_t>(n);
      }
    }
  }
  close(fd);
  chmod(p.c_str(), mode);
  times(relative, mtime, mtime);
}

void fixture_tree::file_with(const std::string &relative, const std::string &contents,
                             mode_t mode, time_t mtime) {
  std::string p = path(relative);
  int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) throw std::runtime_error("create " + p);
  if (write(fd, contents.data(), contents.size()) != static_cast<ssize_t>(contents.size()))
    throw std::runtime_error("write");
  close(fd);
  chmod(p.c_str(), mode);
  times(relative, mtime, mtime);
}

void fixture_tree::dir(const std::string &relative, mode_t mode, time_t mtime) {
  std::string p = path(relative);
  if (mkdir(p.c_str(), 0755) != 0 && errno != EEXIST)
    throw std::runtime_error("mkdir " + p + ": " + strerror(errno));
  times(relative, mtime, mtime);
  chmod(p.c_str(), mode);
}

void fixture_tree::symlink(const std::string &relative, const std::string &target, time_t mtime) {
  std::string p = path(relative);
  if (::symlink(target.c_str(), p.c_str()) != 0) throw std::runtime_error("symlink " + p);
  times(relative, mtime, mtime);
}

void fixture_tree::fifo(const std::string &relative, time_t mtime) {
  std::string p = path(relative);
  if (mkfifo(p.c_str(), 0644) != 0) throw std::runtime_error("mkfifo " + p);
  times(relative, mtime, mtime);
}

void fixture_tree::socket(const std::string &relative, time_t mtime) {
  std::string p = path(relative);
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (p.size() >= sizeof address.sun_path) throw std::runtime_error("socket path too long");
  std::strcpy(address.sun_path, p.c_str());
  if (bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
    throw std::runtime_error("bind " + p);
  close(fd);
  chmod(p.c_str(), 0755);
  times(relative, mtime, mtime);
}

void fixture_tree::times(const std::string &relative, time_t atime, time_t mtime) {
  timespec stamps[2] = {{atime, 0}, {mtime, 0}};
  utimensat(AT_FDCWD, path(relative).c_str(), stamps, AT_SYMLINK_NOFOLLOW);
}

void fixture_tree::owner(const std::string &relative, uid_t uid, gid_t gid) {
  if (lchown(path(relative).c_str(), uid, gid) != 0) throw std::runtime_error("lchown");
}

void fixture_tree::mode(const std::string &relative, mode_t mode) {
  if (chmod(path(relative).c_str(), mode) != 0) throw std::runtime_error("chmod");
}

std::vector<std::string> directory_order(const std::string &path) {
  std::vector<std::string> names;
  DIR *directory = opendir(path.c_str());
  if (!directory) return names;
  while (const dirent *entry = readdir(directory)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(directory);
  return names;
}

std::vector<std::string> split_lines(const std::string &text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

std::vector<std::string> numbered_names(int first, int count) {
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) names.push_back(std::to_string(first + i));
  return names;
}
