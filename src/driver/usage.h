// The help text, the usage hint and the version text.
#pragma once

#include <cstdio>

// Build settings of the version text: the authors' names, the copyright line
// and the two-line statement of copying conditions and warranty.
extern const char *const version_authors;
extern const char *const version_copyright;
extern const char *const version_disclaimer;

// status 0: the full help text on standard output; otherwise the hint line on
// standard error. Ends the process with status.
[[noreturn]] void show_usage(int status);

// Writes the version text to stream: "name (package) version" (or
// "package version" without a name), the authors, copyright and disclaimer.
void show_version(FILE *stream, const char *command, const char *package, const char *version,
                  const char *authors);

// The command name of the version text for this build mode.
const char *variant_name();
