// The run sequence: start-up, the operands as one listing, then every queued
// directory, the position-mark trailer, the final color sequence, and the
// exit status.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "lib/diagnose.h"
#include "lib/id_names.h"
#include "lib/keyword.h"
#include "lib/thread_pool.h"
#include "lib/translate.h"
#include "src/base/file_table.h"
#include "src/base/run_state.h"
#include "src/base/settings.h"
#include "src/driver/environment.h"
#include "src/driver/listing.h"
#include "src/driver/options.h"
#include "src/driver/read_plan_of.h"
#include "src/gather/disk.h"
#include "src/gather/operands.h"
#include "src/gather/walk_queue.h"
#include "src/order/sort.h"
#include "src/output/color_signals.h"
#include "src/output/colors.h"
#include "src/output/name_print.h"
#include "src/output/number_columns.h"
#include "src/output/posmark.h"
#include "src/output/print_table.h"
#include "src/output/section_lines.h"
#include "vesk_config.h"


namespace {

// Standard output's buffer when it is a regular file: large writes cost
// fewer system calls than the default of one block. Pipes, devices and
// terminals keep stdio's default, so that a reader leaving early is noticed
// at the next small write.
constexpr size_t output_buffer_size = 64 * 1024;
char output_buffer[output_buffer_size];

bool stdout_is_regular_file() {
  struct stat status;
  return system_disk().status_of(STDOUT_FILENO, &status) == 0 && S_ISREG(status.st_mode);
}

// What the run reads about each file, decided once; it outlives main, as
// the read-ahead threads may still be reading when the run ends.
read_plan plan;

// The settings that decide how much must be learnt about each file.
void derive_settings() {
  listing_settings_record &s = listing_settings;
  if (s.use_color) {
    read_color_variable();
    if (s.use_color) {
      install_color_signal_handlers();
      print_color_end();
    }
  }
  derive_reading_settings(&s);
  if (positions_active()) start_position_lists();
}

// Lists the count operands that are not directories to be listed as one
// table, and queues those directories; no operand stands for ".". Decides
// whether the directories' listings have headers.
void list_operands(char *const *operands, int count) {
  init_file_table(initial_table_capacity);
  reset_file_table();
  for (int i = 0; i < count; ++i) add_operand(plan, operands[i]);
  if (count == 0) {
    if (plan.dirs_as_files)
      add_operand(plan, ".");
    else
      walk_push(".");
  }

  bool printed = false;
  if (file_table.count > 0) {
    measure_block_column();
    sort_file_table();
    if (!plan.dirs_as_files) queue_table_directories(plan, "", false);
    if (file_table.count > 0) {
      print_file_table();
      printed = true;
      if (walk_top()) write_section_break();
    }
  }
  if (!printed && count <= 1 && walk_top() && !walk_top()->below)
    run_state.print_headers = false;
}

}  // namespace

int main(int argc, char **argv) {
  // Before anything is written to standard output.
  if (stdout_is_regular_file()) setvbuf(stdout, output_buffer, _IOFBF, sizeof output_buffer);
  command_name = argv[0] ? argv[0] : "vesk";
  setup_translation(VESK_LOCALEDIR);
  install_memory_handler();
  atexit(finish_output);

  int first = load_settings(argc, argv);
  derive_settings();
  plan = read_plan_of(listing_settings);
  const thread_choice threads = thread_environment();
  configure_thread_pool(threads.threads, threads.forced);

  list_operands(argv + first, argc - first);

  // Once standard output has failed (a reader that left, a full disk),
  // nothing more can reach it: stop listing, and let the exit report the
  // write error as usual.
  while (!ferror(stdout)) {
    walk_record *record = walk_next();
    if (!record) break;
    list_directory(plan, record);
    walk_release(record);
    run_state.print_headers = true;
  }

  if (positions_active()) write_position_trailer();
  if (listing_settings.use_color) print_color_finish();
  if (id_lookup_failed()) run_state.run_status = 1;
  return run_state.run_status;
}
