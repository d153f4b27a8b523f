// Header, total and section-separating lines.
#include "src/output/section_lines.h"

#include "lib/human.h"
#include "lib/translate.h"
#include "src/base/settings.h"
#include "src/output/counted_output.h"
#include "src/output/name_print.h"
#include "src/output/number_columns.h"
#include "src/output/posmark.h"

// Sends each framing line piece by piece through the counted output, so header positions are
// recorded at the exact point where the name starts and ends.
void write_header_line(const char *path, const char *label) {
  const bool marks = positions_active();
  if (marks) {
    write_counted(posmark_indent, posmark_indent_length);
    // Recorded after the indent and again before the colon, so the pair brackets just the quoted
    // name.
    record_position(&header_positions);
  }
  write_quoted_name(label ? label : path, listing_settings.header_quoting);
  if (marks) record_position(&header_positions);
  write_counted_text(":\n");
}

void write_total_line(uint64_t total_blocks) {
  // Marks change only the indent here; nothing is added to header_positions.
  if (positions_active()) write_counted(posmark_indent, posmark_indent_length);
  write_counted_text(translate("total"));
  write_counted_byte(' ');
  char buffer[amount_buffer_size];
  write_counted_text(format_block_count(total_blocks, buffer));
  write_counted_byte('\n');
}

void write_section_break() { write_counted_byte('\n'); }
