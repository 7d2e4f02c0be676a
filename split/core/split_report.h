#pragma once
// What a split run did with each listed file, and the closing summary of the
// files it could not split.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shared/run_host.h"

namespace korvane::xl {
class Application;
class ApplicationFactory;
class RunSession;
}

namespace korvane::split {

struct FileOutcome {
    enum class Status {
        Done,            // every part written
        NothingToSplit,  // the sheet has no rows below the header: no file written
        Declined,        // the user answered No to the question about this file
        Failed,          // skipped: the file or one of its outputs could not be processed
    };
    std::string source;
    Status status = Status::Done;
    std::string reason;                // Chinese, for every status but Done
    std::vector<std::string> outputs;  // files written for this source, in order
};

struct RunReport {
    bool started = false;  // false when the run could not even begin
    std::vector<FileOutcome> files;
    // Messages about the run as a whole (an error log that could not be written ...).
    std::vector<std::string> notes;
    // Splitting into sheet files: failures went to the error log, and the user
    // asked to see it.
    bool logWritten = false;
    bool openLogRequested = false;

    // True when some file was declined or failed.
    bool anySkipped() const;
    // The text of the closing summary, empty when there is nothing to list. Files
    // with nothing to split are listed only when listEmpty is set.
    std::string summaryText(bool listEmpty = true) const;
};

// The run's automation session; when it cannot start, tells the user and gives null.
std::unique_ptr<xl::RunSession> startSession(xl::ApplicationFactory& factory, RunHost& host);

// Adds what the run's saves could not carry into their files to the notes.
void takeSaveNotes(RunReport& report, xl::Application& app);

// Shows the closing summary, when there is something to list.
void showSummary(const RunReport& report, RunHost& host, bool listEmpty = true);

// Runs the work for one source; a failure marks the outcome skipped with its reason
// (the engine's Chinese message) instead of ending the run.
void processSource(FileOutcome& out, const std::function<void()>& work);

}  // namespace korvane::split
