// Makes the benchmark fixtures quickly: a flat directory of empty files with
// varied names, or a tree of directories three levels deep whose last level
// holds empty files.
//
//   make_fixtures flat DIR COUNT
//   make_fixtures tree DIR TOP MIDDLE FILES
//
// DIR must not exist yet. Every name carries the running number of its file,
// so names never repeat; the pattern of each name is picked by a hash of that
// number, so neighbouring files differ and creation order is not name order.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// A cheap, well-mixing hash of the running number (splitmix64 finaliser).
unsigned long long mix(unsigned long long x) {
  x += 0x9e3779b97f4a7c15ULL;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

// Writes the name of file number i into buffer (at least 128 bytes). One in
// sixteen names is hidden (starts with a dot); others have no extension,
// several extensions, upper-case extensions, spaces, version-like digit runs,
// a trailing tilde, or an unusually long stem.
void make_name(char *buffer, size_t size, unsigned i) {
  const unsigned long long h = mix(i);
  const unsigned minor = static_cast<unsigned>((h >> 8) % 13);
  const unsigned major = static_cast<unsigned>((h >> 16) % 4);
  switch (h % 16) {
    case 0: snprintf(buffer, size, "report-%05u.txt", i); break;
    case 1: snprintf(buffer, size, "IMG_%04u.JPG", i); break;
    case 2: snprintf(buffer, size, "lib%u.so.%u", i, minor); break;
    case 3: snprintf(buffer, size, "notes%u", i); break;
    case 4: snprintf(buffer, size, ".hidden%u", i); break;
    case 5: snprintf(buffer, size, "pkg-%u.%u.%u.tar.gz", major, minor, i); break;
    case 6: snprintf(buffer, size, "%u", i); break;
    case 7: snprintf(buffer, size, "Photo %u (copy).png", i); break;
    case 8: snprintf(buffer, size, "data_%u.csv", i); break;
    case 9: snprintf(buffer, size, "README-%u.md", i); break;
    case 10: snprintf(buffer, size, "Makefile.%u", i); break;
    case 11: snprintf(buffer, size, "mixedCase%uName.Cpp", i); break;
    case 12: snprintf(buffer, size, "x%u.tar.bz2", i); break;
    case 13: snprintf(buffer, size, "chapter%u-v%u.pdf", i, minor); break;
    case 14:
      snprintf(buffer, size, "a-much-longer-file-name-used-by-the-benchmark-%u.log", i);
      break;
    default: snprintf(buffer, size, "z%u~", i); break;
  }
}

bool make_directory(int parent, const char *name) {
  if (mkdirat(parent, name, 0755) == 0) return true;
  fprintf(stderr, "make_fixtures: cannot create directory %s: %s\n", name, strerror(errno));
  return false;
}

int open_directory(int parent, const char *name) {
  const int fd = openat(parent, name, O_RDONLY | O_DIRECTORY);
  if (fd < 0) fprintf(stderr, "make_fixtures: cannot open %s: %s\n", name, strerror(errno));
  return fd;
}

// Creates count empty files in the directory open as dir, numbered from *next.
bool make_files(int dir, unsigned count, unsigned *next) {
  char name[128];
  for (unsigned k = 0; k < count; ++k) {
    make_name(name, sizeof name, (*next)++);
    const int fd = openat(dir, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
      fprintf(stderr, "make_fixtures: cannot create %s: %s\n", name, strerror(errno));
      return false;
    }
    close(fd);
  }
  return true;
}

unsigned read_count(const char *text) {
  char *end = nullptr;
  const unsigned long value = strtoul(text, &end, 10);
  if (!*text || *end || value > 100000000UL) {
    fprintf(stderr, "make_fixtures: bad count %s\n", text);
    exit(2);
  }
  return static_cast<unsigned>(value);
}

int make_flat(const char *path, unsigned count) {
  if (!make_directory(AT_FDCWD, path)) return 1;
  const int dir = open_directory(AT_FDCWD, path);
  if (dir < 0) return 1;
  unsigned next = 0;
  const bool made = make_files(dir, count, &next);
  close(dir);
  return made ? 0 : 1;
}

int make_tree(const char *path, unsigned top, unsigned middle, unsigned files) {
  if (!make_directory(AT_FDCWD, path)) return 1;
  const int root = open_directory(AT_FDCWD, path);
  if (root < 0) return 1;
  unsigned next = 0;
  char name[32];
  for (unsigned t = 0; t < top; ++t) {
    snprintf(name, sizeof name, "dir%02u", t);
    if (!make_directory(root, name)) return 1;
    const int upper = open_directory(root, name);
    if (upper < 0) return 1;
    for (unsigned m = 0; m < middle; ++m) {
      snprintf(name, sizeof name, "sub%02u", m);
      if (!make_directory(upper, name)) return 1;
      const int lower = open_directory(upper, name);
      if (lower < 0) return 1;
      const bool made = make_files(lower, files, &next);
      close(lower);
      if (!made) return 1;
    }
    close(upper);
  }
  close(root);
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc == 4 && strcmp(argv[1], "flat") == 0) return make_flat(argv[2], read_count(argv[3]));
  if (argc == 6 && strcmp(argv[1], "tree") == 0)
    return make_tree(argv[2], read_count(argv[3]), read_count(argv[4]), read_count(argv[5]));
  fprintf(stderr,
          "usage: make_fixtures flat DIR COUNT\n"
          "       make_fixtures tree DIR TOP MIDDLE FILES\n");
  return 2;
}
