#pragma once
// Running other programs from a test: the built binary, Debian's python3 (openpyxl,
// xlrd) and LibreOffice headless, each with a time limit so a stuck tool cannot hang
// the suite.

#include <map>
#include <string>
#include <vector>

namespace korvane::test_support {

struct ProgramResult {
    int status = -1;  // exit status; 124 when the time limit ended it, -1 when it did not start
    std::string out;  // standard output, with standard error when merged
};

enum class ErrorOutput { Merged, Discarded };

// Runs a shell command line with standard input from /dev/null. After timeoutSeconds
// the whole process group goes (LibreOffice's soffice.bin outlives its wrapper);
// 0 means no limit.
ProgramResult runCommand(const std::string& commandLine, ErrorOutput errors = ErrorOutput::Merged,
                         int timeoutSeconds = 120);

// program followed by args (already quoted as the shell needs), both outputs together.
ProgramResult runProgram(const std::string& program, const std::string& args, int timeoutSeconds = 120);

// s in single quotes for the shell.
std::string shellQuoted(const std::string& s);

bool onPath(const std::string& tool);

// /usr/bin/python3 can import module.
bool havePythonModule(const std::string& module);

// /usr/bin/python3 running the script text (from a temporary file of its own) with args,
// each quoted for the shell here.
ProgramResult runPython(const std::string& script, const std::vector<std::string>& args,
                        ErrorOutput errors = ErrorOutput::Merged, int timeoutSeconds = 120);

// CSV options for LibreOffice's "Text - txt - csv (StarCalc)" filter.
inline constexpr const char* kEverySheetAsShown = "44,34,76,1,,0,false,true,false,false,false,-1";
inline constexpr const char* kFirstSheet = "44,34,76,1";

struct CsvRequest {
    std::string filterOptions = kEverySheetAsShown;
    bool recalculateOnLoad = false;  // formulas are computed anew instead of showing stored values
    int timeoutSeconds = 120;
};

struct CsvConversion {
    ProgramResult run;
    std::map<std::string, std::string> files;  // CSV file name -> contents, everything it wrote
    // soffice can end with status 0 and still write nothing (a profile lock, a refused file).
    bool wroteSomething() const { return !files.empty(); }
    std::string failure() const;
    // The texts per sheet name of book (files named "<stem>-<sheet>.csv").
    std::map<std::string, std::string> sheets(const std::string& book) const;
};

// Converts book to CSV in a fresh folder under workDir with a profile of this call's own.
CsvConversion libreOfficeCsv(const std::string& book, const std::string& workDir, const CsvRequest& request = {});

// Converts book with LibreOffice's filter (such as "xlsx") into a fresh folder under
// workDir, with a profile of this call's own; the converted file's path, empty when
// LibreOffice wrote none (why goes to `run`).
std::string libreOfficeConvert(const std::string& book, const std::string& filter, const std::string& workDir,
                               bool recalculateOnLoad, ProgramResult* run = nullptr, int timeoutSeconds = 120);
// The same for many books in one start of LibreOffice (names may repeat): the converted
// paths in the order of books, each empty when that one was not written.
std::vector<std::string> libreOfficeConvert(const std::vector<std::string>& books, const std::string& filter,
                                            const std::string& workDir, bool recalculateOnLoad,
                                            ProgramResult* run = nullptr, int timeoutSeconds = 180);

}  // namespace korvane::test_support
