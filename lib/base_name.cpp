// The last component of a path, and joining a directory and a name.
#include "lib/base_name.h"

#include <cassert>
#include <cstring>

#include "lib/diagnose.h"

const char *base_name(const char *text) {
  const char *p = text + strlen(text);
  if (p == text) return text;
  bool all_slashes = strspn(text, "/") == static_cast<size_t>(p - text);
  if (all_slashes) return p - 1;
  assert(all_slashes || !((*(p - 1)) == '/'));
  const char *slash = strrchr(text, '/');
  return slash ? slash + 1 : text;
}

char *join_path(const char *directory, const char *name) {
  size_t dir_length = strlen(directory);
  size_t name_length = strlen(name);
  char *joined = static_cast<char *>(heap_alloc(dir_length + name_length + 2));
  memcpy(joined, directory, dir_length);
  char *end = joined + dir_length;
  if (dir_length > 0) {
    bool dir_slash = directory[dir_length - 1] == '/';
    bool name_slash = name[0] == '/';
    if (dir_slash && name_slash) {
      ++name;
      --name_length;
    } else if (!dir_slash && !name_slash) {
      *end++ = '/';
    }
  }
  memcpy(end, name, name_length + 1);
  return joined;
}
