/*
 * Compares the formula results a workbook stores with those LibreOffice computes. LibreOffice
 * first converts the books to .xlsx in batches; the Python script then reads each book beside its
 * conversions and prints one tab-separated line per formula; the C++ side splits these lines and
 * turns differences into problems. The formulas listed are those of the recalculated conversion,
 * not of the book itself. Results travel as tagged text such as "n:550", so a number and a text
 * that look alike stay different. Checks and recalculated paths keep the order of the books,
 * failures included.
 */
#include "tests/support/stored_results.h"

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <sstream>

#include "tests/support/oracle.h"

namespace korvane::test_support {

namespace fs = std::filesystem;

namespace {

// Lists every formula cell LibreOffice finds, with the result the file stores, the one
// LibreOffice computes and the one it shows opening the file as it is.
const char* kScript = R"PY(
import sys, re, datetime
import openpyxl
import openpyxl.reader.excel
# Drawings and charts hold no results, and openpyxl fails on some charts it meets.
openpyxl.reader.excel.find_images = lambda *args, **kwargs: ([], [])
try:
    from openpyxl.worksheet.formula import ArrayFormula
except ImportError:  # openpyxl before 3.1 gives array formulas as their text
    ArrayFormula = ()

ours, recalc, opened = sys.argv[1], sys.argv[2], sys.argv[3]
ERRORS = {'#NULL!', '#DIV/0!', '#VALUE!', '#REF!', '#NAME?', '#NUM!', '#N/A', '#GETTING_DATA'}
VOLATILE = re.compile(r'(?<![A-Za-z0-9_.])(NOW|TODAY|RAND|RANDBETWEEN|RANDARRAY|INDIRECT|OFFSET|CELL|INFO|SHEETS?)\s*\(', re.I)
EPOCH = datetime.datetime(1899, 12, 30)

def norm(v):
    if v is None:
        return ''
    if isinstance(v, bool):
        return 'b:' + ('TRUE' if v else 'FALSE')
    if isinstance(v, datetime.datetime):
        v = (v - EPOCH).total_seconds() / 86400
    elif isinstance(v, datetime.date):
        v = (datetime.datetime(v.year, v.month, v.day) - EPOCH).days
    elif isinstance(v, datetime.time):
        v = (v.hour * 3600 + v.minute * 60 + v.second + v.microsecond / 1e6) / 86400
    elif isinstance(v, datetime.timedelta):
        v = v.total_seconds() / 86400
    if isinstance(v, (int, float)):
        return 'n:%.12g' % v
    s = str(v)
    if s in ERRORS:
        return 'e:' + s
    return 's:' + s if s != '' else ''

def esc(s):
    return s.replace('\\', '\\\\').replace('\t', '\\t').replace('\n', '\\n').replace('\r', '\\r')

formulas = openpyxl.load_workbook(recalc, data_only=False)
computed = openpyxl.load_workbook(recalc, data_only=True)
shown = openpyxl.load_workbook(opened, data_only=True) if opened != '-' else None
if ours.lower().endswith('.xls'):
    import xlrd
    book = xlrd.open_workbook(ours)
    def stored(sheet, row, col):
        try:
            s = book.sheet_by_name(sheet)
        except xlrd.XLRDError:
            return ''
        if row > s.nrows or col > s.ncols:
            return ''
        c = s.cell(row - 1, col - 1)
        if c.ctype == xlrd.XL_CELL_ERROR:
            return 'e:' + xlrd.error_text_from_code.get(c.value, '#?')
        if c.ctype == xlrd.XL_CELL_BOOLEAN:
            return 'b:' + ('TRUE' if c.value else 'FALSE')
        if c.ctype in (xlrd.XL_CELL_NUMBER, xlrd.XL_CELL_DATE):
            return 'n:%.12g' % c.value
        if c.ctype == xlrd.XL_CELL_TEXT:
            return 's:' + c.value if c.value != '' else ''
        return ''
else:
    mine = openpyxl.load_workbook(ours, data_only=True)
    def stored(sheet, row, col):
        if sheet not in mine.sheetnames:
            return ''
        return norm(mine[sheet].cell(row, col).value)

for ws in formulas.worksheets:
    for row in ws.iter_rows():
        for c in row:
            v = c.value
            text = v.text if ArrayFormula and isinstance(v, ArrayFormula) else v
            if not (isinstance(text, str) and text.startswith('=')):
                continue
            s = stored(ws.title, c.row, c.column)
            got = norm(computed[ws.title].cell(c.row, c.column).value)
            seen = norm(shown[ws.title].cell(c.row, c.column).value) if shown is not None and ws.title in shown.sheetnames else ''
            print('\t'.join(esc(x) for x in [ws.title, c.coordinate, text, '1' if s else '0', s, got, seen,
                                              '1' if VOLATILE.search(text) else '0']))
)PY";

// Undoes the script's esc(). One pass from the left matters: an escaped backslash followed by n
// must give a backslash and an n, which replacing the sequences one after another could turn into
// a line break. A backslash at the very end is kept as it is.
std::string unescape(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\' || i + 1 == s.size()) {
            out += s[i];
            continue;
        }
        char n = s[++i];
        out += n == 't' ? '\t' : n == 'n' ? '\n' : n == 'r' ? '\r' : n;
    }
    return out;
}

// Splits at tabs before unescaping, because a tab inside a sheet name or text arrives escaped and
// must not count as a separator. Empty fields are kept, so two tabs in a row still give three
// fields and the positions of later ones hold.
std::vector<std::string> fields(const std::string& line) {
    std::vector<std::string> out;
    size_t from = 0;
    for (;;) {
        size_t tab = line.find('\t', from);
        out.push_back(unescape(line.substr(from, tab == std::string::npos ? std::string::npos : tab - from)));
        if (tab == std::string::npos) break;
        from = tab + 1;
    }
    return out;
}

// The script's norm() gives empty text both for an empty cell and for an empty string, so the two
// read alike in a message.
std::string shown(const std::string& v) { return v.empty() ? "no result" : v; }

}  // namespace

// A linear search with exact, case-sensitive names. The pointer goes into formulas, so it holds
// only while this check lives and its list is not changed.
const StoredResult* StoredResultsCheck::find(const std::string& sheet, const std::string& cell) const {
    for (const StoredResult& r : formulas)
        if (r.sheet == sheet && r.cell == cell) return &r;
    return nullptr;
}

std::string StoredResultsCheck::report() const {
    std::string out;
    for (const std::string& p : problems) out += p + "\n";
    return out;
}

std::vector<std::string> workbooksWithResults(const std::vector<std::string>& scripts, const std::string& filter,
                                              const std::string& workDir, std::string* why) {
    std::vector<std::string> plain;
    std::string failures;
    // Counts across calls, so two calls with the same workDir in one process do not write to the
    // same file.
    static int counter = 0;
    for (const std::string& script : scripts) {
        plain.push_back((fs::path(workDir) / ("written-by-openpyxl-" + std::to_string(++counter) + ".xlsx")).string());
        ProgramResult r = runPython("import openpyxl\n" + script, {plain.back()});
        // A failed script keeps its place in plain, so the converted paths still line up with
        // scripts.
        if (r.status != 0) failures += "openpyxl failed: " + r.out + "\n";
    }
    ProgramResult run;
    // Recalculating on load is what puts results into the files: openpyxl writes formulas without
    // computing them.
    std::vector<std::string> out = libreOfficeConvert(plain, filter, workDir, true, &run);
    for (const std::string& p : out)
        if (p.empty()) failures += "LibreOffice did not convert a workbook: " + run.out + "\n";
    // Set on success too, when it becomes empty.
    if (why) *why = failures;
    return out;
}

// Must keep the same format as norm() in the script, since results are compared as text. Twelve
// significant digits hide binary rounding: 0.1 + 0.2 gives "n:0.3".
std::string numberResult(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "n:%.12g", v);
    return buf;
}

// The explicit vector picks the overload for many books; front() is valid because that one returns
// an entry for each book, even when skipped.
StoredResultsCheck checkStoredResults(const std::string& book, const std::string& workDir) {
    return checkStoredResults(std::vector<std::string>{book}, workDir).front();
}

std::vector<StoredResultsCheck> checkStoredResults(const std::vector<std::string>& books, const std::string& workDir) {
    std::vector<StoredResultsCheck> checks(books.size());
    std::string missing;
    if (!onPath("soffice")) missing = "LibreOffice (soffice) is not installed";
    else if (!havePythonModule("openpyxl") || !havePythonModule("xlrd")) missing = "python3-openpyxl and python3-xlrd are needed";
    // A skipped check has no problems either, so a caller has to look at skipped before taking an
    // empty list as a pass.
    if (!missing.empty()) {
        for (StoredResultsCheck& c : checks) c.skipped = missing;
        return checks;
    }
    auto isXls = [](const std::string& b) { return fs::path(b).extension() == ".xls"; };
    ProgramResult run;
    const std::vector<std::string> recalculated = libreOfficeConvert(books, "xlsx", workDir, true, &run);
    // Only .xlsx books are also opened as they are; this list is therefore shorter than books when
    // .xls files are among them.
    std::vector<std::string> xlsxBooks;
    for (const std::string& b : books)
        if (!isXls(b)) xlsxBooks.push_back(b);
    ProgramResult openRun;
    const std::vector<std::string> openedXlsx =
        xlsxBooks.empty() ? std::vector<std::string>{} : libreOfficeConvert(xlsxBooks, "xlsx", workDir, false, &openRun);
    // Walks openedXlsx separately from i. With a.xlsx, b.xls, c.xlsx, the third book (i = 2) takes
    // openedXlsx[1]. The step happens before any continue, so a failed book does not shift the
    // ones after it.
    size_t nextXlsx = 0;
    for (size_t i = 0; i < books.size(); ++i) {
        const std::string& book = books[i];
        StoredResultsCheck& check = checks[i];
        const bool xls = isXls(book);
        // "-" tells the script there is no such file, and being non-empty it also passes the test
        // for a failed conversion below.
        const std::string opened = xls ? std::string("-") : openedXlsx[nextXlsx++];
        if (recalculated[i].empty() || opened.empty()) {
            // Both outputs belong to the whole batch, so they can include messages about other
            // books.
            check.problems.push_back("LibreOffice did not convert " + book + ": " + run.out + openRun.out);
            continue;
        }
        // Error output is dropped here because warnings mixed into standard output would be read
        // as formula lines. Only after a failure does a second run merge it, to have the reason
        // for the message.
        ProgramResult listed = runPython(kScript, {book, recalculated[i], opened}, ErrorOutput::Discarded);
        if (listed.status != 0) {
            ProgramResult why = runPython(kScript, {book, recalculated[i], opened});
            check.problems.push_back("the stored results of " + book + " could not be read: " + why.out);
            continue;
        }
        std::istringstream in(listed.out);
        for (std::string line; std::getline(in, line);) {
            std::vector<std::string> f = fields(line);
            // The script prints eight fields per formula; the indexes below rely on that number.
            if (f.size() != 8) continue;
            StoredResult r{f[0], f[1], f[2], f[3] == "1", f[4], f[5], f[6]};
            const bool volatileResult = f[7] == "1";
            const std::string where = r.sheet + "!" + r.cell + " " + r.formula;
            // LibreOffice does not compute a deleted reference as #REF!, as the spreadsheet
            // program does: in an .xls formula (PtgRefErr) it reads the cell the unused
            // placeholder names (A1), and in .xlsx it cannot read one written with its sheet
            // ("Data!#REF!", #NAME?). Where the formula shows such a reference and LibreOffice
            // computes an error, a stored #REF! is taken as right.
            std::string upper = r.formula;
            // The cast is needed because toupper is undefined for negative values, which bytes of
            // non-ASCII text can be where char is signed.
            for (char& ch : upper) ch = char(std::toupper(static_cast<unsigned char>(ch)));
            // With a stored "e:#REF!", a computed "e:#NAME?" is accepted, but a computed "n:5" is
            // still reported.
            const bool deletedReference = r.value == "e:#REF!" && upper.find("#REF!") != std::string::npos &&
                                          r.recalculated.rfind("e:", 0) == 0;
            // A formula without a stored result is no problem here, as a reader can compute it.
            if (r.stored && r.value != r.recalculated && !deletedReference)
                check.problems.push_back(where + " stores " + r.value + " but computes " + shown(r.recalculated));
            // An .xls book has no opened value, so comparing it would report nearly every formula.
            // Volatile ones are left out because the two conversions run at different times and
            // may rightly differ.
            if (!xls && !volatileResult && r.opened != r.recalculated)
                check.problems.push_back(where + " shows " + shown(r.opened) + " when opened as it is but computes " +
                                         shown(r.recalculated));
            // Comes last, since the tests above still read r.
            check.formulas.push_back(std::move(r));
        }
    }
    return checks;
}

}  // namespace korvane::test_support
