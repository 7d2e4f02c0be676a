/*
 * Runs outside programs through the shell and hands back their status, output and files: commands,
 * Python scripts and LibreOffice conversions. Everything passes through runCommand, which adds the
 * time limit and the redirections. The LibreOffice functions work in directories of their own
 * under workDir, named with a fresh tag, and find their results by listing the output directory
 * after the run. Those directories are left in place, since the returned paths point into them.
 */
#include "tests/support/oracle.h"

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

namespace korvane::test_support {

namespace fs = std::filesystem;

namespace {

// Binary mode keeps line ends as written. A file that can't be opened reads as an empty string.
std::string readAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A name no other call of this process or another test binary uses at the same time.
std::string uniqueTag() {
    // The counter is atomic so that threads get different tags. The seed, drawn once per process,
    // covers a process id that comes round again while files of an earlier run are still there.
    static std::atomic<int> counter{0};
    static const unsigned seed = std::random_device{}();
    return std::to_string(::getpid()) + "-" + std::to_string(seed) + "-" + std::to_string(++counter);
}

// User settings for a new LibreOffice profile, covering the recalculation of OOXML and ODF files
// on load. They take effect only if written into the profile before soffice starts.
const char* kRecalculatingProfile =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<oor:items xmlns:oor=\"http://openoffice.org/2001/registry\" "
    "xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\n"
    "<item oor:path=\"/org.openoffice.Office.Calc/Formula/Load\"><prop oor:name=\"OOXMLRecalcMode\" "
    "oor:op=\"fuse\"><value>0</value></prop></item>\n"
    "<item oor:path=\"/org.openoffice.Office.Calc/Formula/Load\"><prop oor:name=\"ODFRecalcMode\" "
    "oor:op=\"fuse\"><value>0</value></prop></item>\n"
    "</oor:items>\n";

}  // namespace

// Nothing can be escaped inside single quotes, so a quote in the text closes the string, adds an
// escaped quote and opens it again: it's becomes 'it'\''s'. An empty string becomes '' and still
// counts as an argument.
std::string shellQuoted(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

ProgramResult runCommand(const std::string& commandLine, ErrorOutput errors, int timeoutSeconds) {
    // timeout(1) puts the command in a process group of its own and signals all of it.
    std::string cmd = timeoutSeconds > 0
                          ? "timeout -k 5 " + std::to_string(timeoutSeconds) + " sh -c " + shellQuoted(commandLine)
                          : commandLine;
    // Placed after the quoted command, the redirection covers timeout and whatever it starts, its
    // own messages included.
    cmd += errors == ErrorOutput::Merged ? " 2>&1" : " 2>/dev/null";
    // A program that asks for input gets end of file at once instead of waiting for the time
    // limit.
    cmd += " </dev/null";
    ProgramResult r;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return r;
    std::array<char, 4096> buf;
    size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) r.out.append(buf.data(), n);
    // The pipe has been read to its end by now. Waiting for the child first could hang, with the
    // child blocked on a full pipe.
    int st = ::pclose(p);
    // A command that timeout(1) stops at its limit normally shows as 124, which
    // CsvConversion::failure looks for. A shell ended by a signal has no exit status and gives -1.
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

// Only the program is quoted. The shell splits args into words, so the caller quotes whatever in
// it needs quoting.
ProgramResult runProgram(const std::string& program, const std::string& args, int timeoutSeconds) {
    return runCommand(shellQuoted(program) + " " + args, ErrorOutput::Merged, timeoutSeconds);
}

// command is a shell builtin that timeout could not start by itself; it works because runCommand
// wraps the line in sh -c.
bool onPath(const std::string& tool) {
    return runCommand("command -v " + shellQuoted(tool), ErrorOutput::Discarded, 30).status == 0;
}

// Really imports the module, so one that is installed but fails to load counts as absent. The
// interpreter is the same one runPython uses, so the answer holds for its scripts.
bool havePythonModule(const std::string& module) {
    return runCommand("/usr/bin/python3 -c " + shellQuoted("import " + module), ErrorOutput::Discarded, 60).status == 0;
}

ProgramResult runPython(const std::string& script, const std::vector<std::string>& args, ErrorOutput errors,
                        int timeoutSeconds) {
    const fs::path file = fs::temp_directory_path() / ("korvane-py-" + uniqueTag() + ".py");
    // The temporary stream closes at the end of the statement, so the script is complete on disk
    // before Python starts.
    std::ofstream(file, std::ios::binary) << script;
    std::string cmd = "/usr/bin/python3 " + shellQuoted(file.string());
    for (const auto& a : args) cmd += " " + shellQuoted(a);
    ProgramResult r = runCommand(cmd, errors, timeoutSeconds);
    std::error_code ec;
    // A failed removal is ignored, so it can't throw away the result of the run.
    fs::remove(file, ec);
    return r;
}

std::string CsvConversion::failure() const {
    // What was written decides, not the exit status: a run that left output is no failure even
    // with a status other than 0.
    if (wroteSomething()) return {};
    if (run.status == 124) return "LibreOffice ran out of time";
    return "LibreOffice wrote no CSV (status " + std::to_string(run.status) + "): " + run.out;
}

// For the book /tmp/a.xlsx the prefix is "a-", so a-Data.csv is returned under Data. A file
// without the prefix, such as a plain a.csv, is left out.
std::map<std::string, std::string> CsvConversion::sheets(const std::string& book) const {
    std::map<std::string, std::string> out;
    const std::string prefix = fs::path(book).stem().string() + "-";
    for (const auto& [name, text] : files) {
        std::string stem = fs::path(name).stem().string();
        if (stem.rfind(prefix, 0) == 0) out[stem.substr(prefix.size())] = text;
    }
    return out;
}

CsvConversion libreOfficeCsv(const std::string& book, const std::string& workDir, const CsvRequest& request) {
    const std::string tag = uniqueTag();
    const fs::path profile = fs::path(workDir) / ("lo-profile-" + tag);
    const fs::path outDir = fs::path(workDir) / ("lo-csv-" + tag);
    fs::create_directories(outDir);
    if (request.recalculateOnLoad) {
        fs::create_directories(profile / "user");
        std::ofstream(profile / "user" / "registrymodifications.xcu") << kRecalculatingProfile;
    }
    CsvConversion c;
    c.run = runCommand("soffice --headless --norestore -env:UserInstallation=file://" + profile.string() +
                           " --convert-to " +
                           shellQuoted("csv:Text - txt - csv (StarCalc):" + request.filterOptions) + " --outdir " +
                           shellQuoted(outDir.string()) + " " + shellQuoted(book),
                       ErrorOutput::Merged, request.timeoutSeconds);
    // The directory was new for this call, so whatever is in it came from this run. After a failed
    // conversion the map may be empty.
    for (const auto& e : fs::directory_iterator(outDir)) c.files[e.path().filename().string()] = readAll(e.path());
    return c;
}

// The front element exists even if the conversion failed, because the list overload returns one
// entry per book; it is then an empty string.
std::string libreOfficeConvert(const std::string& book, const std::string& filter, const std::string& workDir,
                               bool recalculateOnLoad, ProgramResult* run, int timeoutSeconds) {
    return libreOfficeConvert(std::vector<std::string>{book}, filter, workDir, recalculateOnLoad, run, timeoutSeconds)
        .front();
}

// Converts all books in one start of soffice, so the time limit is for the whole batch. Results
// stand in the order of books, with an empty string for a book that gave no output.
std::vector<std::string> libreOfficeConvert(const std::vector<std::string>& books, const std::string& filter,
                                            const std::string& workDir, bool recalculateOnLoad, ProgramResult* run,
                                            int timeoutSeconds) {
    const std::string tag = uniqueTag();
    const fs::path profile = fs::path(workDir) / ("lo-profile-" + tag);
    const fs::path inDir = fs::path(workDir) / ("lo-in-" + tag);
    const fs::path outDir = fs::path(workDir) / ("lo-out-" + tag);
    fs::create_directories(inDir);
    fs::create_directories(outDir);
    if (recalculateOnLoad) {
        fs::create_directories(profile / "user");
        std::ofstream(profile / "user" / "registrymodifications.xcu") << kRecalculatingProfile;
    }
    // Each book under a name of its own: LibreOffice names its output after the input's stem.
    std::string inputs;
    std::vector<std::string> stems;
    for (size_t i = 0; i < books.size(); ++i) {
        // A relative symlink target would be looked up from inDir, not from the current directory,
        // hence the absolute path.
        const fs::path from = fs::absolute(books[i]);
        // The number keeps equal names apart: a/x.xlsx and b/x.xlsx become 1-x and 2-x, and
        // neither output overwrites the other.
        stems.push_back(std::to_string(i + 1) + "-" + from.stem().string());
        const fs::path link = inDir / (stems.back() + from.extension().string());
        std::error_code ec;
        fs::create_symlink(from, link, ec);
        // Where links can't be made, a copy under the same name does the job.
        if (ec) fs::copy_file(from, link, ec);
        inputs += " " + shellQuoted(link.string());
    }
    ProgramResult r = runCommand("soffice --headless --norestore -env:UserInstallation=file://" + profile.string() +
                                     " --convert-to " + shellQuoted(filter) + " --outdir " + shellQuoted(outDir.string()) +
                                     inputs,
                                 ErrorOutput::Merged, timeoutSeconds);
    if (run) *run = r;
    std::vector<std::string> out(books.size());
    for (const auto& e : fs::directory_iterator(outDir)) {
        if (!e.is_regular_file()) continue;
        // Compared without the extension, which depends on the filter: 2-x.pdf has the stem 2-x
        // and fills out[1].
        const std::string stem = e.path().stem().string();
        for (size_t i = 0; i < stems.size(); ++i)
            if (stem == stems[i]) out[i] = e.path().string();
    }
    return out;
}

}  // namespace korvane::test_support
