// Operands, sections and exit statuses of whole runs.
#include <gtest/gtest.h>

#include "harness.h"

TEST(RunSequence, Placeholder) { SUCCEED(); }
