#pragma once
// What a split run did with each listed file, and the closing summary of the
// files it could not split.

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shared/automation/excel.h"
#include "shared/run_host.h"
#include "split/core/staged_parts.h"

namespace korvane::xl {
class RunSession;
}

namespace korvane::split {

struct FileOutcome {
    enum class Status {
        Done,            // every part written
        NothingToSplit,  // the sheet has no rows below the header: no file written
        Declined,        // the user answered No to the question about this file
        Failed,          // skipped: the file or one of its outputs could not be processed;
                         // no output of it is left
    };
    std::string source;
    Status status = Status::Done;
    std::string reason;                // Chinese, for every status but Done
    std::vector<std::string> outputs;  // files written for this source, in order (Done only)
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

// Adds what the saves of the parts that stayed could not carry into their files to the notes.
void addSaveNotes(RunReport& report, const std::vector<xl::Application::SaveNote>& notes);

// Shows the closing summary, when there is something to list.
void showSummary(const RunReport& report, RunHost& host, bool listEmpty = true);

// Runs the work for one source, all or nothing: the work writes each part under the name
// StagedParts gives it; when the work is done the parts move into place and become
// out.outputs. A failure instead marks the outcome skipped with its reason (the engine's
// Chinese message, naming the part's real file) and how many finished parts were removed,
// removes them, and gives the failure; the run goes on with the next source. The save
// notes of the parts that stay are added to notes, under their real names.
std::exception_ptr processSource(FileOutcome& out, xl::Application& app, StagedParts::Existing existing,
                                 std::vector<xl::Application::SaveNote>& notes,
                                 const std::function<void(StagedParts&)>& work);

}  // namespace korvane::split
