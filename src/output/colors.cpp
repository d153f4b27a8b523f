// Placeholder until the color configuration is written.
#include "src/output/colors.h"

color_value color_table[color_slot_count];
ext_color *ext_colors = nullptr;
bool color_link_as_target = false;

void read_color_variable() {}
int decode_color_text(char **, const char **, bool) { return -1; }
