// Decoding the build mode, the environment and the command-line options into
// listing_settings, and the keyword tables of the options.
#pragma once

// Fills listing_settings and the style of quoting_defaults; returns the index
// of the first operand in argv. Ends the process for --help, --version, an
// unknown option or a bad option value.
int load_settings(int argc, char **argv);
