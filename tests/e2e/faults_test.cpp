// Hostile conditions and inputs: standard output that cannot be written or
// goes away, files that cannot be read or vanish, every byte value in names,
// paths longer than the system allows, link cycles, huge directories, memory
// exhaustion and names that hold terminal control sequences.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "harness.h"

namespace {

std::string vesk_path() { return program_path("vesk"); }

run_result vesk_with(const std::vector<std::string> &args, run_options options) {
  return run_program(vesk_path(), args, options);
}

run_result vesk_in(const std::string &cwd, const std::vector<std::string> &args) {
  run_options options;
  options.cwd = cwd;
  return vesk_with(args, options);
}

std::string diagnostic(const std::string &path, const std::string &error) {
  return vesk_path() + ": " + path + ": " + error + "\n";
}

bool contains(const std::string &text, const std::string &part) {
  return text.find(part) != std::string::npos;
}

bool ends_with(const std::string &text, const std::string &end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

std::vector<std::string> sorted(std::vector<std::string> items) {
  std::sort(items.begin(), items.end());
  return items;
}

// Runs a shell command line; "$0" in it is the path of vesk.
run_result shell(const std::string &command, run_options options = {}) {
  return run_program("/bin/sh", {"-c", command, vesk_path()}, options);
}

// ---------------------------------------------------------------------------
// Standard output that cannot take the listing.

TEST(OutputFaults, FullDeviceAndClosedDescriptorMidListing) {
  // Far more than one buffer of output, so writes fail while listing and not
  // only when the last bytes are handed over at exit.
  fixture_tree tree;
  for (int i = 0; i < 3000; ++i) tree.file("entry-with-a-longish-name-" + std::to_string(i));

  run_options full;
  full.cwd = tree.root();
  full.output = stdout_kind::dev_full;
  run_result r = vesk_with({"-l"}, full);
  EXPECT_EQ(r.err, vesk_path() + ": write error: No space left on device\n");
  EXPECT_EQ(r.status, 1);

  // Closed by the shell before the program starts: the directory opened for
  // the listing may take descriptor 1, and nothing may be written into it.
  run_options in_tree;
  in_tree.cwd = tree.root();
  r = shell("exec >&-; exec \"$0\" -R .", in_tree);
  EXPECT_EQ(r.err, vesk_path() + ": write error: Bad file descriptor\n");
  EXPECT_EQ(r.status, 1);
}

TEST(OutputFaults, ReaderLeavingEarlyEndsTheRun) {
  // The reader leaves after the first line: the listing of the whole file
  // system must stop at once instead of walking it to the end. A hang shows
  // as the harness's timeout.
  // The programs inherit the signal's disposition: make sure it is the
  // default even when the test runner was started with it ignored.
  const auto previous = signal(SIGPIPE, SIG_DFL);
  run_options options;
  options.timeout_seconds = 20;
  run_result r = shell("\"$0\" -R / 2>/dev/null | head -1", options);
  signal(SIGPIPE, previous);
  EXPECT_EQ(r.out, "/:\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_FALSE(contains(r.err, "killed after timeout")) << r.err;

  // With the broken-pipe signal ignored the writes fail instead; the run
  // ends with the write error and status 1. The listing (about 800 KB) is
  // far larger than a pipe holds, so the program is still writing when the
  // reader leaves, however fast it lists.
  fixture_tree tree;
  const std::string padding(200, 'p');
  for (int d = 0; d < 20; ++d) {
    tree.dir("d" + std::to_string(d));
    for (int f = 0; f < 200; ++f)
      tree.file("d" + std::to_string(d) + "/f" + std::to_string(f) + padding);
  }
  options.cwd = tree.root();
  r = shell("trap '' PIPE; (\"$0\" -R .; echo \"status $?\" >&2) | head -1", options);
  EXPECT_EQ(r.out, ".:\n");
  EXPECT_EQ(r.err, vesk_path() + ": write error: Broken pipe\nstatus 1\n");
}

// ---------------------------------------------------------------------------
// Files that cannot be read, or vanish.

class Unreadable : public ::testing::Test {
 protected:
  void SetUp() override {
    SKIP_WITH_REASON(unprivileged_unavailable());
    tree.dir("top");
    tree.file("top/a_file");
    tree.dir("top/locked");
    tree.file("top/locked/inner");
    tree.mode("top/locked", 0);
    tree.dir("top/noexec");
    tree.file("top/noexec/x");
    tree.file("top/noexec/y");
    tree.mode("top/noexec", 0644);  // names readable, entries not reachable
    tree.dir("top/open");
    tree.file("top/open/z");
    tree.file("top/secret", 0, 0);
    nobody.unprivileged = true;
    nobody.cwd = tree.root();
  }
  fixture_tree tree;
  run_options nobody;
};

TEST_F(Unreadable, RecursionReportsAndListsTheRest) {
  run_result r = vesk_with({"-R", "top"}, nobody);
  EXPECT_EQ(r.out,
            "top:\na_file\nlocked\nnoexec\nopen\nsecret\n\n"
            "top/noexec:\n\n"
            "top/open:\nz\n");
  EXPECT_EQ(sorted(split_lines(r.err)),
            sorted({vesk_path() + ": top/locked: Permission denied",
                    vesk_path() + ": top/noexec/x: Permission denied",
                    vesk_path() + ": top/noexec/y: Permission denied"}));
  EXPECT_EQ(r.status, 1);
}

TEST_F(Unreadable, OperandsAndFilesWithoutReadPermission) {
  // Each entry is examined as it is read, so the entries of a directory
  // that can be read but not searched are reported in the order the
  // directory gives them, which differs between file systems.
  const std::vector<std::string> noexec_order = directory_order(tree.path("top/noexec"));
  ASSERT_EQ(sorted(noexec_order), sorted({"x", "y"}));
  std::string noexec_errors;
  for (const std::string &name : noexec_order)
    noexec_errors += diagnostic("top/noexec/" + name, "Permission denied");
  struct {
    std::vector<std::string> args;
    std::string out;
    std::string err;
    int status;
  } cases[] = {
      // Listing a file needs no permission on the file itself.
      {{"-1", "top/secret"}, "top/secret\n", "", 0},
      {{"-s", "top/secret"}, "   0 top/secret\n", "", 0},
      // A directory that cannot be opened among others: no header of its own.
      {{"top/locked", "top/open"}, "top/open:\nz\n", diagnostic("top/locked", "Permission denied"), 1},
      // Names of an unsearchable directory are listed when no status is needed.
      {{"top/noexec"}, "x\ny\n", "", 0},
      {{"-l", "top/noexec"}, "total 0\n", noexec_errors, 1},
      {{"top/locked/inner"}, "", diagnostic("top/locked/inner", "Permission denied"), 1},
  };
  for (const auto &c : cases) {
    run_result r = vesk_with(c.args, nobody);
    EXPECT_EQ(r.out, c.out) << testing::PrintToString(c.args);
    EXPECT_EQ(r.err, c.err) << testing::PrintToString(c.args);
    EXPECT_EQ(r.status, c.status) << testing::PrintToString(c.args);
  }
}

TEST(Vanishing, EntryGoneBetweenDirectoryAndStatus) {
  // A name that the directory still holds but whose status can no longer be
  // read: the same path as an entry removed between readdir and stat. It is
  // made deterministic with a link whose target was removed, followed by -L.
  fixture_tree tree;
  tree.dir("d");
  tree.file("d/alpha");
  tree.file("d/target");
  tree.symlink("d/gone", "target");
  tree.file("d/omega");
  ASSERT_EQ(unlink(tree.path("d/target").c_str()), 0);

  for (const std::vector<std::string> &args :
       {std::vector<std::string>{"-L", "d"}, {"-L", "-1s", "d"}}) {
    run_result r = vesk_in(tree.root(), args);
    EXPECT_EQ(r.err, diagnostic("d/gone", "No such file or directory"));
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.out, "alpha\n") && contains(r.out, "omega\n")) << r.out;
    EXPECT_FALSE(contains(r.out, "gone")) << r.out;
  }
  // Without -L the link itself is listed.
  run_result r = vesk_in(tree.root(), {"d"});
  EXPECT_EQ(r.out, "alpha\ngone\nomega\n");
  EXPECT_EQ(r.status, 0);
}

// ---------------------------------------------------------------------------
// Every byte value in names.

// Undoes backslash escapes: letters, three-digit octal, and a backslash
// before any other byte standing for that byte.
std::string decode_escapes(const std::string &text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    const char c = text[++i];
    if (c >= '0' && c <= '3' && i + 2 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '7' &&
        text[i + 2] >= '0' && text[i + 2] <= '7') {
      out += static_cast<char>((c - '0') * 64 + (text[i + 1] - '0') * 8 + (text[i + 2] - '0'));
      i += 2;
      continue;
    }
    static const std::string letters = "abfvnrt";
    static const char bytes[] = {7, 8, 12, 11, 10, 13, 9};
    const size_t at = letters.find(c);
    out += at == std::string::npos ? c : bytes[at];
  }
  return out;
}

// Reads a listing of shell-quoted names, one per line: a name in single
// quotes (a quote inside written as '\'') may hold newlines; a bare one not.
std::vector<std::string> parse_shell_lines(const std::string &text) {
  std::vector<std::string> names;
  size_t i = 0;
  while (i < text.size()) {
    std::string name;
    if (text[i] != '\'') {
      const size_t end = text.find('\n', i);
      name = text.substr(i, end - i);
      i = end + 1;
    } else {
      ++i;
      for (;;) {
        const size_t quote = text.find('\'', i);
        if (quote == std::string::npos) return names;
        name += text.substr(i, quote - i);
        if (text.compare(quote, 4, "'\\''") == 0) {
          name += '\'';
          i = quote + 4;
          continue;
        }
        i = quote + 1;
        break;
      }
      if (i < text.size() && text[i] == '\n') ++i;
    }
    names.push_back(name);
  }
  return names;
}

std::string hide_controls(std::string name) {
  for (char &c : name)
    if (static_cast<unsigned char>(c) < 32 || static_cast<unsigned char>(c) >= 127) c = '?';
  return name;
}

class AllBytes : public ::testing::Test {
 protected:
  void SetUp() override {
    tree.dir("d");
    std::string every;
    for (int b = 1; b < 256; ++b) {
      if (b == '/') continue;
      every += static_cast<char>(b);
      names.push_back(std::string("n") + static_cast<char>(b));
    }
    names.push_back(every);  // 254 bytes: every value in one name
    for (const std::string &name : names) tree.file("d/" + name);
  }
  run_result list(const std::vector<std::string> &options) {
    std::vector<std::string> args = options;
    args.push_back("d");
    return vesk_in(tree.root(), args);
  }
  fixture_tree tree;
  std::vector<std::string> names;
};

TEST_F(AllBytes, EscapeStylesDecodeBackToEveryName) {
  struct {
    std::vector<std::string> options;
    std::string opening, closing;
  } cases[] = {
      {{"-b"}, "", ""},
      {{"--quoting-style=escape"}, "", ""},
      {{"--quoting-style=c"}, "\"", "\""},
      {{"-Q"}, "\"", "\""},
      {{"--quoting-style=locale"}, "`", "'"},
      {{"--quoting-style=clocale"}, "\"", "\""},
  };
  for (const auto &c : cases) {
    run_result r = list(c.options);
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> decoded;
    for (const std::string &line : split_lines(r.out)) {
      for (const char byte : line)
        ASSERT_TRUE(byte >= 32 && byte < 127) << "unescaped byte in " << testing::PrintToString(line);
      ASSERT_GE(line.size(), c.opening.size() + c.closing.size());
      ASSERT_EQ(line.substr(0, c.opening.size()), c.opening);
      ASSERT_EQ(line.substr(line.size() - c.closing.size()), c.closing);
      decoded.push_back(decode_escapes(
          line.substr(c.opening.size(), line.size() - c.opening.size() - c.closing.size())));
    }
    EXPECT_EQ(sorted(decoded), sorted(names)) << testing::PrintToString(c.options);
  }
}

TEST_F(AllBytes, ShellStylesParseBackToEveryName) {
  for (const char *style : {"--quoting-style=shell", "--quoting-style=shell-always"}) {
    run_result r = list({style});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(sorted(parse_shell_lines(r.out)), sorted(names)) << style;
  }
}

TEST_F(AllBytes, HiddenControlsKeepOneLinePerName) {
  run_result r = list({"-q"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> wanted;
  for (const std::string &name : names) wanted.push_back(hide_controls(name));
  EXPECT_EQ(sorted(split_lines(r.out)), sorted(wanted));
}

TEST(LongNames, NamesOfTheLargestLengthAreListedWhole) {
  fixture_tree tree;
  tree.dir("d");
  const std::string plain(255, 'a');
  std::string mixed;
  while (mixed.size() < 255) mixed += "b c\x01";
  mixed.resize(255);
  tree.file("d/" + plain);
  tree.file("d/" + mixed);
  // One byte more is refused by the file system itself.
  EXPECT_EQ(open(tree.path("d/" + plain + "x").c_str(), O_CREAT | O_WRONLY, 0644), -1);
  EXPECT_EQ(errno, ENAMETOOLONG);

  run_result r = vesk_in(tree.root(), {"-1", "d"});
  EXPECT_EQ(r.out, plain + "\n" + mixed + "\n");
  r = vesk_in(tree.root(), {"-b", "d"});
  std::vector<std::string> lines = split_lines(r.out);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], plain);
  EXPECT_EQ(decode_escapes(lines[1]), mixed);
  r = vesk_in(tree.root(), {"-R", "--quoting-style=shell-always", "."});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(contains(r.out, "'" + plain + "'\n")) << r.out;
}

// ---------------------------------------------------------------------------
// Paths longer than the system allows, and link cycles.

// Removes the directory name inside dir_fd with everything in it, by
// descriptors, so that no path length limit applies.
void remove_tree_at(int dir_fd, const char *name) {
  const int fd = openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
  if (fd < 0) {
    unlinkat(dir_fd, name, 0);
    return;
  }
  DIR *dir = fdopendir(fd);
  if (!dir) {
    close(fd);
    return;
  }
  std::vector<std::string> entries;
  while (const dirent *entry = readdir(dir)) {
    if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0)
      entries.push_back(entry->d_name);
  }
  for (const std::string &entry : entries) {
    struct stat status;
    if (fstatat(fd, entry.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(status.st_mode))
      remove_tree_at(fd, entry.c_str());
    else
      unlinkat(fd, entry.c_str(), 0);
  }
  closedir(dir);
  unlinkat(dir_fd, name, AT_REMOVEDIR);
}

TEST(DeepTree, DeeperThanThePathLimit) {
  fixture_tree tree;
  const std::string component(200, 'd');
  constexpr int depth = 30;  // 30 * 201 bytes: well past 4096
  int fd = open(tree.root().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  const int root_fd = fd;
  fd = dup(root_fd);
  for (int level = 0; level < depth; ++level) {
    ASSERT_EQ(mkdirat(fd, component.c_str(), 0755), 0) << strerror(errno);
    const int next = openat(fd, component.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(next, 0);
    close(fd);
    fd = next;
  }
  close(fd);

  run_options options;
  options.cwd = tree.root();
  run_result r = vesk_with({"-R", "."}, options);
  remove_tree_at(root_fd, component.c_str());
  close(root_fd);

  EXPECT_EQ(r.status, 1);
  const std::vector<std::string> errors = split_lines(r.err);
  ASSERT_FALSE(errors.empty());
  for (const std::string &line : errors)
    EXPECT_TRUE(ends_with(line, ": File name too long"))
        << line.substr(0, 80) << "..." << line.substr(line.size() > 40 ? line.size() - 40 : 0);
  // Every directory up to the limit was listed with its header line.
  size_t headers = 0;
  for (const std::string &line : split_lines(r.out))
    if (!line.empty() && line.back() == ':') ++headers;
  EXPECT_GE(headers, 4096 / (component.size() + 1));
  EXPECT_LT(headers, static_cast<size_t>(depth) + 1);
}

// A directory near the path limit whose names are short but one: that one
// cannot be reached, so its status cannot be read, and it is reported and
// left out as any such entry, also where the kinds of the entries are taken
// from the directory (whichever of its names comes first).
TEST(DeepTree, EntryPastThePathLimitIsReportedAndLeftOut) {
  fixture_tree tree;
  const std::string component(200, 'd');
  int fd = open(tree.root().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  const int root_fd = fd;
  fd = dup(root_fd);
  // "." and then levels of 201 bytes up to a directory path of 3,900 bytes:
  // a name of 200 bytes inside it reaches past 4,096, a short one does not.
  std::string path = ".";
  while (path.size() + 1 + component.size() <= 3850) {
    ASSERT_EQ(mkdirat(fd, component.c_str(), 0755), 0) << strerror(errno);
    const int next = openat(fd, component.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(next, 0);
    close(fd);
    fd = next;
    path += "/" + component;
  }
  const std::string last(3900 - path.size() - 1, 'e');
  ASSERT_EQ(mkdirat(fd, last.c_str(), 0755), 0) << strerror(errno);
  const int deepest = openat(fd, last.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(deepest, 0);
  close(fd);
  path += "/" + last;
  std::vector<std::string> short_names;
  for (int i = 0; i < 12; ++i) short_names.push_back("s" + std::to_string(10 + i));
  const std::string long_name(200, 'L');
  for (const std::string &name : short_names)
    close(openat(deepest, name.c_str(), O_CREAT | O_WRONLY, 0644));
  close(openat(deepest, long_name.c_str(), O_CREAT | O_WRONLY, 0644));
  close(deepest);

  run_options options;
  options.cwd = tree.root();
  for (const char *format : {"-1", "-l"}) {
    run_result r = vesk_with({"-R", format, "."}, options);
    EXPECT_EQ(r.status, 1) << format;
    EXPECT_EQ(r.err, diagnostic(path + "/" + long_name, "File name too long")) << format;
    EXPECT_EQ(r.out.find(long_name), std::string::npos) << format;
    // Each short name ends a line: alone, or after the long line's fields.
    for (const std::string &name : short_names)
      EXPECT_NE(r.out.find(name + "\n"), std::string::npos) << format << name;
  }
  remove_tree_at(root_fd, component.c_str());
  close(root_fd);
}

TEST(LinkCycles, FollowedRecursionEndsWithDiagnostics) {
  fixture_tree tree;
  tree.dir("a");
  tree.file("a/file");
  tree.symlink("a/loop", ".");
  tree.dir("b");
  tree.symlink("b/up", "..");
  run_options options;
  options.cwd = tree.root();
  // Bounded memory: a run that kept every path or entry would hit the limit.
  if (!sanitized_build()) options.shell_prefix = "ulimit -v 1000000;";
  for (const char *start : {"a", "b"}) {
    run_result r = vesk_with({"-L", "-R", start}, options);
    EXPECT_EQ(r.status, 1) << start;
    const std::vector<std::string> errors = split_lines(r.err);
    ASSERT_FALSE(errors.empty()) << start;
    for (const std::string &line : errors)
      EXPECT_TRUE(contains(line, ": Too many levels of symbolic links") ||
                  contains(line, ": File name too long"))
          << line.substr(0, 120);
    EXPECT_TRUE(contains(r.out, std::string(start) + ":\n")) << start;
  }
}

// ---------------------------------------------------------------------------
// Huge directories and memory exhaustion.

class HugeDirectory : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const char *slow = getenv("VESK_SLOW_TESTS");
    count = slow && std::string(slow) == "1" ? 1000000 : 100000;
    tree = new fixture_tree;
    tree->dir("huge");
    const int fd = open(tree->path("huge").c_str(), O_RDONLY | O_DIRECTORY);
    char name[32];
    for (size_t i = 0; i < count; ++i) {
      snprintf(name, sizeof name, "entry%07zu", i);
      if (mknodat(fd, name, S_IFREG | 0644, 0) != 0) {
        created = false;
        break;
      }
    }
    close(fd);
  }
  static void TearDownTestSuite() {
    delete tree;
    tree = nullptr;
  }
  static fixture_tree *tree;
  static size_t count;
  static bool created;
};

fixture_tree *HugeDirectory::tree = nullptr;
size_t HugeDirectory::count = 0;
bool HugeDirectory::created = true;

TEST_F(HugeDirectory, UnsortedListingToAFile) {
  ASSERT_TRUE(created);
  const std::string listing = tree->path("listing");
  run_options options;
  options.cwd = tree->path("huge");
  options.shell_prefix = "exec >" + listing + ";";
  options.timeout_seconds = 120;
  run_result r = vesk_with({"-U"}, options);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  FILE *file = fopen(listing.c_str(), "r");
  ASSERT_NE(file, nullptr);
  size_t lines = 0;
  std::set<std::string> seen;
  char line[64];
  while (fgets(line, sizeof line, file)) {
    ++lines;
    if (lines <= 3 || lines == count) seen.insert(line);
  }
  fclose(file);
  EXPECT_EQ(lines, count);
  for (const std::string &entry : seen) EXPECT_EQ(entry.compare(0, 5, "entry"), 0) << entry;
}

TEST_F(HugeDirectory, HeapExhaustionEndsWithTheDiagnostic) {
  if (sanitized_build()) GTEST_SKIP() << "the sanitizers' shadow memory exceeds any small limit";
  ASSERT_TRUE(created);
  // Above what the program needs to start (about 7 MB of address space),
  // below what the table of a hundred thousand entries takes with any
  // number of threads (-R -t fits in 11.2 MB at the least, with four
  // threads forced onto small ranges, and in 11.7 with one; -l in 12.2).
  run_options options;
  options.cwd = tree->path("huge");
  for (const char *limit : {"ulimit -v 9000;", "ulimit -v 10000;"}) {
    options.shell_prefix = limit;
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"-s"}, {"-l"}, {"-R", "-t"}}) {
      run_result r = vesk_with(args, options);
      EXPECT_EQ(r.err, vesk_path() + ": memory exhausted\n")
          << limit << testing::PrintToString(args);
      EXPECT_EQ(r.status, 1) << limit << testing::PrintToString(args);
    }
  }
  // Names in directory order are printed as they are read, so a limit not
  // much larger is enough for any number of them: what the reading threads
  // need besides is bounded by their number, up to sixteen, not by the
  // directory's size. With a hundred thousand names about 12 MB; with a
  // million, enough to keep all sixteen readers busy, 16 MB (not 15 MB),
  // still far below what their table takes.
  const bool million = count >= 1000000;
  for (const char *limit : {million ? "ulimit -v 16000;" : "ulimit -v 13000;",
                            million ? "ulimit -v 17000;" : "ulimit -v 14000;"}) {
    options.shell_prefix = limit;
    run_result r = vesk_with({"-U"}, options);
    EXPECT_EQ(r.err, "") << limit;
    EXPECT_EQ(r.status, 0) << limit;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), static_cast<long>(count)) << limit;
  }
}

// ---------------------------------------------------------------------------
// Names holding terminal control sequences.

TEST(TerminalEscapes, ListingOnATerminalShowsQuestionMarks) {
  fixture_tree tree;
  const std::string title = "\x1b]0;title\x07";
  const std::string clear = "\x1b[2J";
  tree.file(title);
  tree.file(clear);
  tree.symlink("link", clear + "target");
  run_options terminal;
  terminal.cwd = tree.root();
  terminal.output = stdout_kind::terminal;
  struct {
    std::vector<std::string> args;
    std::vector<std::string> shown;
  } cases[] = {
      {{}, {"?]0;title?", "?[2J"}},
      {{"-N"}, {"?]0;title?", "?[2J"}},
      {{"-l", "link"}, {"link -> ?[2Jtarget"}},
      {{"-x"}, {"?]0;title?"}},
      {{"-m"}, {"?]0;title?"}},
  };
  for (const auto &c : cases) {
    run_result r = vesk_with(c.args, terminal);
    EXPECT_EQ(r.status, 0) << testing::PrintToString(c.args);
    EXPECT_EQ(r.out.find_first_of("\x1b\x07"), std::string::npos)
        << testing::PrintToString(r.out);
    for (const std::string &text : c.shown)
      EXPECT_TRUE(contains(r.out, text)) << testing::PrintToString(r.out);
  }
  // On a pipe the bytes are written as they are.
  run_result r = vesk_in(tree.root(), {});
  EXPECT_TRUE(contains(r.out, title + "\n")) << testing::PrintToString(r.out);
}

TEST(TerminalEscapes, DiagnosticsOnATerminalShowQuestionMarks) {
  fixture_tree tree;
  const std::string name = "\x1b[2Jgone\x1b]0;x\x07";
  run_options options;
  options.cwd = tree.root();
  options.stderr_terminal = true;
  run_result r = vesk_with({name}, options);
  EXPECT_EQ(r.err, diagnostic("?[2Jgone?]0;x?", "No such file or directory"));
  EXPECT_EQ(r.status, 1);

  options.stderr_terminal = false;
  r = vesk_with({name}, options);
  EXPECT_EQ(r.err, diagnostic(name, "No such file or directory"));
  EXPECT_EQ(r.status, 1);
}

}  // namespace
