// The process-wide listing settings.
#include "src/driver/settings.h"

listing_settings_record listing_settings;
