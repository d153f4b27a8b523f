// The process-wide run state.
#include "src/driver/run_state.h"

run_state_record run_state;
