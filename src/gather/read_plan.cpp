// The run's read plan, for the gathering code that does not yet take one
// from its caller.
#include "src/gather/read_plan.h"

#include <cassert>

namespace {

const read_plan *run_plan = nullptr;

}  // namespace

const read_plan &current_read_plan() {
  assert(run_plan);
  return *run_plan;
}

void set_current_read_plan(const read_plan *plan) { run_plan = plan; }
