// Leaving the terminal in normal colors when the run is interrupted.
//
// While colors are on, a name cut off by Ctrl-C or a kill would leave the
// terminal in its color. install_color_signal_handlers() makes SIGINT,
// SIGTERM, SIGHUP and SIGQUIT first write the sequence that takes the
// terminal back to normal text, and then end the process by the same
// signal, so that the exit status and the shell see what they would see
// without the handler.
#pragma once

// Precomputes the reset sequence from the color table (which must not change
// afterwards) and installs the handler for each of the four signals that is
// not ignored; an ignored signal stays ignored.
void install_color_signal_handlers();
