// Replays saved inputs through a fuzz target's entry point without libFuzzer,
// so that the seed corpora, and every crash input added to them once it is
// fixed, run in the normal test suite with the normal compiler:
//
//   <target>_replay FILE-OR-DIRECTORY...
//
// A directory stands for the regular files directly inside it, in byte order
// of their names. Each input is passed in a heap block of exactly its size,
// as libFuzzer does, so that the sanitizer build catches reads past its end.
// A broken property or a crash aborts the program as it would the fuzzer;
// the name of the input is written to standard output first. Exit status 0
// when every input ran, 2 when an input cannot be read or none was found.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);
// Optional in a target; libFuzzer calls it once before the first input.
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int *argc, char ***argv);

namespace {

// The whole of the file at path, or false with errno set.
bool read_whole(const std::string &path, std::string *contents) {
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return false;
  contents->clear();
  char buffer[65536];
  ssize_t got;
  while ((got = read(fd, buffer, sizeof buffer)) > 0) contents->append(buffer, got);
  const int saved = errno;
  close(fd);
  errno = saved;
  return got == 0;
}

// The regular files directly inside directory, sorted; false with errno set
// when it cannot be read.
bool files_in(const std::string &directory, std::vector<std::string> *files) {
  DIR *stream = opendir(directory.c_str());
  if (!stream) return false;
  std::vector<std::string> names;
  while (const dirent *entry = readdir(stream)) {
    const std::string path = directory + "/" + entry->d_name;
    struct stat status;
    if (stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode)) names.push_back(path);
  }
  closedir(stream);
  std::sort(names.begin(), names.end());
  files->insert(files->end(), names.begin(), names.end());
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  std::vector<std::string> inputs;
  for (int i = 1; i < argc; ++i) {
    struct stat status;
    const bool listed = stat(argv[i], &status) == 0 &&
                        (S_ISDIR(status.st_mode) ? files_in(argv[i], &inputs)
                                                 : (inputs.push_back(argv[i]), true));
    if (!listed) {
      fprintf(stderr, "replay: %s: %s\n", argv[i], strerror(errno));
      return 2;
    }
  }
  if (inputs.empty()) {
    fprintf(stderr, "replay: no inputs given\n");
    return 2;
  }
  if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
  for (const std::string &path : inputs) {
    std::string contents;
    if (!read_whole(path, &contents)) {
      fprintf(stderr, "replay: %s: %s\n", path.c_str(), strerror(errno));
      return 2;
    }
    printf("%s\n", path.c_str());
    fflush(stdout);
    auto *data = static_cast<uint8_t *>(malloc(contents.size()));
    if (!data && !contents.empty()) {
      fprintf(stderr, "replay: memory exhausted\n");
      return 2;
    }
    if (!contents.empty()) memcpy(data, contents.data(), contents.size());
    LLVMFuzzerTestOneInput(data, contents.size());
    free(data);
  }
  return 0;
}
