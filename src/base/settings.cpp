// The process-wide listing settings.
#include "src/base/settings.h"

listing_settings_record listing_settings;
