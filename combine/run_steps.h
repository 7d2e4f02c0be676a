#pragma once
// Steps both combining runs take the same way: starting the spreadsheet component,
// opening a source, and ending the run with or without its output.

#include <exception>
#include <optional>
#include <string>

#include "combine/combine_report.h"
#include "shared/automation/excel.h"
#include "shared/automation/run_session.h"
#include "shared/run_host.h"

namespace korvane::combine {

// Starts the component into session; when it cannot start the user is told and false returned.
bool startRunSession(std::optional<xl::RunSession>& session, xl::ApplicationFactory& factory, RunHost& host);

// Opens a source and lists it as merged; one that cannot be opened is left out with its
// reason, and nothing comes back.
std::optional<xl::Workbook> openSource(xl::RunSession& session, const std::string& file, CombineReport& report);

// Unknown emptiness counts as holding data: such a sheet is copied, and a fault of the
// copy is reported then.
bool sheetLooksEmpty(const xl::Worksheet& sheet);

// The output could not be written: it is closed unsaved and the component ends. What is
// left on disk is the caller's to remove before reportOutputFailure.
void closeFailedOutput(const xl::Workbook& output, std::optional<xl::RunSession>& session);
void reportOutputFailure(const std::string& outputPath, const std::exception& e, CombineReport& report, RunHost& host);

// A run that wrote its output: the component ends, the completion text and the summary show.
void finishRun(std::optional<xl::RunSession>& session, const std::string& completion, CombineReport& report,
               RunHost& host);

}  // namespace korvane::combine
