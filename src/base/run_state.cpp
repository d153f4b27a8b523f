// The process-wide run state and the reports that end a run with status 1.
#include "src/base/run_state.h"

#include "lib/diagnose.h"
#include "lib/quote.h"
#include "lib/translate.h"

run_state_record run_state;

void report_failure(const char *path, int errnum) {
  diagnose(0, errnum, "%s", quote_text_colon(path));
  run_state.run_status = 1;
}

void report_replaced(const char *path) {
  diagnose(0, 0, translate("%s: directory replaced during the listing"), quote_text_colon(path));
  run_state.run_status = 1;
}
