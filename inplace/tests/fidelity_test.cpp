// Real workbooks with charts, images, comments, data validation and macros keep all of
// them through each in-place function: the package parts a function did not touch
// come out with the same bytes.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>

#include "engine/cfb/compound_file.h"
#include "inplace/core/insert_sheets.h"
#include "inplace/core/merge_cells.h"
#include "inplace/core/unmerge_fill.h"
#include "inplace/tests/fixture_files.h"
#include "inplace/tests/process.h"
#include "inplace/tests/scripted_host.h"

using namespace korvane;
using namespace korvane::inplace;
using namespace korvane::inplace::test;

namespace {

std::string corpusDir() {
    if (const char* env = std::getenv("KORVANE_CORPUS_DIR")) return env;
    return KORVANE_CORPUS_DIR;
}

// Package part name -> digest of its uncompressed bytes; empty when python3 is missing.
std::map<std::string, std::string> partDigests(const std::string& path) {
    ProgramResult r = runProgram(
        "/usr/bin/python3 -c \"import zipfile,hashlib,sys\nz=zipfile.ZipFile(sys.argv[1])\n"
        "for i in z.infolist(): print(i.filename + chr(9) + hashlib.sha1(z.read(i)).hexdigest())\" " +
        quoted(path));
    std::map<std::string, std::string> parts;
    if (r.status != 0) return parts;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) {
        auto tab = line.find('\t');
        if (tab != std::string::npos) parts[line.substr(0, tab)] = line.substr(tab + 1);
    }
    return parts;
}

// Parts every save may write anew: the workbook's own part and its lists of parts, the
// shared strings, the styles and the document properties.
bool rewrittenBySave(const std::string& part) {
    static const std::set<std::string> fixed = {"[Content_Types].xml", "xl/workbook.xml", "xl/_rels/workbook.xml.rels",
                                                "xl/sharedStrings.xml", "xl/styles.xml", "xl/calcChain.xml"};
    return fixed.count(part) || part.rfind("docProps/", 0) == 0;
}

// "title:validations:merged" per sheet as openpyxl reads the workbook; empty when it cannot.
std::vector<std::string> sheetFeatures(const std::string& path) {
    ProgramResult r = runProgram(
        "/usr/bin/python3 -W ignore -c \"import openpyxl,sys\nwb=openpyxl.load_workbook(sys.argv[1])\n"
        "for s in wb.worksheets: print('%s:%d:%d' % (s.title, len(s.data_validations.dataValidation), "
        "len(s.merged_cells.ranges)))\" " +
        quoted(path));
    std::vector<std::string> out;
    if (r.status != 0) return out;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

bool isWorksheetPart(const std::string& part) {
    return part.rfind("xl/worksheets/sheet", 0) == 0 && part.find("/_rels/") == std::string::npos;
}

// The worksheet parts of `after` that differ from `before` only in formula results left
// out (their cells, formulas, constants and styles the same, every result kept the same):
// a function that edits a workbook drops results it can no longer vouch for (NOW, RAND …).
std::set<std::string> partsLosingOnlyResults(const std::string& before, const std::string& after) {
    static const char* script = R"PY(
import sys, zipfile
from lxml import etree
def cells(z, part):
    root = etree.fromstring(z.read(part))
    tags = [etree.QName(e).localname for e in root]
    out, results = [], {}
    for c in root.iter('{*}c'):
        f = c.find('{*}f')
        v = c.find('{*}v')
        if f is not None:
            out.append((c.get('r'), c.get('s'), 'f', f.text, tuple(sorted(f.attrib.items()))))
            if v is not None: results[c.get('r')] = (c.get('t'), v.text)
        else:
            isv = c.find('{*}is')
            out.append((c.get('r'), c.get('s'), c.get('t'), v.text if v is not None else None,
                        etree.tostring(isv) if isv is not None else None))
    return tags, out, results
a, b = zipfile.ZipFile(sys.argv[1]), zipfile.ZipFile(sys.argv[2])
for part in a.namelist():
    if not part.startswith('xl/worksheets/sheet') or part not in b.namelist() or a.read(part) == b.read(part): continue
    ta, ca, ra = cells(a, part)
    tb, cb, rb = cells(b, part)
    if ta == tb and ca == cb and all(ra.get(k) == v for k, v in rb.items()): print(part)
)PY";
    ProgramResult r = test_support::runPython(script, {before, after});
    std::set<std::string> parts;
    if (r.status != 0) return parts;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) parts.insert(line);
    return parts;
}

struct Fidelity : ::testing::TestWithParam<const char*> {
    TempFolder dir;
    ScriptedHost host;
    std::string original, copy;

    void SetUp() override {
        original = corpusDir() + "/" + GetParam();
        if (!std::filesystem::exists(original)) GTEST_SKIP() << "corpus file not found: " << original;
        if (partDigests(original).empty()) GTEST_SKIP() << "/usr/bin/python3 is needed to list package parts";
        try {
            engine::openWorkbook(original);
        } catch (const Error& e) {
            if (e.kind() == ErrorKind::NotImplemented || e.kind() == ErrorKind::Unsupported)
                GTEST_SKIP() << "the engine cannot read this format yet: " << e.what();
        }
        copy = dir.file("copy" + std::filesystem::path(original).extension().string());
        std::filesystem::copy_file(original, copy);
    }

    // Every part of the original is still there; the ones no function touches are
    // byte-identical (or lost only formula results), and at most `edited` worksheet
    // parts changed.
    void expectKept(size_t edited) {
        auto before = partDigests(original), after = partDigests(copy);
        const std::set<std::string> resultsOnly = partsLosingOnlyResults(original, copy);
        size_t changedSheets = 0;
        for (const auto& [part, digest] : before) {
            auto it = after.find(part);
            // The calculation chain is a cache the spreadsheet program rebuilds; a save
            // that changed cells may leave it out.
            if (it == after.end() && part == "xl/calcChain.xml") continue;
            ASSERT_NE(it, after.end()) << "part lost: " << part;
            if (it->second == digest || rewrittenBySave(part)) continue;
            if (isWorksheetPart(part)) {
                if (!resultsOnly.count(part)) ++changedSheets;
                continue;
            }
            ADD_FAILURE() << "part changed: " << part;
        }
        EXPECT_LE(changedSheets, edited);
    }
};

}  // namespace

TEST_P(Fidelity, UnmergeKeepsWhatItDoesNotTouch) {
    RunReport report = UnMergeFill::run({{copy}, {}}, host, xl::defaultApplicationFactory());
    ASSERT_TRUE(report.allDone()) << (report.files.empty() ? "" : report.files[0].reason);
    expectKept(1);
    // Every area of the active sheet was split and filled with its value.
    auto before = engine::openWorkbook(original), after = engine::openWorkbook(copy);
    const engine::Sheet& was = before->sheet(before->activeSheet());
    const engine::Sheet& now = after->sheet(after->activeSheet());
    EXPECT_TRUE(now.merges().empty());
    // Another reader sees the same validations everywhere and the same merged areas on
    // every sheet but the one that was processed.
    std::vector<std::string> featuresBefore = sheetFeatures(original), featuresAfter = sheetFeatures(copy);
    if (!featuresBefore.empty()) {
        const std::string active = was.name() + ":";
        for (std::string& line : featuresBefore)
            if (line.rfind(active, 0) == 0) line = line.substr(0, line.rfind(':')) + ":0";
        EXPECT_EQ(featuresAfter, featuresBefore);
    }
    for (const engine::Area& a : was.merges())
        for (int32_t r = a.firstRow; r <= a.lastRow; ++r)
            for (int32_t c = a.firstCol; c <= a.lastCol; ++c)
                EXPECT_EQ(now.value(r, c), was.value(a.firstRow, a.firstCol)) << engine::cellRef(r, c);
}

TEST_P(Fidelity, MergeKeepsWhatItDoesNotTouch) {
    RunReport report = MergeCells::run({{copy}, {}, MergeMode::Columns}, host, xl::defaultApplicationFactory());
    ASSERT_TRUE(report.allDone()) << (report.files.empty() ? "" : report.files[0].reason);
    expectKept(1);
}

TEST_P(Fidelity, InsertionKeepsTheTargetsOwnParts) {
    const std::string source = dir.file("source.xlsx");
    std::string missing = makeBook(source, [](engine::Workbook& b) {
        b.sheet(0).setValue(1, 1, engine::Value::fromString("inserted"));
    });
    if (!missing.empty()) GTEST_SKIP() << missing;
    RunReport report = InsertSheets::run({source, {copy}}, host, xl::defaultApplicationFactory());
    ASSERT_TRUE(report.allDone()) << (report.files.empty() ? "" : report.files[0].reason);
    // The copy becomes the target's active sheet, as in the spreadsheet program: the sheet
    // selected before loses its selection mark, its only change.
    expectKept(1);
    auto book = reopen(copy);
    EXPECT_EQ(book->sheet(0).value(1, 1), engine::Value::fromString("inserted"));
}

// A workbook with a protected sheet among the chosen ones is left exactly as it was and
// named in the report; the spreadsheet program refuses to change a protected sheet.
class ProtectedSheet : public ::testing::TestWithParam<const char*> {};

TEST_P(ProtectedSheet, IsSkippedAndLeftUnchanged) {
    const std::string original = corpusDir() + "/" + GetParam();
    if (!std::filesystem::exists(original)) GTEST_SKIP() << "corpus file not found: " << original;
    TempFolder dir;
    const std::string copy = dir.file("protected" + std::filesystem::path(original).extension().string());
    std::filesystem::copy_file(original, copy);
    ScriptedHost host;
    RunReport report = UnMergeFill::run({{copy}, {SheetChoice::Mode::All, ""}}, host, xl::defaultApplicationFactory());
    ASSERT_EQ(report.files.size(), 1u);
    EXPECT_FALSE(report.allDone());
    EXPECT_NE(report.files[0].reason.find("受保护"), std::string::npos) << report.files[0].reason;
    EXPECT_EQ(readBytes(copy), readBytes(original));
}

INSTANTIATE_TEST_SUITE_P(Corpus, ProtectedSheet,
                         ::testing::Values("apache-poi/test-data/integration/stress002.xlsx",
                                           "apache-poi/test-data/spreadsheet/44891.xls"));

// Images, comments, data validation, macros and merged areas; charts and images.
INSTANTIATE_TEST_SUITE_P(Corpus, Fidelity,
                         ::testing::Values("apache-poi/test-data/spreadsheet/ExcelWithAttachments.xlsm",
                                           "PHPOffice-PhpSpreadsheet/samples/templates/32readwriteStockChart3.xlsx",
                                           "apache-poi/test-data/spreadsheet/dataValidationTableRange.xlsx"));

// ---- .xls: the compound file's streams and the workbook stream's sheet substreams ----

namespace {

struct XlsParts {
    std::map<std::string, std::string> streams;  // every stream but the workbook stream, by path
    std::vector<std::string> substreams;         // per substream of the workbook stream: the records kept verbatim
};

void collectStreams(const engine::cfb::Entry& e, const std::string& prefix, XlsParts& out) {
    for (const engine::cfb::Entry& c : e.children) {
        std::string path = prefix + c.utf8Name();
        if (c.storage) {
            collectStreams(c, path + "/", out);
        } else if (prefix.empty() && (path == "Workbook" || path == "Book")) {
            // Cell records follow the shared string table, which a save may renumber;
            // drawings, objects, comments, validations, merged areas and whole embedded
            // charts refer to nothing that moves, so those are what must come through.
            auto kept = [](uint16_t type) {
                switch (type) {
                    case 0x00EC: case 0x005D: case 0x01B6: case 0x003C: case 0x001C:
                    case 0x01BE: case 0x01B2: case 0x00E5: return true;
                    default: return false;
                }
            };
            size_t at = 0, depth = 0;
            std::string current;
            const std::vector<char>& d = c.data;
            while (at + 4 <= d.size()) {
                uint16_t type = uint16_t(uint8_t(d[at]) | uint8_t(d[at + 1]) << 8);
                uint16_t len = uint16_t(uint8_t(d[at + 2]) | uint8_t(d[at + 3]) << 8);
                size_t end = std::min(at + 4 + len, d.size());
                if (type == 0x0809) ++depth;
                if (depth >= 2 || kept(type)) current.append(d.data() + at, d.data() + end);
                if (type == 0x000A && depth > 0 && --depth == 0) {
                    out.substreams.push_back(current);
                    current.clear();
                }
                at = end;
            }
        } else {
            out.streams[path] = std::string(c.data.begin(), c.data.end());
        }
    }
}

XlsParts xlsParts(const std::string& path) {
    std::string bytes = readBytes(path);
    XlsParts parts;
    collectStreams(engine::cfb::parse(bytes.data(), bytes.size(), path).root, "", parts);
    return parts;
}

struct XlsFidelity : ::testing::TestWithParam<const char*> {
    TempFolder dir;
    ScriptedHost host;
    std::string original, copy;

    void SetUp() override {
        original = corpusDir() + "/" + GetParam();
        if (!std::filesystem::exists(original)) GTEST_SKIP() << "corpus file not found: " << original;
        copy = dir.file("copy.xls");
        std::filesystem::copy_file(original, copy);
    }

    // Streams beside the workbook stream (macros, summaries, embedded objects) keep their
    // bytes; so do the substreams of sheets a function did not touch (charts included).
    // copies: sheets put in front; edited: sheet substreams allowed to change.
    void expectKept(size_t copies, size_t edited) {
        XlsParts before = xlsParts(original), after = xlsParts(copy);
        for (const auto& [name, bytes] : before.streams) {
            if (name.find("SummaryInformation") != std::string::npos) continue;
            auto it = after.streams.find(name);
            ASSERT_NE(it, after.streams.end()) << "stream lost: " << name;
            EXPECT_TRUE(it->second == bytes) << "stream changed: " << name;
        }
        ASSERT_EQ(after.substreams.size(), before.substreams.size() + copies);
        size_t keptBytes = 0;
        for (const std::string& sub : before.substreams) keptBytes += sub.size();
        EXPECT_GT(keptBytes, 0u) << "nothing to compare in " << original;
        size_t changed = 0;
        for (size_t i = 1; i < before.substreams.size(); ++i)
            if (before.substreams[i] != after.substreams[i + copies]) ++changed;
        EXPECT_LE(changed, edited);
    }
};

}  // namespace

TEST_P(XlsFidelity, EachFunctionKeepsWhatItDoesNotTouch) {
    ASSERT_TRUE(UnMergeFill::run({{copy}, {}}, host, xl::defaultApplicationFactory()).allDone());
    expectKept(0, 1);
    std::filesystem::copy_file(original, copy, std::filesystem::copy_options::overwrite_existing);
    ASSERT_TRUE(MergeCells::run({{copy}, {}, MergeMode::Rows}, host, xl::defaultApplicationFactory()).allDone());
    expectKept(0, 1);

    std::filesystem::copy_file(original, copy, std::filesystem::copy_options::overwrite_existing);
    const std::string source = dir.file("source.xls");
    std::string missing = makeBook(source, [](engine::Workbook& b) {
        b.sheet(0).setValue(1, 1, engine::Value::fromString("inserted"));
    });
    if (!missing.empty()) GTEST_SKIP() << missing;
    RunReport report = InsertSheets::run({source, {copy}}, host, xl::defaultApplicationFactory());
    ASSERT_TRUE(report.allDone()) << (report.files.empty() ? "" : report.files[0].reason);
    expectKept(1, 1);  // the sheet selected before loses its selection mark
}

// Charts and macros; images and comments; many merged areas, charts and macros.
INSTANTIATE_TEST_SUITE_P(Corpus, XlsFidelity,
                         ::testing::Values("apache-poi/test-data/spreadsheet/44010-TwoCharts.xls",
                                           "apache-poi/test-data/spreadsheet/46250.xls",
                                           "apache-poi/test-data/spreadsheet/external_name.xls"));
