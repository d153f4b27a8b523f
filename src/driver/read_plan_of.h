// Deciding once, from the settings, what the listing must learn about each
// file: the settings derived for it, and the read plan the gathering obeys
// (src/gather/read_plan.h).
#pragma once

#include "src/base/settings.h"
#include "src/gather/read_plan.h"

// Sets the settings derived from the others that say how much is read
// about each file: needs_status, needs_kind, kind_from_entries, and
// check_link_color, from the color table (read already when colors are on).
void derive_reading_settings(listing_settings_record *settings);

// The read plan for settings, whose derived fields are set.
read_plan read_plan_of(const listing_settings_record &settings);
