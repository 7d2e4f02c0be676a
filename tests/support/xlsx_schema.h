#pragma once
// The shared schema checker for .xlsx (validate_xlsx.py beside the corpus) with the
// rules Excel enforces on opening.

#include <string>

namespace korvane::test_support {

struct SchemaCheck {
    bool ran = false;     // false: the checker (or lxml) is not on this machine
    bool valid = false;
    std::string output;   // one line per invalid part
};

// Checks file; with source given, only the parts that differ from the source's (a part
// copied unchanged from a third party's file is that file's fault).
SchemaCheck checkXlsxSchema(const std::string& file, const std::string& source = {});

}  // namespace korvane::test_support
