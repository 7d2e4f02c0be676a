#pragma once
// What an in-place run did with each listed file, and the messages that close a run.

#include <string>
#include <vector>

#include "shared/run_host.h"

namespace korvane::xl {
class Application;
}

namespace korvane::inplace {

struct FileOutcome {
    std::string path;    // as listed
    bool done = false;   // saved in place (or, for a skipped file, left exactly as it was)
    std::string reason;  // why it was skipped, or why nothing needed changing, for the user
    bool unchanged = false;  // done, but nothing needed changing: the file was not rewritten
};

struct RunReport {
    bool started = false;     // false when the checks refused the options
    std::string failure;      // a reason that stopped the whole run (e.g. an unreadable source)
    std::vector<FileOutcome> files;
    // What the saves could not carry into their files (texts ready to show).
    std::vector<std::string> notes;

    size_t skippedCount() const;
    bool allDone() const { return failure.empty() && skippedCount() == 0; }
};

// One message naming every skipped file and its reason; empty when none was skipped.
std::string skippedSummary(const RunReport& report);
// One message naming every file that needed no change (and was not rewritten) and why;
// empty when there is none.
std::string unchangedSummary(const RunReport& report);

// Adds what the run's saves could not carry into their files to the notes.
void takeSaveNotes(RunReport& report, xl::Application& app);

// "完成！", then the list of skipped files and the notes when there are any.
void showCompletion(const RunReport& report, RunHost& host);

// Texts the in-place functions share.
inline constexpr const char* kNoFilesMessage = "没有需要处理的文档！";
inline constexpr const char* kDoneMessage = "完成！";

}  // namespace korvane::inplace
