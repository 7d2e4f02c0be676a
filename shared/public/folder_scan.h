#pragma once
// How the file list panel gathers workbooks from a folder, without any window, so the
// command line builds its lists the same way.
//
// Folder texts are used as given (spaces kept); a missing closing "/" is added, so a
// folder with or without it gives the same entries. Listings never fail: a folder that
// does not exist or cannot be read adds nothing.

#include <string>
#include <vector>

namespace korvane {

// What differs between the windows' panels for folder listings.
struct PanelRules {
    // The plain (non-recursive) listing leaves out names beginning with "~"
    // (the sheet-file splitter's panel). The recursive scan always leaves them out.
    bool skipTildeInPlainListing = false;
};

// The workbooks of a folder as full paths (folder text + name).
// Plain: the folder's files of any attribute (hidden ones included), no folders, whose
// extension is ".xls" or ".xlsx" in any letter case.
// Recursive: the same without "~" names, then each subfolder in turn the same way, so a
// folder's own workbooks stand before those of its subfolders.
// Within one folder, files and subfolders come in natural order, as file managers show
// them: f1, f2, f10 (a run of digits counts by its value), letters ignoring ASCII case.
std::vector<std::string> listFolderWorkbooks(const std::string& folder, bool recursive,
                                             const PanelRules& rules = {});

// The extension test of folder listings: GetFileExt(name) is ".xls" or ".xlsx" ignoring case.
bool isListedWorkbookName(const std::string& name);

// The test for paths dropped on the list: the path ends in ".XLS", ".XLSX" or ".XLSM"
// once upper-cased, and is not a folder.
bool isDroppedWorkbookPath(const std::string& path);

}  // namespace korvane
