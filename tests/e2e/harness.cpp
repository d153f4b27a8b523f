// The end-to-end harness: process start-up with pipes or pseudo-terminals,
// and fixture trees.
#include "harness.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace {

std::vector<std::string> build_environment(const std::vector<std::string> &extra) {
  std::vector<std::string> env = {"LC_ALL=C", "TZ=UTC",
                                  "PATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin"};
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

std::string program_path(const std::string &variant) {
  return std::string(VESK_BINARY_DIR) + "/" + variant;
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
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
    if (options.as_nobody) {
      if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(125);
    }
    std::vector<char *> argv;
    for (std::string &a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char *> envp;
    for (std::string &e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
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

fixture_tree::fixture_tree() {
  char pattern[] = "/tmp/vesk-test-XXXXXX";
  if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp");
  root_ = pattern;
  chmod(root_.c_str(), 0755);  // reachable by the unprivileged user of as_nobody runs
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
