// The share of a listing that no lister can avoid, as a yardstick for the
// benchmarks: reading directories, reading file status, sorting the names
// byte-wise and writing them, with no formatting beyond a name and a number.
//
//   baseline names DIR    read DIR, write each name
//   baseline sorted DIR   the same, names sorted by byte order (qsort, strcmp)
//   baseline lstat DIR    read DIR, lstat every entry, write name and size
//   baseline plstat DIR N the same with N threads calling lstat at once, the
//                         lines in the order read: what a file system with a
//                         long round trip allows when requests overlap
//   baseline walk DIR     walk the tree under DIR depth first with lstat,
//                         writing each name
//
// Like the lister's default, names starting with '.' are skipped, so both
// write the same set of names. Output is gathered in one large buffer and
// written with fwrite.
#include <dirent.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr size_t output_buffer_size = 1 << 20;
char output_buffer[output_buffer_size];
size_t output_used = 0;

void flush_output() {
  if (output_used > 0 && fwrite(output_buffer, 1, output_used, stdout) != output_used) {
    perror("baseline: write");
    exit(1);
  }
  output_used = 0;
}

void put_bytes(const char *bytes, size_t length) {
  if (output_used + length > output_buffer_size) flush_output();
  if (length > output_buffer_size) {
    fwrite(bytes, 1, length, stdout);
    return;
  }
  memcpy(output_buffer + output_used, bytes, length);
  output_used += length;
}

void put_line(const char *name) {
  put_bytes(name, strlen(name));
  put_bytes("\n", 1);
}

void put_number(unsigned long long value) {
  char digits[24];
  size_t at = sizeof digits;
  do {
    digits[--at] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  put_bytes(digits + at, sizeof digits - at);
}

bool hidden(const char *name) { return name[0] == '.'; }

DIR *open_or_report(const char *path) {
  DIR *dir = opendir(path);
  if (!dir) fprintf(stderr, "baseline: cannot open %s: %s\n", path, strerror(errno));
  return dir;
}

int list_names(const char *path) {
  DIR *dir = open_or_report(path);
  if (!dir) return 1;
  while (const dirent *entry = readdir(dir))
    if (!hidden(entry->d_name)) put_line(entry->d_name);
  closedir(dir);
  return 0;
}

int compare_names(const void *a, const void *b) {
  return strcmp(*static_cast<char *const *>(a), *static_cast<char *const *>(b));
}

// Names are copied into one growing arena and sorted through an array of
// offsets turned into pointers once the arena stops moving.
int list_sorted(const char *path) {
  DIR *dir = open_or_report(path);
  if (!dir) return 1;
  size_t arena_size = 1 << 20, arena_used = 0;
  char *arena = static_cast<char *>(malloc(arena_size));
  size_t count = 0, capacity = 1 << 14;
  size_t *offsets = static_cast<size_t *>(malloc(capacity * sizeof *offsets));
  if (!arena || !offsets) return 1;
  while (const dirent *entry = readdir(dir)) {
    if (hidden(entry->d_name)) continue;
    const size_t length = strlen(entry->d_name) + 1;
    if (arena_used + length > arena_size) {
      arena_size *= 2;
      arena = static_cast<char *>(realloc(arena, arena_size));
      if (!arena) return 1;
    }
    if (count == capacity) {
      capacity *= 2;
      offsets = static_cast<size_t *>(realloc(offsets, capacity * sizeof *offsets));
      if (!offsets) return 1;
    }
    memcpy(arena + arena_used, entry->d_name, length);
    offsets[count++] = arena_used;
    arena_used += length;
  }
  closedir(dir);
  char **names = static_cast<char **>(malloc((count + 1) * sizeof *names));
  if (!names) return 1;
  for (size_t i = 0; i < count; ++i) names[i] = arena + offsets[i];
  qsort(names, count, sizeof *names, compare_names);
  for (size_t i = 0; i < count; ++i) put_line(names[i]);
  return 0;
}

// Writes directory, a slash and name into path (of PATH_MAX bytes); false
// when it does not fit.
bool join_path(char *path, const char *directory, size_t directory_length, const char *name) {
  const size_t name_length = strlen(name);
  if (directory_length + 1 + name_length + 1 > PATH_MAX) return false;
  memcpy(path, directory, directory_length);
  path[directory_length] = '/';
  memcpy(path + directory_length + 1, name, name_length + 1);
  return true;
}

int list_with_status(const char *path) {
  DIR *dir = open_or_report(path);
  if (!dir) return 1;
  static char full[PATH_MAX];
  const size_t path_length = strlen(path);
  int status = 0;
  while (const dirent *entry = readdir(dir)) {
    if (hidden(entry->d_name)) continue;
    struct stat info;
    if (!join_path(full, path, path_length, entry->d_name) || lstat(full, &info) != 0) {
      status = 1;
      continue;
    }
    put_bytes(entry->d_name, strlen(entry->d_name));
    put_bytes(" ", 1);
    put_number(static_cast<unsigned long long>(info.st_size));
    put_bytes("\n", 1);
  }
  closedir(dir);
  return status;
}

// Reads the visible names of path, then lstats them from threads threads,
// each taking the next unclaimed name, and writes the lines in read order.
int list_with_parallel_status(const char *path, long threads) {
  DIR *dir = open_or_report(path);
  if (!dir) return 1;
  std::vector<std::string> names;
  while (const dirent *entry = readdir(dir))
    if (!hidden(entry->d_name)) names.emplace_back(entry->d_name);
  closedir(dir);
  const std::string directory = std::string(path) + "/";
  std::vector<long long> sizes(names.size(), -1);
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < names.size();) {
      struct stat info;
      if (lstat((directory + names[i]).c_str(), &info) == 0)
        sizes[i] = static_cast<long long>(info.st_size);
    }
  };
  std::vector<std::thread> pool;
  for (long t = 0; t < threads; ++t) pool.emplace_back(work);
  for (std::thread &thread : pool) thread.join();
  int status = 0;
  for (size_t i = 0; i < names.size(); ++i) {
    if (sizes[i] < 0) {
      status = 1;
      continue;
    }
    put_bytes(names[i].data(), names[i].size());
    put_bytes(" ", 1);
    put_number(static_cast<unsigned long long>(sizes[i]));
    put_bytes("\n", 1);
  }
  return status;
}

// Depth first: each subdirectory is walked as soon as it is met. The path
// buffer holds the current directory's path and is extended in place.
int walk(char *path, size_t path_length) {
  DIR *dir = open_or_report(path);
  if (!dir) return 1;
  int status = 0;
  while (const dirent *entry = readdir(dir)) {
    if (hidden(entry->d_name)) continue;
    const size_t name_length = strlen(entry->d_name);
    if (path_length + 1 + name_length + 1 > PATH_MAX) {
      status = 1;
      continue;
    }
    path[path_length] = '/';
    memcpy(path + path_length + 1, entry->d_name, name_length + 1);
    struct stat info;
    if (lstat(path, &info) != 0) {
      status = 1;
    } else {
      put_line(entry->d_name);
      if (S_ISDIR(info.st_mode)) status |= walk(path, path_length + 1 + name_length);
    }
    path[path_length] = '\0';
  }
  closedir(dir);
  return status;
}

int walk_tree(const char *root) {
  static char path[PATH_MAX];
  const size_t length = strlen(root);
  if (length >= PATH_MAX) return 1;
  memcpy(path, root, length + 1);
  return walk(path, length);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc == 4 && strcmp(argv[1], "plstat") == 0) {
    const long threads = strtol(argv[3], nullptr, 10);
    const int status = list_with_parallel_status(argv[2], threads > 0 ? threads : 1);
    flush_output();
    return fflush(stdout) != 0 ? 1 : status;
  }
  if (argc != 3) {
    fprintf(stderr, "usage: baseline names|sorted|lstat|walk DIR\n       baseline plstat DIR N\n");
    return 2;
  }
  const char *mode = argv[1];
  const char *path = argv[2];
  int status = 2;
  if (strcmp(mode, "names") == 0)
    status = list_names(path);
  else if (strcmp(mode, "sorted") == 0)
    status = list_sorted(path);
  else if (strcmp(mode, "lstat") == 0)
    status = list_with_status(path);
  else if (strcmp(mode, "walk") == 0)
    status = walk_tree(path);
  else
    fprintf(stderr, "baseline: unknown mode %s\n", mode);
  flush_output();
  if (fflush(stdout) != 0) return 1;
  return status;
}
