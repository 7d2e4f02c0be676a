#pragma once
// The folder a command writes into, named on the command line (--out-dir, or the folder
// of -o): when it is missing it is created without a question, one level only, so its
// parent must exist. The check runs with the other option checks, before anything is
// created; the creation comes once every check has passed.

#include <string>

#include <CLI/CLI.hpp>

namespace korvane::cli {

// The folder exists, or can be created: its parent is a writable folder and nothing
// else stands at its name. Prints the refusal, naming the option, on standard error.
bool checkOutputFolder(const CLI::Option& option, const std::string& folder);

// Creates the folder when it is missing; prints the reason and returns false when it cannot.
bool makeOutputFolder(const CLI::Option& option, const std::string& folder);

// The folder of an output file's path ("out/a.xlsx" -> "out"), "." when it names none.
std::string folderOf(const std::string& path);

}  // namespace korvane::cli
