// One directory listing, put together from the reading, the sort and the
// output.
#include "src/driver/listing.h"

#include <cstdint>
#include <optional>

#include "src/base/file_table.h"
#include "src/base/run_state.h"
#include "src/base/settings.h"
#include "src/gather/directory.h"
#include "src/gather/directory_open.h"
#include "src/gather/read_ahead.h"
#include "src/gather/walk_queue.h"
#include "src/gather/walk_queue.h"
#include "src/order/sort.h"
#include "src/output/number_columns.h"
#include "src/output/print_table.h"
#include "src/output/section_lines.h"
#include "src/output/streamed_lines.h"

namespace {

// Entries read and printed at a time when a listing is printed as it is read.
constexpr size_t streamed_part_size = 1024;

// A listing can be printed while its directory is read when its lines are
// one name each in directory order and nothing is read about the entries,
// so that no line depends on another entry and no diagnostic can fall
// between them: memory then stays flat however large the directory.
bool printed_while_read() {
  const listing_settings_record &s = listing_settings;
  return s.sort_by == sort_none && s.output_format == fmt_single && !s.needs_status &&
         !s.needs_kind && !s.recurse;
}

// The listing of one directory printed part by part as it is read, each
// name going from the directory entry straight to the waiting lines. A
// directory that ends within the first part is closed before anything is
// printed, as the whole listing would be.
void stream_directory(const read_plan &plan, const char *path, const char *label) {
  directory_reading reading;
  if (!open_directory_reading(plan, path, &reading)) return;
  reset_file_table();
  bool more = read_directory_names(plan, &reading, streamed_part_size, add_streamed_line);
  if (!more) close_directory_reading(&reading);
  if (run_state.print_headers) write_header_line(path, label);
  write_streamed_lines();
  while (more) {
    more = read_directory_names(plan, &reading, streamed_part_size, add_streamed_line);
    write_streamed_lines();
    if (!more) close_directory_reading(&reading);
  }
  if (walk_top()) write_section_break();
}

}  // namespace

void list_directory(const read_plan &plan, walk_record *record) {
  if (printed_while_read()) {
    stream_directory(plan, record->path, record->label);
    return;
  }
  file_identity identity = {};
  bool in_order = false;
  // Left open by the walk's own reading of a recursive listing, so that its
  // subdirectories are opened relative to it.
  kept_directory kept = {{-1, nullptr}, nullptr};
  const std::optional<uint64_t> total_blocks =
      walk_read(plan, record, &identity, &kept, &in_order);
  if (!total_blocks) return;
  measure_block_column();
  if (!in_order) sort_file_table();
  const listing_settings_record &s = listing_settings;
  if (plan.recurse) {
    walk_push_children(plan, record, identity, &kept);
    grow_read_ahead(plan);
  }
  if (s.recurse || run_state.print_headers) write_header_line(record->path, record->label);
  if (s.output_format == fmt_long || s.show_blocks) write_total_line(*total_blocks);
  if (file_table.count > 0) print_file_table();
  if (walk_top()) write_section_break();
}
