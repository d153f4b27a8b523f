// The state of one run that changes while it lists: the exit status it will
// end with and whether directory listings print their header line. Kept apart
// from listing_settings, which is decided once at start-up and then only read.
// The two reports below are the only places a listing sets the exit status.
#pragma once

struct run_state_record {
  // Exit status of the run; set to 1 when something could not be read.
  int run_status = 0;
  // Whether directory listings print their header line.
  bool print_headers = true;
};

extern run_state_record run_state;

// Reports that path could not be opened, read, closed or examined, errnum
// telling why ("path: reason" on standard error), and sets run_status to 1.
void report_failure(const char *path, int errnum);

// Reports that the directory opened at path is not the one seen there
// before (another was put in its place during the listing), and sets
// run_status to 1.
void report_replaced(const char *path);
