// One directory listing, put together from the gatherer, the sort and the
// output.
#include "src/driver/listing.h"

#include <cstdint>
#include <optional>

#include "src/driver/run_state.h"
#include "src/driver/settings.h"
#include "src/gather/directory.h"
#include "src/gather/file_table.h"
#include "src/order/sort.h"
#include "src/output/block_column.h"
#include "src/output/print_table.h"
#include "src/output/section_lines.h"

void list_directory(const char *path, const char *label) {
  const std::optional<uint64_t> total_blocks = read_directory(path);
  if (!total_blocks) return;
  measure_block_column();
  sort_file_table();
  const listing_settings_record &s = listing_settings;
  if (s.recurse) queue_table_directories(path, true);
  if (s.recurse || run_state.print_headers) write_header_line(path, label);
  if (s.output_format == fmt_long || s.show_blocks) write_total_line(*total_blocks);
  if (file_table.count > 0) print_file_table();
  if (directory_queue) write_section_break();
}
