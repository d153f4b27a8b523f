// Temporary directories of the unit tests that work on a real file system.
#pragma once

#include <stdlib.h>

#include <string>

// A new directory named after prefix under $TMPDIR (when it names an
// absolute directory) or else /tmp; empty when it cannot be made.
inline std::string make_temp_dir(const std::string &prefix) {
  const char *named = getenv("TMPDIR");
  std::string pattern = std::string(named && named[0] == '/' ? named : "/tmp") + "/" + prefix +
                        "-XXXXXX";
  return mkdtemp(pattern.data()) ? pattern : "";
}
