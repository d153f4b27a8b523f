// Catching what a piece of code writes to standard output, for unit tests of
// the printing routines.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

// Standard output of action, caught in a temporary file.
inline std::string captured(const std::function<void()> &action) {
  fflush(stdout);
  FILE *file = tmpfile();
  const int saved = dup(STDOUT_FILENO);
  dup2(fileno(file), STDOUT_FILENO);
  action();
  fflush(stdout);
  dup2(saved, STDOUT_FILENO);
  close(saved);
  rewind(file);
  std::string text;
  char chunk[4096];
  for (size_t got; (got = fread(chunk, 1, sizeof chunk, file)) > 0;) text.append(chunk, got);
  fclose(file);
  return text;
}
