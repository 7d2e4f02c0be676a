#pragma once
// The option parser's own texts in Chinese: the layout of `--help` and the message for
// every way a command line can fail to parse (unknown or misspelt options and commands,
// missing or repeated values, options that exclude each other, values not on offer).

#include <string>

#include <CLI/CLI.hpp>

namespace korvane::cli {

// Gives the application the Chinese help layout and help-flag texts. Called before the
// subcommands are declared, as they take over the help flags then.
void useChineseHelp(CLI::App& app);
// Puts the declared subcommands under the Chinese group title. Called after declaring them.
void groupCommands(CLI::App& app);

// The message for a failed parse of app's command line, in Chinese, naming the option
// or word at fault, with a last line pointing to the right `--help`.
std::string parseErrorText(CLI::App& app, const CLI::ParseError& error);

}  // namespace korvane::cli
