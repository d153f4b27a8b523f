// The build-time constant that makes this executable vesk, tembo or quillo.
#include "src/base/settings.h"

#ifndef VESK_BUILD_MODE
#error "VESK_BUILD_MODE must be defined"
#endif

extern const build_variant build_mode = build_variant(VESK_BUILD_MODE);
