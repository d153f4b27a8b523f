// The process-wide listing settings.
#include "src/driver/settings.h"

#include <unistd.h>

listing_settings_record listing_settings;

bool stdout_is_terminal() {
  static int answer = -1;
  if (answer < 0) answer = isatty(STDOUT_FILENO) ? 1 : 0;
  return answer == 1;
}
