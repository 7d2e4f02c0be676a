#include "split/core/split_sheets.h"

#include <filesystem>
#include <system_error>

#include "engine/model/error.h"
#include "shared/public/mdl_public.h"
#include "split/core/file_name.h"

namespace korvane::split {

namespace {

using Naming = SplitSheetsOptions::Naming;

// Anything at the name counts, a link that leads nowhere included: a move never replaces it.
bool fileExists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

}  // namespace

Validation validate(SplitSheetsOptions& o, RunHost& host) {
    Validation v = validateListAndFolder(o.files.empty(), o.toNewFolder, o.outputFolder, host);
    if (!v.ok) return v;
    v = Validation{};
    v.ok = true;
    return v;
}

std::string sheetFileName(const std::string& folder, const std::string& source, Naming naming, int32_t position,
                          const std::string& sheetName) {
    // A sheet name read from a file could hold a "/" the spreadsheet program never
    // allows; it must not lead outside the output folder.
    std::string text = fileNameText(sheetName);
    const std::string numbered = folder + GetFileBaseName(source) + "-" + std::to_string(position) + GetFileExt(source);
    if (text.empty()) return numbered;  // a sheet named "...", "   " or "/" names no file
    switch (naming) {
        case Naming::SourceAndSheetName:
            return folder + GetFileBaseName(source) + "-" + text + GetFileExt(source);
        case Naming::SourceAndSheetNumber:
            return numbered;
        case Naming::SheetName:
            break;
    }
    // The sheet's name begins the file's: a leading dot would hide the file.
    for (size_t i = 0; i < text.size() && text[i] == '.'; ++i) text[i] = '_';
    return folder + text + GetFileExt(source);
}

std::string freeFileName(std::string path, const std::set<std::string>& taken) {
    while (fileExists(path) || taken.count(path))
        path = GetFileFolder(path) + "复件_" + GetFileBaseName(path) + GetFileExt(path);
    return path;
}

int errorNumber(const std::exception& e) {
    // The numbers the scripting runtime gives these failures, so a log reads as before.
    if (auto* err = dynamic_cast<const Error*>(&e)) {
        switch (err->kind()) {
            case ErrorKind::FileMissing: return 53;      // file not found
            case ErrorKind::WriteFailed: return 75;      // path/file access error
            case ErrorKind::InvalidArgument: return 5;   // invalid procedure call or argument
            default: return 1004;                        // application-defined or object-defined error
        }
    }
    return 1004;
}

bool askToShowLog(RunHost& host) {
    return host.ask("日志文件记录了处理过程中发生的异常，\n是否查看日志文件？", Icon::Question, Buttons::OkCancel,
                    Answer::Ok, kAppTitle) == Answer::Ok;
}

}  // namespace korvane::split
