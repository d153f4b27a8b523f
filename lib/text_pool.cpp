// Texts copied into chained blocks; see text_pool.h.
#include "lib/text_pool.h"

#include <cstdlib>
#include <cstring>

#include "lib/diagnose.h"

struct text_block {
  text_block *next;
  size_t size;  // bytes after the header
  size_t used;
};

namespace {

// A block and its header together fill 64 KiB; longer texts get a block of
// their own size.
constexpr size_t text_block_size = 64 * 1024 - sizeof(text_block);

char *block_bytes(text_block *block) { return reinterpret_cast<char *>(block + 1); }

text_block *new_text_block(size_t size) {
  auto *block = static_cast<text_block *>(heap_alloc(sizeof(text_block) + size));
  *block = {nullptr, size, 0};
  return block;
}

}  // namespace

char *pool_copy(text_pool &pool, const char *text) {
  return pool_copy_known(pool, text, strlen(text));
}

char *pool_copy_known(text_pool &pool, const char *text, size_t text_length) {
  const size_t length = text_length + 1;
  text_block *block = pool.current;
  while (block && block->size - block->used < length) {
    block = block->next;
    if (block) block->used = 0;
  }
  if (!block) {
    block = new_text_block(length > text_block_size ? length : text_block_size);
    if (pool.current) {
      // Blocks too small for this text stay in the chain for later use.
      text_block *last = pool.current;
      while (last->next) last = last->next;
      last->next = block;
    } else {
      pool.first = block;
    }
  }
  pool.current = block;
  char *copy = block_bytes(block) + block->used;
  memcpy(copy, text, length);
  block->used += length;
  return copy;
}

void pool_empty(text_pool &pool) {
  pool.current = pool.first;
  if (pool.current) pool.current->used = 0;
}

void pool_release(text_pool &pool) {
  for (text_block *block = pool.first; block;) {
    text_block *next = block->next;
    free(block);
    block = next;
  }
  pool = {};
}
