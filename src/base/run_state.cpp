// The process-wide run state.
#include "src/base/run_state.h"

run_state_record run_state;
