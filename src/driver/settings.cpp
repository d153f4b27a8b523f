// The process-wide listing settings and run state.
#include "src/driver/settings.h"

#include <unistd.h>

listing_settings_record listing_settings;
int run_status = 0;
bool print_headers = true;

bool stdout_is_terminal() {
  static int answer = -1;
  if (answer < 0) answer = isatty(STDOUT_FILENO) ? 1 : 0;
  return answer == 1;
}
