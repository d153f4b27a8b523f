// A growing array on plain malloc, for work done on any thread: growing it
// never ends the run when memory runs out, it says so instead, so that a
// helper thread can hand its work back rather than fail.
#pragma once

#include <cstddef>
#include <cstdlib>

// Items are moved with realloc: T must be trivially copyable. Capacity
// doubles from 8. release() frees the items; the array is then empty.
template <typename T>
struct plain_array {
  T *items = nullptr;
  size_t count = 0;
  size_t capacity = 0;

  // Makes room for wanted items in all; false (nothing changed) when memory
  // ran out.
  bool grow(size_t wanted) {
    if (wanted <= capacity) return true;
    size_t larger = capacity ? capacity * 2 : 8;
    while (larger < wanted) larger *= 2;
    T *moved = static_cast<T *>(realloc(items, larger * sizeof(T)));
    if (!moved) return false;
    items = moved;
    capacity = larger;
    return true;
  }
  void release() {
    free(items);
    items = nullptr;
    count = capacity = 0;
  }
};
