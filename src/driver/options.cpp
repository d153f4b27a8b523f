// Placeholder until option decoding is written: the build-mode defaults only.
#include "src/driver/options.h"

#include <getopt.h>

#include "src/driver/settings.h"

int load_settings(int argc, char **argv) {
  (void)argc;
  (void)argv;
  listing_settings.output_format = fmt_single;
  listing_settings.sort_by = sort_name;
  listing_settings.block_unit = 1024;
  listing_settings.line_width = 80;
  listing_settings.tab_size = 8;
  listing_settings.name_quoting = quoting_copy(nullptr);
  listing_settings.header_quoting = quoting_copy(nullptr);
  return 1;
}
