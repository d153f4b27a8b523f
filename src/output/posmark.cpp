// Placeholder until position marks are written.
#include "src/output/posmark.h"

int64_t output_position = 0;
position_list name_positions;
position_list header_positions;

bool positions_active() { return false; }
void start_position_lists() {}
void record_position(position_list *) {}
void dump_positions(const char *, const position_list *) {}
void write_position_trailer() {}
