#pragma once

// The detector without its window: the headless watch, the help, the version and the list of
// drivers.

#include "detector/headless/command_line.h"

namespace torv {

// Runs the mode of a parsed command line other than Window; returns the exit code.
int runWithoutWindow(int argc, char **argv, const CommandLine &commandLine);

} // namespace torv
