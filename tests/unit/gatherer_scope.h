// The globals a gatherer test changes, put back when it ends: the settings,
// the run state, the command name in diagnostics and the file table; and
// the scripted disk standing in for the file system meanwhile.
#pragma once

#include "lib/diagnose.h"
#include "src/base/file_table.h"
#include "src/base/run_state.h"
#include "src/base/settings.h"
#include "src/driver/read_plan_of.h"
#include "src/gather/read_plan.h"
#include "tests/unit/saved_globals.h"
#include "tests/unit/scripted_disk.h"

// Makes the plan of the settings as they stand the run's plan, which the
// gathering code not yet handed a plan by its caller follows
// (current_read_plan); called after a test changes the settings.
inline void plan_from_settings() {
  static read_plan plan;
  plan = read_plan_of(listing_settings);
  set_current_read_plan(&plan);
}

struct gatherer_scope {
  saved_value<listing_settings_record> settings{listing_settings};
  saved_value<run_state_record> run{run_state, run_state_record{}};
  saved_value<const char *> command{command_name, "vesk"};
  saved_value<file_table_record> table{file_table};
  scripted_disk disk;
  scripted_disk_scope scope{&disk};
};
