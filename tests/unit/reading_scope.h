// The globals a test of the reading changes, put back when it ends: the run
// state, the command name in diagnostics and the file table; and the
// scripted disk standing in for the file system meanwhile. The gathering
// reads no settings: a test states the read plan (src/gather/read_plan.h)
// it reads under.
#pragma once

#include "lib/diagnose.h"
#include "src/base/file_table.h"
#include "src/base/run_state.h"
#include "tests/unit/saved_globals.h"
#include "tests/unit/scripted_disk.h"

struct reading_scope {
  saved_value<run_state_record> run{run_state, run_state_record{}};
  saved_value<const char *> command{command_name, "vesk"};
  saved_value<file_table_record> table{file_table};
  scripted_disk disk;
  scripted_disk_scope scope{&disk};
};
