// The state of one run that changes while it lists: the exit status it will
// end with and whether directory listings print their header line. Kept apart
// from listing_settings, which is decided once at start-up and then only read.
#pragma once

struct run_state_record {
  // Exit status of the run; set to 1 when something could not be read.
  int run_status = 0;
  // Whether directory listings print their header line.
  bool print_headers = true;
};

extern run_state_record run_state;
