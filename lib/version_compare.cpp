// Placeholder until the version comparison is written.
#include "lib/version_compare.h"

#include <cstring>

int compare_versions(const char *first, const char *second) { return std::strcmp(first, second); }
