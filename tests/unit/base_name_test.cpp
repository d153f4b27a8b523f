// Path helpers: last components and joined paths.
#include "lib/base_name.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

TEST(BaseName, LastComponent) {
  struct {
    const char *text, *expected;
  } cases[] = {{"a/b", "b"}, {"b", "b"}, {"///", "/"}, {"", ""}, {"/x", "x"}, {"a/.", "."}};
  for (auto &c : cases) EXPECT_STREQ(base_name(c.text), c.expected) << c.text;
  const char *slashes = "///";
  // Compares pointers, not text: the result points into the argument, at the last of the three
  // slashes, so callers must not free it.
  EXPECT_EQ(base_name(slashes), slashes + 2);
}

TEST(JoinPath, OneSlashBetween) {
  struct {
    const char *directory, *name, *expected;
  } cases[] = {{"a", "b", "a/b"},   {"a/", "b", "a/b"}, {"a", "/b", "a/b"},
               {"a/", "/b", "a/b"}, {"", "b", "b"},     {".", "s", "./s"}};
  for (auto &c : cases) {
    // The result is a heap string owned by the caller, so each case frees its own.
    char *joined = join_path(c.directory, c.name);
    EXPECT_STREQ(joined, c.expected) << c.directory << " + " << c.name;
    free(joined);
  }
}
