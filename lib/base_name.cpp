// The last component of a path, and joining a directory and a name.
#include "lib/base_name.h"

#include <cassert>
#include <cstring>

#include "lib/diagnose.h"

const char *base_name(const char *text) {
  const char *p = text + strlen(text);
  if (p == text) return text;
  bool all_slashes = strspn(text, "/") == static_cast<size_t>(p - text);
  // Without this return, the search below would step past the final slash and give an empty name
  // for "/" or "//".
  if (all_slashes) return p - 1;
  assert(all_slashes || !((*(p - 1)) == '/'));
  const char *slash = strrchr(text, '/');
  return slash ? slash + 1 : text;
}

size_t joined_path_size(const char *directory, const char *name) {
  // An upper bound: one byte for a slash, one for the terminator. "a/" and "/b" get 6 but fill 4.
  return strlen(directory) + strlen(name) + 2;
}

void join_path_into(char *buffer, const char *directory, const char *name) {
  const size_t dir_length = strlen(directory);
  memcpy(buffer, directory, dir_length);
  char *end = buffer + dir_length;
  // An empty directory has no last byte to look at; name is then copied unchanged.
  if (dir_length > 0) {
    const bool dir_slash = directory[dir_length - 1] == '/';
    const bool name_slash = name[0] == '/';
    if (dir_slash && name_slash)
      ++name;
    else if (!dir_slash && !name_slash)
      *end++ = '/';
  }
  memcpy(end, name, strlen(name) + 1);
}

char *join_path(const char *directory, const char *name) {
  // heap_alloc never returns null; the caller releases the block with free.
  auto *joined = static_cast<char *>(heap_alloc(joined_path_size(directory, name)));
  join_path_into(joined, directory, name);
  return joined;
}
