/*
 * Has LibreOffice convert the workbooks in batches, then runs a Python script over the converted
 * copies and turns its tab-separated output into Values. The script opens each copy twice, once
 * for the formulas, to learn which cells count, and once for the values stored in them. A book's
 * position in the input list ties the steps together: it is the index of its converted path, its
 * script argument, the first field of its output lines and its result map. A missing program ends
 * the work early with a reason in skipped, while failures of single books go to problems.
 */
#include "engine/calc/tests/lo_results.h"

#include <cstdlib>
#include <sstream>

#include "engine/model/types.h"
#include "tests/support/oracle.h"

namespace korvane::engine::calc::test {

namespace ts = korvane::test_support;

namespace {

// Lists every formula cell of each converted book with its computed value.
const char* kDump = R"PY(
import sys, datetime
import openpyxl
import openpyxl.reader.excel
from openpyxl.utils.datetime import to_excel
from openpyxl.utils.cell import coordinate_from_string, column_index_from_string
openpyxl.reader.excel.find_images = lambda *args, **kwargs: ([], [])
# Serials as they are: a date-formatted result would come back rounded to milliseconds.
import openpyxl.worksheet._reader
openpyxl.worksheet._reader.from_excel = lambda value, *args, **kwargs: value
try:
    from openpyxl.worksheet.formula import ArrayFormula
except ImportError:
    ArrayFormula = ()

import re
ESCAPED = re.compile(r'_x([0-9A-Fa-f]{4})_')
def unescape_ooxml(s):
    return ESCAPED.sub(lambda m: chr(int(m.group(1), 16)), s)

def esc(s):
    return s.replace('\\', '\\\\').replace('\t', '\\t').replace('\n', '\\n').replace('\r', '\\r')

for index, path in enumerate(sys.argv[1:]):
    if path == '-':
        continue
    try:
        formulas = openpyxl.load_workbook(path, data_only=False)
        values = openpyxl.load_workbook(path, data_only=True)
    except Exception as e:
        print('%d\tERROR\t%s' % (index, esc(repr(e))))
        continue
    epoch = values.epoch
    for ws in formulas.worksheets:
        vs = values[ws.title]
        # The cells of array formulas' blocks hold their results too.
        blocks = set()
        for at, attrs in getattr(ws, 'formula_attributes', {}).items():
            if attrs.get('t') == 'array' and 'ref' in attrs:
                lo, hi = (attrs['ref'].split(':') + [attrs['ref']])[:2]
                (c1, r1), (c2, r2) = coordinate_from_string(lo), coordinate_from_string(hi)
                for r in range(r1, r2 + 1):
                    for k in range(column_index_from_string(c1), column_index_from_string(c2) + 1):
                        blocks.add((r, k))
        for row in ws.iter_rows():
            for c in row:
                v = c.value
                text = v.text if ArrayFormula and isinstance(v, ArrayFormula) else v
                if not (isinstance(text, str) and text.startswith('=')) and c.data_type != 'f' and (c.row, c.column) not in blocks:
                    continue
                cell = vs.cell(c.row, c.column)
                x = cell.value
                if x is None:
                    kind, out = 'z', ''
                elif isinstance(x, bool):
                    kind, out = 'b', 'TRUE' if x else 'FALSE'
                elif cell.data_type == 'e':
                    kind, out = 'e', str(x)
                elif isinstance(x, (datetime.datetime, datetime.date, datetime.time, datetime.timedelta)):
                    if isinstance(x, datetime.timedelta):
                        kind, out = 'n', repr(x.total_seconds() / 86400)
                    else:
                        kind, out = 'n', repr(float(to_excel(x, epoch)))
                elif isinstance(x, (int, float)):
                    kind, out = 'n', repr(float(x))
                else:
                    kind, out = 's', unescape_ooxml(str(x))
                print('%d\t%s\t%s\t%s\t%s' % (index, esc(ws.title), c.coordinate, kind, esc(out)))
)PY";

// Reverses the script's esc(). Pairs are consumed from left to right, so a doubled backslash
// followed by t becomes one backslash and a t, not a tab. A backslash at the very end has no
// partner and is kept.
std::string unescape(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\' || i + 1 == s.size()) {
            out += s[i];
            continue;
        }
        char n = s[++i];
        // A character other than t, n or r stands for itself, which is what turns a doubled
        // backslash back into one.
        out += n == 't' ? '\t' : n == 'n' ? '\n' : n == 'r' ? '\r' : n;
    }
    return out;
}

}  // namespace

// Must produce the same text as the key built from the script's sheet title and coordinate, or
// lookups in the result maps miss.
std::string cellKey(const std::string& sheet, int32_t row, int32_t col) { return sheet + "!" + cellRef(row, col); }

LibreOfficeResults libreOfficeResults(const std::vector<std::string>& books, const std::string& workDir,
                                      int timeoutSeconds) {
    LibreOfficeResults out;
    // Sized before the early returns, so that books[i] exists for every input even when the run is
    // skipped or the dump fails.
    out.books.resize(books.size());
    if (!ts::onPath("soffice")) {
        out.skipped = "LibreOffice (soffice) is not installed";
        return out;
    }
    if (!ts::havePythonModule("openpyxl")) {
        out.skipped = "python3-openpyxl is not installed";
        return out;
    }
    // In parts, so that a file LibreOffice stumbles on costs only its own part.
    std::vector<std::string> converted;
    ts::ProgramResult run;
    // With 85 books the batches hold 40, 40 and 5; the min below cuts the last one short.
    const size_t part = 40;
    for (size_t from = 0; from < books.size(); from += part) {
        std::vector<std::string> some(books.begin() + long(from), books.begin() + long(std::min(books.size(), from + part)));
        std::vector<std::string> done = ts::libreOfficeConvert(some, "xlsx", workDir, true, &run, timeoutSeconds);
        // Results are appended in input order, and the loop below relies on one entry per book,
        // with an empty path for a failed conversion.
        converted.insert(converted.end(), done.begin(), done.end());
    }
    std::vector<std::string> args;
    for (size_t i = 0; i < books.size(); ++i) {
        if (converted[i].empty()) out.problems.push_back("LibreOffice did not convert " + books[i] + (run.status == 124 ? " (time limit)" : ""));
        // The dash holds the place of a failed book. The script skips it but still counts it, so
        // the index it prints for later books stays right.
        args.push_back(converted[i].empty() ? "-" : converted[i]);
    }
    // Error output is dropped here because the text is parsed line by line, and warnings from
    // Python would mix with the results.
    ts::ProgramResult dumped = ts::runPython(kDump, args, ts::ErrorOutput::Discarded, timeoutSeconds);
    if (dumped.status != 0) {
        // Runs the script again without discarding error output, so that the problem can carry
        // more than the results text.
        out.problems.push_back("the results LibreOffice wrote could not be read: " + ts::runPython(kDump, args).out);
        return out;
    }
    std::istringstream in(dumped.out);
    // A number 4 in H1 of the first book arrives as the fields 0, Sheet1, H1, n and 4.0, and is
    // stored in books[0] under "Sheet1!H1".
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> f;
        size_t from = 0;
        for (;;) {
            size_t tab = line.find('\t', from);
            // The line is split first and each field unescaped afterwards. Tabs and line breaks
            // inside a text are still escaped at this point, so a real tab can only be a
            // separator.
            f.push_back(unescape(line.substr(from, tab == std::string::npos ? std::string::npos : tab - from)));
            if (tab == std::string::npos) break;
            from = tab + 1;
        }
        // A copy that openpyxl cannot load yields one line of three fields instead of cell lines,
        // and its result map stays empty.
        if (f.size() == 3 && f[1] == "ERROR") {
            out.problems.push_back("openpyxl could not read LibreOffice's copy of " + books[size_t(std::atoi(f[0].c_str()))] + ": " + f[2]);
            continue;
        }
        if (f.size() != 5) continue;
        size_t index = size_t(std::atoi(f[0].c_str()));
        if (index >= books.size()) continue;
        Value v;
        switch (f[3][0]) {
            case 'n': v = Value::fromNumber(std::strtod(f[4].c_str(), nullptr)); break;
            case 'b': v = Value::fromBool(f[4] == "TRUE"); break;
            // An error text that parseErrorText does not recognise is taken as #VALUE!.
            case 'e': v = Value::fromError(parseErrorText(f[4]).value_or(ErrorCode::Value)); break;
            case 's': v = Value::fromString(f[4]); break;
            // LibreOffice gives every formula a result: none read back is an empty text.
            default: v = Value::fromString(""); break;
        }
        out.books[index][f[1] + "!" + f[2]] = v;
    }
    return out;
}

}  // namespace korvane::engine::calc::test
