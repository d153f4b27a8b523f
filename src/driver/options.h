// Decoding the build mode, the environment and the command-line options
// into listing_settings. The environment is read by src/driver/environment.h,
// the keyword arguments are looked up in src/driver/option_keywords.h.
#pragma once

// Starts listing_settings from the record's defaults, then fills it and the
// style of quoting_defaults; returns the index of the first operand in argv.
// Ends the process for --help, --version, an unknown option or a bad option
// value.
int load_settings(int argc, char **argv);
