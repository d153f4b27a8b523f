// Texts copied into the pool stay intact while later copies fill and extend
// it, and an emptied pool reuses its blocks.
#include "lib/text_pool.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(TextPool, CopiesStayIntactAcrossBlocks) {
  text_pool pool;
  std::vector<std::pair<std::string, const char *>> copies;
  // Short texts, a text longer than a whole block, then short ones again.
  for (int i = 0; i < 20000; ++i) {
    std::string text = i == 7000 ? std::string(200000, 'x') : "name-" + std::to_string(i);
    copies.emplace_back(text, pool_copy(pool, text.c_str()));
  }
  for (const auto &[text, copy] : copies) EXPECT_EQ(text, copy);
  pool_release(pool);
}

TEST(TextPool, EmptiedPoolRefillsItsBlocks) {
  text_pool pool;
  const char *first = pool_copy(pool, "alpha");
  pool_copy(pool, std::string(100000, 'y').c_str());
  pool_empty(pool);
  // The first copy after emptying starts the first block again.
  EXPECT_EQ(pool_copy(pool, "beta"), first);
  EXPECT_STREQ(first, "beta");
  // An empty text is a terminator of its own.
  EXPECT_STREQ(pool_copy(pool, ""), "");
  pool_release(pool);
  EXPECT_EQ(pool.first, nullptr);
}
