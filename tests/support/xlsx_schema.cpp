/*
 * Runs the Python schema checker on a workbook and takes its exit status as the verdict, or
 * returns a check that has not run when the checker or lxml is absent.
 */
#include "tests/support/xlsx_schema.h"

#include <filesystem>

#include "tests/support/oracle.h"

namespace korvane::test_support {

namespace {

// The first folder that has the script wins; empty when neither does.
std::string checkerPath() {
    for (const char* dir : {KORVANE_SOURCE_DIR "/../shared/schemas", "/work/shared/schemas"}) {
        std::filesystem::path p = std::filesystem::path(dir) / "validate_xlsx.py";
        if (std::filesystem::exists(p)) return p.string();
    }
    return {};
}

}  // namespace

SchemaCheck checkXlsxSchema(const std::string& file, const std::string& source) {
    SchemaCheck check;
    // Both lookups happen once per process, on the first call.
    static const std::string checker = checkerPath();
    static const bool lxml = havePythonModule("lxml");
    if (checker.empty() || !lxml) return check;
    std::string cmd = "/usr/bin/python3 " + shellQuoted(checker) + " " + shellQuoted(file) + " --excel-rules";
    if (!source.empty()) cmd += " --only-changed-from " + shellQuoted(source);
    ProgramResult r = runCommand(cmd, ErrorOutput::Merged, 300);
    check.ran = true;
    check.valid = r.status == 0;
    check.output = r.out;
    return check;
}

}  // namespace korvane::test_support
