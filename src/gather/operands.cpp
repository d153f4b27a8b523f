// Adding one operand to the file table, examined as the read plan asks.
#include "src/gather/operands.h"

#include <cstring>

#include "lib/diagnose.h"
#include "src/base/file_details.h"
#include "src/base/file_table.h"
#include "src/base/run_state.h"
#include "src/gather/examine.h"

uint64_t add_operand(const read_plan &plan, const char *name) {
  file_entry *entry = next_entry_slot();
  operand_examination found;
  examine_operand(plan, name, "", -1, &found);
  if (found.out_of_memory) out_of_memory();
  if (found.status_error) {
    report_failure(name, found.status_error);
    return 0;
  }
  // Operands keep their file_more always: few, and a link among them may
  // stand for a directory. The record comes before the link's failure is
  // reported: memory running out for it ends the run with nothing more said.
  entry->details = new_file_details(found.status, found.link, true, plan.stamp, plan.keep_index);
  if (found.link_error) report_failure(name, found.link_error);
  file_details *details = writable_details(entry->details);
  if (found.takes_target_status) {
    keep_status(found.target_status, plan.stamp, &details->status, writable_more(details));
    details->status.has_more = 1;
  }
  entry->kind = kind_of(plan, details->status.st_mode, true);
  const uint64_t blocks = counted_blocks_of(details);
  char *kept_name = found.replaced_name ? found.replaced_name : heap_strdup(name);
  set_name(entry, kept_name, strlen(kept_name), false);
  ++file_table.count;
  return blocks;
}
