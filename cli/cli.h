#pragma once
// The command-line front end: `korvane FUNCTION [options] FILES...` runs a function's
// run core headless; `korvane inspect` and `korvane resave` look at workbooks.

#include <string>

namespace korvane::cli {

// Returns the process exit status: 0 all files processed, 1 some skipped, 2 unusable options.
int run(int argc, char** argv);

// True when word is the name of one of the commands (so it is no file to open).
bool isCommandName(const std::string& word);

}  // namespace korvane::cli
