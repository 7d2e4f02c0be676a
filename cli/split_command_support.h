#pragma once
// What the three split commands share: the answer --yes/--no forces, the common
// options, and the exit status of a finished run.

#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "cli/file_list.h"
#include "cli/terminal_host.h"
#include "shared/automation/excel.h"
#include "split/core/split_report.h"

namespace korvane::cli {

std::optional<bool> forcedAnswer(const AnswerOptions& answers);
std::string upperAscii(std::string text);

// --header: how many rows at the top of a sheet are its header.
CLI::Option* declareHeader(CLI::App& command, std::string& header);
// --out-dir: the folder the new files go to; without it they go beside their source.
CLI::Option* declareOutDir(CLI::App& command, std::string& outDir);

// The option checks the three split commands share: --header (when declared) a row
// count, --out-dir a folder that exists or can be made.
bool checkSplitOptions(const CLI::Option* header, const std::string& headerText, const CLI::Option& outDirOption,
                       const std::string& outDir);

// Makes a missing --out-dir once the list holds files (an empty list is refused by the
// run's own check, which comes first, and must leave nothing behind).
bool prepareOutDir(const CLI::Option& outDirOption, const std::string& outDir, const std::vector<std::string>& files);

template <class Options>
void setOutputFolder(Options& o, const std::string& outDir) {
    o.toNewFolder = !outDir.empty();
    o.outputFolder = outDir;
}

// Lists the files written and returns 0 when every file was processed, 1 when some were skipped.
int finishRun(const split::RunReport& report);

// Checks the options, runs the split and lists what it wrote: the exit status.
template <class Options>
int checkAndRun(Options& o, TerminalHost& host) {
    // Found by argument: each options type has its own check and run.
    if (!validate(o, host).ok) return 2;
    return finishRun(run(o, host, xl::defaultApplicationFactory()));
}

}  // namespace korvane::cli
