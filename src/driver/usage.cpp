// Placeholder until the help and version texts are written.
#include "src/driver/usage.h"

#include <cstdlib>

void show_usage(int status) { std::exit(status); }
void show_version(FILE *, const char *, const char *, const char *, const char *) {}
const char *variant_name() { return "vesk"; }
