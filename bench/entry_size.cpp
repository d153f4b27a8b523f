// Prints the size in bytes of one file_entry of the file table, for the
// memory bound of the benchmarks.
#include <cstdio>

#include "src/gather/file_table.h"

int main() {
  printf("%zu\n", sizeof(file_entry));
  return 0;
}
