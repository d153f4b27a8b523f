// Small path helpers: the last component of a path, and joining two paths.
#pragma once

#include <cstddef>

// The position in text where its last component starts: after the last '/',
// the whole text without '/', the last slash of a text of slashes only, and
// the empty text for the empty text. A text ending in '/' that is not all
// slashes is a programming error (asserted).
const char *base_name(const char *text);

// A new heap text: directory and name with exactly one '/' between them
// (none added when directory is empty; a doubled slash at the seam dropped).
char *join_path(const char *directory, const char *name);

// Bytes that joining directory and name needs, the terminator included.
size_t joined_path_size(const char *directory, const char *name);

// Writes the joined text of join_path into buffer, which holds at least
// joined_path_size(directory, name) bytes; for callers with their own memory.
void join_path_into(char *buffer, const char *directory, const char *name);
