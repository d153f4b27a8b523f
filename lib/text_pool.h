// A pool of texts copied one after the other into large blocks instead of
// one allocation each: many short texts that live and die together, such as
// the names of one directory listing.
//
// The blocks stay with the pool when it is emptied and are refilled from the
// first, so a run of listings allocates only as much as its largest needs.
// Memory comes from heap_alloc: exhaustion ends the process as usual.
#pragma once

#include <cstddef>

struct text_block;

struct text_pool {
  text_block *first = nullptr;    // the chain of blocks, oldest first
  text_block *current = nullptr;  // the block being filled
};

// A copy of text (with its terminator) in pool; valid until pool_empty.
char *pool_copy(text_pool &pool, const char *text);

// The same for a text whose length (strlen) the caller knows.
char *pool_copy_known(text_pool &pool, const char *text, size_t length);

// Forgets every copy in pool at once, keeping its blocks for reuse.
void pool_empty(text_pool &pool);

// Frees every block of pool; the pool is then as new.
void pool_release(text_pool &pool);
