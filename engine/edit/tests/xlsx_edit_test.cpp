// Structural edits on real workbooks, checked through the file: the copy or the cut
// workbook is saved, then read back by us, by python3-openpyxl and by LibreOffice.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <tuple>

#include "engine/edit/structure.h"
#include "engine/io/workbook_io.h"
#include "tests/support/oracle.h"

using namespace korvane::engine;
namespace fs = std::filesystem;

namespace {

// KORVANE_CORPUS_DIR in the environment takes precedence over the directory compiled in under the
// same name. A variable that is set but empty counts as unset, so it falls back to the compiled-in
// path instead of making an empty one.
fs::path corpus() {
    const char* env = std::getenv("KORVANE_CORPUS_DIR");
    return fs::path(env && *env ? env : KORVANE_CORPUS_DIR);
}

using Output = korvane::test_support::ProgramResult;

// The tests read two things from the result: status, the exit code, and out, the text the script
// printed. Several of them compare out byte for byte, so an added print in a script changes what
// they see.
Output capture(const std::string& cmd) { return korvane::test_support::runCommand(cmd); }

// Paths go into command lines that a shell splits, so each one passes through here to stay a
// single argument even with blanks or quotes in it.
std::string quoted(const fs::path& p) { return korvane::test_support::shellQuoted(p.string()); }

// A scratch directory that lives as long as the object. The tests keep their scripts, saved
// workbooks and LibreOffice's working files in it, and the destructor removes it with all its
// contents, also when an ASSERT or a skip leaves the test early.
class TempDir {
public:
    TempDir() {
        // The process id keeps test programs running side by side apart; the counter, raised with
        // each object, keeps the directories of one process apart.
        path_ = fs::temp_directory_path() / ("korvane-edit-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++));
        // Process ids are reused, so a directory of this name may be left from a run that was
        // killed before its destructor ran. Its files must not mix with the new ones.
        fs::remove_all(path_);
        fs::create_directories(path_);
    }
    ~TempDir() { fs::remove_all(path_); }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
    static inline int counter_ = 0;
};

bool have(const char* tool) { return korvane::test_support::onPath(tool); }

// Every sheet as LibreOffice shows it (CSV "as shown"), by sheet name.
std::map<std::string, std::string> libreOfficeTexts(const fs::path& book, const fs::path& work) {
    // The same path string is given to the conversion and to the lookup of its sheets, so the two
    // must stay spelled alike.
    return korvane::test_support::libreOfficeCsv(book.string(), work.string()).sheets(book.string());
}

// Style ids are indexes into the tables of their own workbook, so the same look may have different
// numbers in a and b. Each id is therefore resolved in its own workbook and the resulting font,
// fill, border, number format and alignment are compared by value.
void expectSameLook(const Workbook& a, const Cell& ca, const Workbook& b, const Cell& cb, const std::string& where) {
    const CellFormat& fa = a.styles.cellFormat(ca.style);
    const CellFormat& fb = b.styles.cellFormat(cb.style);
    EXPECT_EQ(a.styles.font(fa.fontId), b.styles.font(fb.fontId)) << where;
    // An id past the end of the table stands for a default Fill, so a cell with such an id equals
    // one that points at a plain default entry. The border lookup below follows the same rule.
    auto fill = [](const Workbook& w, uint32_t id) { return id < w.styles.fills.size() ? w.styles.fills[id] : Fill{}; };
    auto border = [](const Workbook& w, uint32_t id) { return id < w.styles.borders.size() ? w.styles.borders[id] : Border{}; };
    EXPECT_EQ(fill(a, fa.fillId), fill(b, fb.fillId)) << where;
    EXPECT_EQ(border(a, fa.borderId), border(b, fb.borderId)) << where;
    // Number formats are compared by their code text, because a custom format may get another id
    // in the other workbook.
    EXPECT_EQ(a.styles.numberFormatCode(ca.style), b.styles.numberFormatCode(cb.style)) << where;
    EXPECT_EQ(fa.alignment, fb.alignment) << where;
}

}  // namespace

// Copies each worksheet into a new workbook, saves it, and compares three ways: cell by cell
// through our own reader, by whether openpyxl can load the file, and by the texts LibreOffice
// shows for source and copy. The later two depend on installed programs; the first runs whenever
// the corpus file is there.
TEST(XlsxEdits, CrossWorkbookSheetCopyLooksTheSame) {
    fs::path src = corpus() / "PHPOffice-PhpSpreadsheet/samples/templates/32readwriteComboChart1.xlsx";
    if (!fs::exists(src)) GTEST_SKIP() << "corpus not found: " << src;
    TempDir tmp;
    auto source = openWorkbook(src.string());
    auto target = Workbook::createDefault();
    // The default sheet's name could be the same as one in the source, and the copy would then be
    // unable to keep its name, which the loop below expects.
    target->sheet(0).setName("placeholder");
    std::vector<std::string> copied;
    for (size_t i = 0; i < source->sheetCount(); ++i) {
        Sheet& s = source->sheet(i);
        // Sheets without a cell grid, such as chart sheets, are left out; the comparison below
        // works on rows and cells.
        if (!s.isWorksheet()) continue;
        // sheetCount() is asked anew for each copy, so every sheet is appended and the copies
        // stand in the source's order behind the placeholder. The name is taken from the returned
        // sheet, as that is what the file will contain.
        copied.push_back(edit::copySheet(s, *target, target->sheetCount()).name());
        EXPECT_EQ(copied.back(), s.name());
    }
    // The copies were appended, so the placeholder is still at index 0. It goes after the copying
    // because a workbook needs at least one sheet.
    edit::deleteSheet(*target, 0);
    fs::path out = tmp.path() / "copy.xlsx";
    saveWorkbook(*target, out.string(), FileFormat::Xlsx);

    // Read back: every cell keeps its value, formula and resolved format.
    auto back = openWorkbook(out.string());
    for (const std::string& name : copied) {
        Sheet* a = source->findSheet(name);
        Sheet* b = back->findSheet(name);
        // Both pointers are used without further checks below, so a sheet that did not survive the
        // save ends the test here.
        ASSERT_TRUE(a && b) << name;
        // The loop below walks the rows of the source, so it is this count that notices a row
        // found in the copy alone.
        ASSERT_EQ(a->rows().size(), b->rows().size()) << name;
        for (const Row& r : a->rows())
            for (const Cell& c : r.cells) {
                std::string where = name + "!" + cellRef(r.index, c.col);
                const Cell* d = b->findCell(r.index, c.col);
                ASSERT_TRUE(d) << where;
                EXPECT_EQ(a->value(r.index, c.col), b->value(r.index, c.col)) << where;
                // Just the presence of a formula is compared here, not its text. What the formulas
                // give is covered by the values above and by the LibreOffice comparison at the
                // end.
                EXPECT_EQ(a->formula(r.index, c.col).has_value(), b->formula(r.index, c.col).has_value()) << where;
                // The source cell is resolved in the source's styles and the cell read back in
                // those of the saved file, which has a style table of its own.
                expectSameLook(*source, c, *back, *d, where);
            }
        EXPECT_EQ(a->merges(), b->merges()) << name;
    }

    // Without Python this step is passed over silently and the test goes on. Loading is the whole
    // check: openpyxl raises an exception, and so exits with a nonzero status, on a part it cannot
    // parse.
    if (have("/usr/bin/python3")) {
        Output o = capture("/usr/bin/python3 -c 'import sys, openpyxl; openpyxl.load_workbook(sys.argv[1])' " + quoted(out));
        EXPECT_EQ(o.status, 0) << o.out;
    }
    // The skip comes after the comparisons above, whose failures are already recorded and still
    // make the test fail.
    if (!have("soffice")) GTEST_SKIP() << "LibreOffice not installed: texts not compared";
    // LibreOffice shows the cached results of a file Excel wrote but recalculates ours;
    // without its application record the source is recalculated too, so both show what
    // their formulas give.
    fs::path recalc = tmp.path() / "source.xlsx";
    // Writes the package again entry by entry and leaves out docProps/app.xml, so sheets, styles
    // and formulas keep their exact bytes. The script uses double quotes throughout because the
    // shell command wraps it in single quotes.
    Output strip = capture("/usr/bin/python3 -c 'import sys, zipfile\n"
                           "a = zipfile.ZipFile(sys.argv[1]); b = zipfile.ZipFile(sys.argv[2], \"w\", zipfile.ZIP_DEFLATED)\n"
                           "[b.writestr(i, a.read(i.filename)) for i in a.infolist() if i.filename != \"docProps/app.xml\"]\n"
                           "b.close()' " + quoted(src) + " " + quoted(recalc));
    ASSERT_EQ(strip.status, 0) << strip.out;
    auto before = libreOfficeTexts(recalc, tmp.path());
    auto after = libreOfficeTexts(out, tmp.path());
    for (const std::string& name : copied) {
        // Checked before the maps are indexed: operator[] would add an empty text for an unknown
        // name, and a sheet missing on both sides would then compare as equal.
        ASSERT_TRUE(before.count(name)) << name;
        ASSERT_TRUE(after.count(name)) << name;
        EXPECT_EQ(before[name], after[name]) << name;
    }
}

// The expected ranges are worked out by the script from the source file, independently of our row
// deletion, and compared with what openpyxl finds in the file we saved.
TEST(XlsxEdits, RowDeletionMovesValidationsAndConditionalFormats) {
    fs::path src = corpus() / "apache-poi/test-data/spreadsheet/dataValidationTableRange.xlsx";
    if (!fs::exists(src)) GTEST_SKIP() << "corpus not found: " << src;
    if (capture("/usr/bin/python3 -c 'import openpyxl'").status != 0) GTEST_SKIP() << "python3-openpyxl not installed";
    TempDir tmp;
    // openpyxl lists the ranges of validations and conditional formats; the script gives
    // them for the source with rows 3-4 of the first sheet taken out by hand, and for ours.
    fs::path script = tmp.path() / "ranges.py";
    // cut() lists the rows of a range that survive and moves those below the cut up. With rows 3
    // to 4 cut, A2:A10 keeps 2 and 5 to 10 and becomes A2:A8; A4:A5 keeps row 5 alone and becomes
    // the single cell A3; A3:B4 keeps nothing and is dropped. Both lists are sorted before
    // comparing, so the order of the rules in the file does not matter, but a duplicated range
    // does. The stream is a temporary, closed at the end of the statement, so the script is
    // complete on disk before Python opens it.
    std::ofstream(script) << R"(import sys, openpyxl
from openpyxl.utils.cell import range_boundaries, get_column_letter
def ranges(path):
    ws = openpyxl.load_workbook(path).worksheets[0]
    out = []
    for dv in ws.data_validations.dataValidation:
        out += ['dv ' + str(r) for r in dv.sqref.ranges]
    for cf in ws.conditional_formatting:
        out += ['cf ' + str(r) for r in cf.sqref.ranges]
    return out
def cut(ref, a, b):
    c1, r1, c2, r2 = range_boundaries(ref)
    n = b - a + 1
    keep = [r for r in range(r1, r2 + 1) if r < a or r > b]
    if not keep:
        return None
    m = lambda r: r - n if r > b else r
    s = get_column_letter(c1) + str(m(keep[0]))
    e = get_column_letter(c2) + str(m(keep[-1]))
    return s if s == e else s + ':' + e
expected = []
for item in ranges(sys.argv[1]):
    kind, ref = item.split(' ')
    moved = cut(ref, 3, 4)
    if moved:
        expected.append(kind + ' ' + moved)
got = ranges(sys.argv[2])
print(sorted(expected) == sorted(got))
print(sorted(expected))
print(sorted(got))
)";
    auto book = openWorkbook(src.string());
    // Rows count from 1 and both ends are included, so two rows go. The script's cut(ref, 3, 4)
    // has to name the same rows.
    edit::deleteRows(book->sheet(0), 3, 4);
    fs::path out = tmp.path() / "cut.xlsx";
    saveWorkbook(*book, out.string(), FileFormat::Xlsx);
    Output o = capture("/usr/bin/python3 " + quoted(script) + " " + quoted(src) + " " + quoted(out));
    ASSERT_EQ(o.status, 0) << o.out;
    // The verdict is the first line of the output. The expected and found lists after it serve the
    // failure message.
    EXPECT_EQ(o.out.substr(0, 5), "True\n") << o.out;
}

// A cell comment is stored twice in an .xlsx: its text in a comments part and its box in a VML
// drawing. The test checks that the texts moved with their rows and that the boxes still name the
// same cells.
TEST(XlsxEdits, RowDeletionMovesCommentsAndTheirNotes) {
    fs::path src = corpus() / "apache-poi/test-data/integration/stress002.xlsx";
    if (!fs::exists(src)) GTEST_SKIP() << "corpus not found: " << src;
    if (capture("/usr/bin/python3 -c 'import openpyxl'").status != 0) GTEST_SKIP() << "python3-openpyxl not installed";
    TempDir tmp;
    // openpyxl reads the comments; the note shapes of the sheet's VML part must sit on
    // the same cells (their rows and columns count from 0).
    fs::path script = tmp.path() / "notes.py";
    // notes() follows the package from the sheet's name to its r:id, its part, that part's
    // relationships and the .vml they name. Two patterns look for the relationship since Id and
    // Target may come in either order. Expected comments lose rows 3 and 4, and later ones move up
    // by two, so row 5 becomes 3. This shift keeps the sorted order, so the lists are compared
    // without sorting again. The raw string needs its PY delimiter because the patterns contain a
    // parenthesis followed by a quote, which would end a plain one.
    std::ofstream(script) << R"PY(import sys, re, zipfile, posixpath, openpyxl
SHEET = 'CS Worksheet'
def comments(path):
    ws = openpyxl.load_workbook(path)[SHEET]
    return sorted((c.row, c.column, c.comment.text) for row in ws.iter_rows() for c in row if c.comment)
def notes(path):
    z = zipfile.ZipFile(path)
    wb = z.read('xl/workbook.xml').decode()
    rid = re.search(r'<sheet [^>]*name="' + SHEET + r'"[^>]*r:id="([^"]+)"', wb).group(1)
    rels = z.read('xl/_rels/workbook.xml.rels').decode()
    target = re.search(r'<Relationship [^>]*Id="' + rid + r'"[^>]*Target="([^"]+)"', rels) or \
             re.search(r'<Relationship [^>]*Target="([^"]+)"[^>]*Id="' + rid + '"', rels)
    part = posixpath.normpath(posixpath.join('xl', target.group(1)))
    srels = z.read(posixpath.join(posixpath.dirname(part), '_rels', posixpath.basename(part) + '.rels')).decode()
    vml = [t for t in re.findall(r'Target="([^"]+\.vml)"', srels)][0]
    text = z.read(posixpath.normpath(posixpath.join(posixpath.dirname(part), vml))).decode('utf-8', 'replace')
    shapes = re.findall(r'<x:Row>(\d+)</x:Row>\s*<x:Column>(\d+)</x:Column>', text)
    return sorted((int(r) + 1, int(c) + 1) for r, c in shapes)
a, b = 3, 4
expected = [(r - (b - a + 1) if r > b else r, c, t) for r, c, t in comments(sys.argv[1]) if r < a or r > b]
got = comments(sys.argv[2])
print(expected == got, [(r, c) for r, c, t in got] == notes(sys.argv[2]))
print(expected[:4], got[:4], notes(sys.argv[2])[:4])
)PY";
    auto book = openWorkbook(src.string());
    Sheet* sheet = book->findSheet("CS Worksheet");
    // The sheet is looked up by name and dereferenced next, so a null result has to stop the test
    // here.
    ASSERT_TRUE(sheet);
    edit::deleteRows(*sheet, 3, 4);
    fs::path out = tmp.path() / "cut.xlsx";
    saveWorkbook(*book, out.string(), FileFormat::Xlsx);
    Output o = capture("/usr/bin/python3 " + quoted(script) + " " + quoted(src) + " " + quoted(out));
    ASSERT_EQ(o.status, 0) << o.out;
    // The first True says the comments are the expected ones, the second that the note shapes sit
    // on the cells of those comments. The second line of output holds samples for the failure
    // message.
    EXPECT_EQ(o.out.substr(0, 10), "True True\n") << o.out;
}

// Every relationship of the package leads to a part that is there, every part has a
// content type, every r:id a sheet uses is in its relationships: what Excel checks
// before it offers to repair a file. Prints the problems, then the pictures per sheet.
constexpr const char* kPackageCheck = R"PY(import sys, re, zipfile, posixpath
z = zipfile.ZipFile(sys.argv[1])
names = set(z.namelist())
ct = z.read('[Content_Types].xml').decode()
defaults = {m.lower() for m in re.findall(r'<Default [^>]*Extension="([^"]+)"', ct)}
overrides = set(re.findall(r'<Override [^>]*PartName="/([^"]+)"', ct))
problems = []
for n in names:
    if n.endswith('/') or n == '[Content_Types].xml':
        continue
    if n not in overrides and n.rsplit('.', 1)[-1].lower() not in defaults:
        problems.append('no content type: ' + n)
for o in overrides:
    if o not in names:
        problems.append('type for missing part: ' + o)
for n in names:
    if not n.endswith('.rels'):
        continue
    src = posixpath.join(posixpath.dirname(posixpath.dirname(n)), posixpath.basename(n)[:-5])
    rels = z.read(n).decode()
    ids = set()
    for rel in re.findall(r'<Relationship [^>]*>', rels):
        rid = re.search(r'Id="([^"]+)"', rel).group(1)
        ids.add(rid)
        if 'TargetMode="External"' in rel:
            continue
        t = re.search(r'Target="([^"]+)"', rel).group(1)
        part = t[1:] if t.startswith('/') else posixpath.normpath(posixpath.join(posixpath.dirname(src), t))
        if part not in names:
            problems.append('missing target %s of %s' % (part, n))
    if src in names and src.startswith('xl/worksheets/'):
        used = set(re.findall(r'r:id="([^"]+)"', z.read(src).decode('utf-8', 'replace')))
        for u in used - ids:
            problems.append('dangling r:id %s in %s' % (u, src))
for p in problems:
    print(p)
# What each sheet shows beside its cells: pictures, charts, notes, tables.
wb = z.read('xl/workbook.xml').decode()
wbrels = z.read('xl/_rels/workbook.xml.rels').decode()
def target(rels, rid):
    for rel in re.findall(r'<Relationship [^>]*>', rels):
        if re.search(r'Id="' + rid + '"', rel):
            return re.search(r'Target="([^"]+)"', rel).group(1)
def resolve(base, t):
    return t[1:] if t.startswith('/') else posixpath.normpath(posixpath.join(posixpath.dirname(base), t))
def related(part):
    relsname = posixpath.join(posixpath.dirname(part), '_rels', posixpath.basename(part) + '.rels')
    if relsname not in names:
        return []
    rels = z.read(relsname).decode()
    return [(re.search(r'Type="[^"]*/([^"/]+)"', r).group(1), resolve(part, re.search(r'Target="([^"]+)"', r).group(1)))
            for r in re.findall(r'<Relationship [^>]*>', rels) if 'TargetMode="External"' not in r]
for name, rid in re.findall(r'<sheet [^>]*name="([^"]+)"[^>]*r:id="([^"]+)"', wb):
    part = resolve('xl/workbook.xml', target(wbrels, rid))
    counts = {'pictures': 0, 'charts': 0, 'notes': 0, 'tables': 0}
    for kind, p in related(part):
        if kind == 'drawing':
            d = z.read(p).decode('utf-8', 'replace')
            counts['pictures'] += len(re.findall(r'<a:blip ', d))
            counts['charts'] += len(re.findall(r'<c:chart ', d))
        elif kind == 'comments':
            counts['notes'] += len(re.findall(r'<comment ', z.read(p).decode('utf-8', 'replace')))
        elif kind == 'table':
            counts['tables'] += 1
    print('sheet', name, '|', ' '.join('%s=%d' % kv for kv in sorted(counts.items())))
)PY";

// "sheet NAME | counts" lines of the package check, by sheet name.
std::map<std::string, std::string> sheetCounts(const std::string& text) {
    std::map<std::string, std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        // The check prints its problems first, and none of its problem messages begins with this
        // word, so they are passed over and the counts can be read even from a file that has
        // problems.
        if (line.rfind("sheet ", 0) != 0) continue;
        // For "sheet Data | charts=1" the bar is found at 10: the name is the 4 characters from 6,
        // "Data", and the counts start at 13, after the three characters of the separator.
        size_t bar = line.find(" | ");
        out[line.substr(6, bar - 6)] = line.substr(bar + 3);
    }
    return out;
}

// Takes sheets with charts, pictures, notes or tables into three kinds of target package. For each
// saved file it asks that the package is consistent, that each copy has the same counts as its
// source sheet, and that openpyxl can load it.
TEST(XlsxEdits, CopiedSheetsBringTheirPartsAlong) {
    if (!have("/usr/bin/python3")) GTEST_SKIP() << "python3 not installed";
    TempDir tmp;
    fs::path check = tmp.path() / "check.py";
    std::ofstream(check) << kPackageCheck;
    // Corpus files that are absent are passed over one by one; the test is skipped at the end if
    // not a single one was found.
    int tried = 0;
    for (const char* name : {"PHPOffice-PhpSpreadsheet/samples/templates/32readwriteStockChart3.xlsx",
                             "apache-poi/test-data/spreadsheet/simple-monthly-budget.xlsx",
                             "apache-poi/test-data/integration/stress002.xlsx",
                             "apache-poi/test-data/spreadsheet/56557.xlsx"}) {
        fs::path src = corpus() / name;
        if (!fs::exists(src)) continue;
        ++tried;
        auto source = openWorkbook(src.string());
        // Gives the counts the copies have to match. Problems in the source file itself are not
        // held against it: sheetCounts ignores those lines.
        Output before = capture("/usr/bin/python3 " + quoted(check) + " " + quoted(src));
        // Into a fresh workbook, into a copy of the source itself, and into a package
        // whose content types name every relationship part instead of giving ".rels" a default.
        auto fresh = Workbook::createDefault();
        auto again = openWorkbook(src.string());
        const fs::path overridesOnly = corpus() / "apache-poi/test-data/openxml4j/51444.xlsx";
        // If the special package is not in the corpus, a default workbook takes its place, so the
        // third target exists in any case and the code below needs no null check.
        auto listed = fs::exists(overridesOnly) ? openWorkbook(overridesOnly.string()) : Workbook::createDefault();
        // Each list is filled in the order of the source's sheets, so entry i is the copy of
        // source sheet i. The comparison below relies on that.
        std::map<Workbook*, std::vector<std::string>> copyNames;
        // The bound comes from source, which does not change. The sheet count of again grows with
        // every copy, and as the copies are appended, index i there still means the sheet that was
        // read from the file.
        for (size_t i = 0; i < source->sheetCount(); ++i) {
            copyNames[fresh.get()].push_back(edit::copySheet(source->sheet(i), *fresh, fresh->sheetCount()).name());
            // Here the names are already taken by the sheets being copied, so the name the copy
            // really got has to be asked from copySheet and cannot be assumed.
            copyNames[again.get()].push_back(edit::copySheet(again->sheet(i), *again, again->sheetCount()).name());
            copyNames[listed.get()].push_back(edit::copySheet(source->sheet(i), *listed, listed->sheetCount()).name());
        }
        std::pair<Workbook*, std::string> outputs[] = {
            {fresh.get(), "fresh.xlsx"}, {again.get(), "again.xlsx"}, {listed.get(), "listed.xlsx"}};
        for (auto& [book, file] : outputs) {
            fs::path out = tmp.path() / file;
            saveWorkbook(*book, out.string(), FileFormat::Xlsx);
            Output o = capture("/usr/bin/python3 " + quoted(check) + " " + quoted(out));
            ASSERT_EQ(o.status, 0) << o.out;
            // The script prints problems ahead of the sheet lines, so output that begins with a
            // sheet line means that no problem was reported.
            EXPECT_EQ(o.out.rfind("sheet ", 0), 0u) << name << " " << file << ":\n" << o.out;
            // Each copy shows what its source sheet shows.
            auto was = sheetCounts(before.out), is = sheetCounts(o.out);
            for (size_t i = 0; i < source->sheetCount(); ++i) {
                const std::string& copyName = copyNames[book][i];
                // Compares the whole text of counts, whose keys the script sorts, so pictures,
                // charts, notes and tables have to agree all at once.
                EXPECT_EQ(is[copyName], was[source->sheet(i).name()]) << name << " " << file << " " << copyName;
            }
            Output py = capture("/usr/bin/python3 -c 'import sys, openpyxl; openpyxl.load_workbook(sys.argv[1])' " + quoted(out));
            EXPECT_EQ(py.status, 0) << name << " " << file << ": " << py.out;
        }
    }
    if (!tried) GTEST_SKIP() << "corpus not found: " << corpus();
}

// The rows are cut on Data, while the validation, the conditional format and the link that refer
// to them are on Form. The references must move; the cells of Form that carry them must not.
TEST(XlsxEdits, ValidationsAndFormatsOnOtherSheetsFollowTheRows) {
    if (capture("/usr/bin/python3 -c 'import openpyxl'").status != 0) GTEST_SKIP() << "python3-openpyxl not installed";
    TempDir tmp;
    fs::path made = tmp.path() / "made.xlsx", out = tmp.path() / "cut.xlsx";
    fs::path script = tmp.path() / "make.py";
    // One script with two modes: "make" writes the workbook, and the other branch prints the
    // validation source, the rule formulas and the link target of Form as a single line.
    std::ofstream(script) << R"PY(import sys, openpyxl
from openpyxl.worksheet.datavalidation import DataValidation
from openpyxl.formatting.rule import FormulaRule
from openpyxl.styles import PatternFill
from openpyxl.worksheet.hyperlink import Hyperlink
if sys.argv[1] == 'make':
    wb = openpyxl.Workbook()
    data = wb.active
    data.title = 'Data'
    for r in range(1, 11):
        data.cell(r, 1, 'item %d' % r)
    form = wb.create_sheet('Form')
    dv = DataValidation(type='list', formula1='Data!$A$2:$A$9')
    dv.add('B2:B5')
    form.add_data_validation(dv)
    form.conditional_formatting.add('C1:C4', FormulaRule(formula=['Data!$A$6="x"'], fill=PatternFill('solid', fgColor='FFFF00')))
    form['D1'].hyperlink = Hyperlink(ref='D1', location='Data!A8')
    form['D1'] = 'go'
    wb.save(sys.argv[2])
else:
    form = openpyxl.load_workbook(sys.argv[2])['Form']
    print([d.formula1 for d in form.data_validations.dataValidation],
          [r.formula for cf in form.conditional_formatting for r in cf.rules],
          form['D1'].hyperlink.location)
)PY";
    Output m = capture("/usr/bin/python3 " + quoted(script) + " make " + quoted(made));
    ASSERT_EQ(m.status, 0) << m.out;
    auto book = openWorkbook(made.string());
    edit::deleteRows(*book->findSheet("Data"), 3, 4);
    saveWorkbook(*book, out.string(), FileFormat::Xlsx);
    Output o = capture("/usr/bin/python3 " + quoted(script) + " read " + quoted(out));
    ASSERT_EQ(o.status, 0) << o.out;
    // Rows 3 and 4 are gone, so whatever pointed below them is two rows higher: A2:A9 becomes
    // A2:A7, since row 2 lies above the cut, A6 becomes A4 and A8 becomes A6. The absolute signs
    // make no difference to this.
    EXPECT_EQ(o.out, "['Data!$A$2:$A$7'] [['Data!$A$4=\"x\"']] Data!A6\n");
}

// After a cut on one sheet, a sheet whose formulas name it must be updated, while one that does
// not mention it must not even be loaded for the purpose.
TEST(XlsxEdits, SheetsThatNeverNameTheEditedSheetStayUnread) {
    TempDir tmp;
    fs::path file = tmp.path() / "three.xlsx";
    {
        auto wb = Workbook::createDefault();
        // A name with blanks needs quotes in a formula, and the ampersand is escaped in XML, so a
        // reference to this sheet is spelled differently in the file than the name is in memory.
        wb->sheet(0).setName("Data & more");
        for (int32_t r = 1; r <= 10; ++r) wb->sheet(0).setValue(r, 1, Value::fromNumber(r));
        wb->insertSheet(1, "Uses");
        // Row r holds the number r, so rows 5 to 10 add up to 45, the result stored with the
        // formula.
        wb->sheet(1).setFormula(1, 1, "SUM('Data & more'!A5:A10)", Value::fromNumber(45));
        wb->insertSheet(2, "Alone");
        wb->sheet(2).setFormula(1, 1, "A2*2", Value::fromNumber(0));
        saveWorkbook(*wb, file.string(), FileFormat::Xlsx);
    }
    // The workbook has to be opened from the file: the sheets made above were built in memory, and
    // the point is which ones get read.
    auto book = openWorkbook(file.string());
    edit::deleteRows(book->sheet(0), 2, 3);
    // Comes before the checks, so that Alone has to stay unloaded even once the edits still
    // pending for other sheets have been carried out.
    book->applyDeferredEdits();
    // Cutting rows 2 and 3 moves A5 to A3 and A10 to A8; the quoted sheet name has to come through
    // unchanged.
    EXPECT_EQ(book->sheet(1).formula(1, 1), "SUM('Data & more'!A3:A8)");
    // Nothing above touches the cells of this sheet, and that must stay so: asking it for a value
    // or formula could load it and spoil the check.
    EXPECT_FALSE(book->sheet(2).isLoaded());
}

namespace {

// Workbooks written by openpyxl: a source whose data rows carry drop-down lists,
// a relative rule, a rule naming another sheet and links, and a target with a rule
// and links of its own.
constexpr const char* kPasteFixtures = R"PY(import sys, openpyxl
from openpyxl.worksheet.datavalidation import DataValidation
from openpyxl.worksheet.hyperlink import Hyperlink
src = openpyxl.Workbook(); ws = src.active; ws.title = 'Data'
lists = src.create_sheet('Lists')
for r in range(1, 101):
    ws.cell(r, 1, 'a'); ws.cell(r, 2, r); ws.cell(r, 3, r); ws.cell(r, 4, 'x')
for r in range(1, 4):
    lists.cell(r, 1, 'opt%d' % r)
for kind, f, where in (('list', '"a,b,c"', 'A1:A100'), ('custom', 'B1>0', 'C1:C100'), ('list', 'Lists!$A$1:$A$3', 'D1:D100')):
    dv = DataValidation(type=kind, formula1=f); dv.add(where); ws.add_data_validation(dv)
from openpyxl.formatting.rule import CellIsRule, FormulaRule, ColorScaleRule
from openpyxl.styles import PatternFill, Font
red = PatternFill(start_color='FFFF0000', end_color='FFFF0000', fill_type='solid')
ws.conditional_formatting.add('B1:B100', CellIsRule(operator='greaterThan', formula=['50'], fill=red))
ws.conditional_formatting.add('C1:C100', FormulaRule(formula=['C1>B1'], font=Font(bold=True)))
ws.conditional_formatting.add('B1:B100', ColorScaleRule(start_type='min', start_color='FF00FF00', end_type='max', end_color='FF0000FF'))
ws['A5'].hyperlink = Hyperlink(ref='A5', location="'Lists'!A1", display='go')
ws['B6'].hyperlink = 'https://example.com/source'
src.save(sys.argv[1])
dst = openpyxl.Workbook(); wt = dst.active; wt.title = 'Data'
for r in range(1, 41):
    wt.cell(r, 1, r); wt.cell(r, 2, 'own')
dv = DataValidation(type='whole', operator='greaterThan', formula1='0'); dv.add('A1:A1000'); wt.add_data_validation(dv)
blue = PatternFill(start_color='FF0000FF', end_color='FF0000FF', fill_type='solid')
wt.conditional_formatting.add('A1:A1000', CellIsRule(operator='lessThan', formula=['5'], fill=blue))
wt['A22'].hyperlink = Hyperlink(ref='A22', location='Data!A1', display='own')
wt['B40'].hyperlink = 'https://example.com/target'
dst.save(sys.argv[2])
)PY";

// The rules and links of the first sheet, one sorted line each.
constexpr const char* kPasteReport = R"PY(import sys, openpyxl
ws = openpyxl.load_workbook(sys.argv[1]).worksheets[0]
lines = []
for dv in ws.data_validations.dataValidation:
    lines.append('dv %s %s %s' % (dv.type, dv.formula1, ' '.join(sorted(str(r) for r in dv.sqref.ranges))))
priorities = []
for cf in ws.conditional_formatting:
    for r in cf.rules:
        priorities.append(r.priority)
        look = ''
        if r.dxf is not None:
            if r.dxf.fill is not None: look += 'fill=' + str(r.dxf.fill.fgColor.rgb)
            if r.dxf.font is not None: look += 'bold=' + str(r.dxf.font.b)
        lines.append('cf %s %s %s %s %s' % (' '.join(sorted(str(x) for x in cf.sqref.ranges)), r.type, r.operator, r.formula, look))
lines.append('priorities unique %s' % (len(priorities) == len(set(priorities))))
for h in ws._hyperlinks:
    lines.append('link %s %s %s' % (h.ref, h.location, h.target))
for row in ws.iter_rows():
    for c in row:
        if c.hyperlink is not None:
            lines.append('link %s %s %s' % (c.coordinate, c.hyperlink.location, c.hyperlink.target))
print('\n'.join(sorted(set(lines))))
)PY";

}  // namespace

// A pasted block brings the validations, conditional formats (with their looks) and
// links of its cells; the destination's own leave the block; a rule naming a sheet of
// the other workbook stays behind, and the save says so.
TEST(XlsxEdits, PastedCellsBringTheirValidationsFormatsAndLinks) {
    if (capture("/usr/bin/python3 -c 'import openpyxl'").status != 0) GTEST_SKIP() << "python3-openpyxl not installed";
    TempDir tmp;
    const fs::path make = tmp.path() / "make.py", report = tmp.path() / "report.py";
    std::ofstream(make) << kPasteFixtures;
    std::ofstream(report) << kPasteReport;
    const fs::path src = tmp.path() / "src.xlsx", dst = tmp.path() / "dst.xlsx", out = tmp.path() / "out.xlsx";
    Output made = capture("/usr/bin/python3 " + quoted(make) + " " + quoted(src) + " " + quoted(dst));
    ASSERT_EQ(made.status, 0) << made.out;

    auto source = openWorkbook(src.string());
    auto target = openWorkbook(dst.string());
    // An Area is first row, first column, last row, last column, so this is A2:D10. Pasted at A21
    // it fills A21:D29, 19 rows further down.
    edit::copyRange(source->sheet(0), Area{2, 1, 10, 4}, target->sheet(0), CellAddress{21, 1});
    // A2:D12 is pasted in two pieces. A11:D12 goes to A30:D31, again 19 rows down and directly
    // below the first paste, so rows 21 to 31 are replaced as a whole and rules brought by two
    // pastes meet on one sheet.
    edit::copyRange(source->sheet(0), Area{11, 1, 12, 4}, target->sheet(0), CellAddress{30, 1});
    saveWorkbook(*target, out.string(), FileFormat::Xlsx);

    Output got = capture("/usr/bin/python3 " + quoted(report) + " " + quoted(out));
    ASSERT_EQ(got.status, 0) << got.out;
    // The target's rules on A1:A1000 lose rows 21 to 31 and split into A1:A20 and A32:A1000.
    // Relative formulas follow their first pasted cell: C1>B1 reads C21>B21 in the first block and
    // C30>B30 in the second. Links move by 19 rows, A5 to A24 and B6 to B25; the target's link at
    // A22 lay under the paste and is gone, the one at B40 stays. The colour scales have no look to
    // print, hence the blank at the end of their lines. Priorities have to be unique across old
    // and pasted rules.
    EXPECT_EQ(got.out,
              "cf A1:A20 A32:A1000 cellIs lessThan ['5'] fill=FF0000FF\n"
              "cf B21:B29 cellIs greaterThan ['50'] fill=FFFF0000\n"
              "cf B21:B29 colorScale None [] \n"
              "cf B30:B31 cellIs greaterThan ['50'] fill=FFFF0000\n"
              "cf B30:B31 colorScale None [] \n"
              "cf C21:C29 expression None ['C21>B21'] bold=True\n"
              "cf C30:C31 expression None ['C30>B30'] bold=True\n"
              "dv custom B21>0 C21:C29\n"
              "dv custom B30>0 C30:C31\n"
              "dv list \"a,b,c\" A21:A29 A30:A31\n"
              "dv whole 0 A1:A20 A32:A1000\n"
              // The source's sheet Lists did not come along: the link opens it in the source file.
              "link A24 Lists!A1 src.xlsx\n"
              "link B25 None https://example.com/source\n"
              "link B40 None https://example.com/target\n"
              "priorities unique True\n");
    // The drop-down on column D takes its choices from the source's sheet Lists and so cannot come
    // along. Both pastes leave it behind, yet the sheet is named in a single note.
    EXPECT_EQ(target->saveNotes, std::vector<std::string>{"工作表“Data”中粘贴来的单元格的数据有效性未能随之复制"});
    // Read back by us, the cells are where the paste put them.
    auto back = openWorkbook(out.string());
    // Row 25 holds source row 6, so column A reads "a" where the target had the number 25. Row 31
    // holds source row 12, whose column C is 12.
    EXPECT_EQ(back->sheet(0).value(25, 1).text, "a");
    EXPECT_EQ(back->sheet(0).value(31, 3).number, 12);
}

namespace {

// Each sheet's conditional formats with the looks they show, one sorted line per rule.
constexpr const char* kConditionalReport = R"PY(import sys, openpyxl, warnings
warnings.simplefilter('ignore')
wb = openpyxl.load_workbook(sys.argv[1])
names = sys.argv[2:] or wb.sheetnames
for name in names:
    ws = wb[name]
    lines = []
    for cf in ws.conditional_formatting:
        for r in cf.rules:
            d = r.dxf
            look = None
            if d is not None:
                look = (repr(d.font.color) if d.font else None, repr(d.fill) if d.fill else None,
                        d.numFmt.formatCode if d.numFmt else None, repr(d.border) if d.border else None)
            lines.append('%s %s %s %s %s' % (cf.sqref, r.type, r.operator, r.formula, look))
    print('sheet', len(lines), '|', ' ; '.join(sorted(lines)))
)PY";

}  // namespace

// Sheets copied into another workbook keep their conditional formats: each rule's
// look comes along into the target's style sheet, also when the target has looks of
// its own or is a new workbook.
TEST(XlsxEdits, ConditionalFormatsTravelWithSheetsToOtherWorkbooks) {
    if (capture("/usr/bin/python3 -c 'import openpyxl'").status != 0) GTEST_SKIP() << "python3-openpyxl not installed";
    TempDir tmp;
    const fs::path report = tmp.path() / "report.py";
    std::ofstream(report) << kConditionalReport;
    int tried = 0;
    for (const char* name : {"PHPOffice-PhpSpreadsheet/samples/templates/ConditionalFormattingConditions.xlsx",
                             "PHPOffice-PhpSpreadsheet/samples/templates/BasicConditionalFormatting.xlsx",
                             "PHPOffice-PhpSpreadsheet/tests/data/Style/ConditionalFormatting/CellMatcher.xlsx"}) {
        const fs::path src = corpus() / name;
        if (!fs::exists(src)) continue;
        ++tried;
        auto source = openWorkbook(src.string());
        // Targets: a new workbook, a workbook that has conditional formats of its own
        // (a copy of the source itself, opened again: it is another workbook), and one
        // whose parts write the main namespace with a prefix ("x:").
        auto fresh = Workbook::createDefault();
        auto other = openWorkbook(src.string());
        const fs::path prefixed = corpus() / "PHPOffice-PhpSpreadsheet/tests/data/Reader/XLSX/issue.2362.xlsx";
        auto withPrefix = fs::exists(prefixed) ? openWorkbook(prefixed.string()) : Workbook::createDefault();
        // The four lists are filled together, so the same position in each means the same source
        // sheet. The reports are printed in that order and can be compared as whole texts.
        std::vector<std::string> freshNames, otherNames, prefixNames, sourceNames;
        for (size_t i = 0; i < source->sheetCount(); ++i) {
            if (!source->sheet(i).isWorksheet()) continue;
            sourceNames.push_back(source->sheet(i).name());
            freshNames.push_back(edit::copySheet(source->sheet(i), *fresh, fresh->sheetCount()).name());
            otherNames.push_back(edit::copySheet(source->sheet(i), *other, other->sheetCount()).name());
            prefixNames.push_back(edit::copySheet(source->sheet(i), *withPrefix, withPrefix->sheetCount()).name());
        }
        // Runs the report on the named sheets of a file. The names pass through quoted() so that
        // blanks survive the shell. The output gives counts and rules but no sheet names, so
        // copies that had to be renamed still compare equal. EXPECT is used because an ASSERT
        // cannot return from a function that has a result.
        auto lines = [&](const fs::path& file, const std::vector<std::string>& sheets) {
            std::string args;
            for (const std::string& s : sheets) args += " " + quoted(fs::path(s));
            Output o = capture("/usr/bin/python3 " + quoted(report) + " " + quoted(file) + args);
            EXPECT_EQ(o.status, 0) << o.out;
            return o.out;
        };
        const std::string expected = lines(src, sourceNames);
        // If the report of the source were empty, empty reports of the copies would match it and
        // the test would prove nothing.
        ASSERT_NE(expected.find("sheet "), std::string::npos);
        // The tuples deduce plain character pointers for the file names, so all three have one
        // type although the literals differ in length; the list needs that.
        for (auto& [book, file, names] : {std::tuple{fresh.get(), "fresh.xlsx", freshNames},
                                          std::tuple{other.get(), "other.xlsx", otherNames},
                                          std::tuple{withPrefix.get(), "prefixed.xlsx", prefixNames}}) {
            const fs::path out = tmp.path() / file;
            saveWorkbook(*book, out.string(), FileFormat::Xlsx);
            // Looks are compared as font colour, fill, number format and border, not by their
            // index in the style sheet, which may differ in a target that has looks of its own.
            // The rules of a sheet are sorted, so their order does not count.
            EXPECT_EQ(lines(out, names), expected) << name << " into " << file;
        }
    }
    if (!tried) GTEST_SKIP() << "corpus not found: " << corpus();
}
