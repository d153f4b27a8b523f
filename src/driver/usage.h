// The help text, the usage hint and the version text.
#pragma once

#include <cstdio>

// status 0: the full help text on standard output; otherwise the hint line on
// standard error. Ends the process with status.
[[noreturn]] void show_usage(int status);

// Writes the version text to stream: "name (package) version" (or
// "package version" without a name), the authors, copyright and disclaimer.
void show_version(FILE *stream, const char *command, const char *package, const char *version,
                  const char *authors);

// The command name of the version text for this build mode.
const char *variant_name();
