// The number columns: formatting a count of 512-byte blocks in the unit of
// the listing, and measuring the block column's width over the file table.
#include "src/output/number_columns.h"

#include <cstring>

#include "lib/human.h"
#include "src/base/file_table.h"
#include "src/base/settings.h"

int block_column_width = narrowest_block_column;

namespace {

// The size unit of the status record's block count.
constexpr int32_t status_block_size = 512;

}  // namespace

const char *format_block_count(uint64_t blocks, char *buffer) {
  return format_amount_rounded(blocks, buffer, status_block_size, listing_settings.block_unit,
                               upward);
}

void measure_block_column() {
  int width = narrowest_block_column;
  if (listing_settings.show_blocks) {
    char buffer[amount_buffer_size];
    for (size_t i = 0; i < file_table.count && width < widest_block_column; ++i) {
      const uint64_t blocks = counted_blocks_of(file_table.entries[i].details);
      const int length = static_cast<int>(strlen(format_block_count(blocks, buffer)));
      if (length > width) width = length > widest_block_column ? widest_block_column : length;
    }
  }
  block_column_width = width;
}
