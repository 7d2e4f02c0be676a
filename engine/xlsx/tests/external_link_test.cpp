// Links to other workbooks in .xlsx packages: what the model reads of them (as
// openpyxl sees them), what a save keeps byte for byte, what it writes anew (valid
// for the schema checker, read back by openpyxl, opened by LibreOffice), and which
// values LibreOffice computes from what a link keeps.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "engine/io/workbook_io.h"
#include "engine/model/error.h"
#include "engine/xlsx/tests/fixture.h"
#include "engine/xlsx/tests/oracle.h"
#include "tests/support/oracle.h"

namespace korvane::engine::xlsx {
namespace {

namespace fs = std::filesystem;
using namespace testing;

// These are the transitional namespaces. StrictPackagesGetStrictLinkParts replaces the first two
// with their strict counterparts.
const char* kMain = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
const char* kRel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
const char* kPkgRel = "http://schemas.openxmlformats.org/package/2006/relationships";
// Ends in a bare line feed, while the parts that the engine writes anew have CR LF after the
// declaration, as the exact text in the new-workbook test shows.
const char* kDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";

// The links as lines that the openpyxl script below prints the same way.
std::string describe(const std::vector<ExternalLink>& links) {
    std::string s;
    for (size_t i = 0; i < links.size(); ++i) {
        const ExternalLink& l = links[i];
        // Links are numbered from 1, like the [1] in a formula, and sheets from 0, like sheetId in
        // the link part. The script counts the same way.
        s += "link " + std::to_string(i + 1) + " " + l.target + "\n";
        for (size_t j = 0; j < l.sheets.size(); ++j) s += "sheet " + std::to_string(j) + " " + l.sheets[j].name + "\n";
        // A negative sheet index marks a name that belongs to the whole workbook; the script
        // prints "-" for a missing sheetId.
        for (const ExternalName& n : l.names)
            s += "name " + n.name + " " + n.formula + " " + (n.sheet < 0 ? "-" : std::to_string(n.sheet)) + "\n";
        // Cached data comes in a second pass over the sheets, after the names, because the script
        // prints in that order and the two texts are compared whole.
        for (size_t j = 0; j < l.sheets.size(); ++j) {
            if (l.sheets[j].refreshError) s += "refreshError " + std::to_string(j) + "\n";
            for (const ExternalCell& c : l.sheets[j].cells) {
                s += "cell " + std::to_string(j) + " " + cellRef(c.row, c.col) + " ";
                const Value& v = c.value;
                char num[40];
                switch (v.type) {
                    // The trailing space is needed: the script prints an empty value after the
                    // "-", and print puts a separator before it.
                    case ValueType::Empty: s += "- "; break;
                    // Both sides format with %.17g, which tells any two different doubles apart,
                    // so comparing text is as strict as comparing numbers: 42.5 gives "42.5" in
                    // both.
                    case ValueType::Number: std::snprintf(num, sizeof num, "%.17g", v.number); s += "n " + std::string(num); break;
                    case ValueType::String: s += "str " + v.text; break;
                    case ValueType::Boolean: s += v.boolean ? "b 1" : "b 0"; break;
                    case ValueType::Error: s += "e " + std::string(errorText(v.error)); break;
                }
                s += "\n";
            }
        }
    }
    return s;
}

// Prints the links in the format of describe(). Output is set to UTF-8 so that Chinese cell text
// compares equal, the leading "=" of refersTo is dropped because the model's formulas have none,
// and a cell without a type counts as a number.
const char* kOpenpyxlLinks = R"(import sys, warnings, openpyxl
warnings.simplefilter('ignore')
sys.stdout.reconfigure(encoding='utf-8')
wb = openpyxl.load_workbook(sys.argv[1])
for i, l in enumerate(wb._external_links, 1):
    print('link', i, l.file_link.Target if l.file_link is not None else '')
    b = l.externalBook
    if b is None:
        continue
    for j, n in enumerate(b.sheetNames.sheetName if b.sheetNames else []):
        print('sheet', j, n)
    for d in b.definedNames:
        f = d.refersTo or ''
        print('name', d.name, f[1:] if f.startswith('=') else f, '-' if d.sheetId is None else d.sheetId)
    for sd in (b.sheetDataSet.sheetData if b.sheetDataSet else []):
        if sd.refreshError:
            print('refreshError', sd.sheetId)
        for r in sd.row:
            for c in r.cell:
                t, v = c.t or 'n', c.v
                if v is None:
                    t, v = '-', ''
                elif t == 'n':
                    v = '%.17g' % float(v)
                print('cell', sd.sheetId, c.r, t, v)
)";

// The part files of a package whose names hold "externalLink".
std::map<std::string, std::string> linkParts(const std::string& file) {
    std::map<std::string, std::string> out;
    // The relationships parts match too, since their paths contain the same word. Comparing two of
    // these maps therefore checks the names, the number and the bytes of the link parts at once.
    for (const std::string& n : partNames(file))
        if (n.find("externalLink") != std::string::npos) out[n] = partOf(file, n);
    return out;
}

// The result includes both markers. It is empty if the opening one is missing and runs to the end
// of the text if the closing one is. The search for the closing marker starts at the opening one,
// so an earlier occurrence is not picked up.
std::string between(const std::string& text, const std::string& open, const std::string& close) {
    size_t a = text.find(open);
    if (a == std::string::npos) return {};
    size_t b = text.find(close, a);
    return b == std::string::npos ? text.substr(a) : text.substr(a, b + close.size() - a);
}

// A package made by the tests with links: each link's <externalLink> inner XML and its
// relationships part's inner XML ("" for none), listed in workbook.xml in this order.
struct LinkSpec {
    std::string body;
    std::string rels;
};

// The id rId1 is the one that the link bodies in these tests refer to. The target goes in
// unescaped, so it must already be valid attribute text.
std::string pathRel(const std::string& target) {
    return "<Relationship Id=\"rId1\" Type=\"" + std::string(kRel) + "/externalLinkPath\" Target=\"" + target +
           "\" TargetMode=\"External\"/>";
}

// Adds links to an ordinary test package. A link needs its own part, an optional relationships
// part, a relationship and a reference in the workbook, and a content type. The position in the
// vector decides both the part number and the number that formulas use.
std::map<std::string, std::string> withLinks(const BookSpec& spec, const std::vector<LinkSpec>& links) {
    auto parts = packageParts(spec);
    std::string refs, rels, types;
    for (size_t i = 0; i < links.size(); ++i) {
        std::string n = std::to_string(i + 1);
        std::string part = "xl/externalLinks/externalLink" + n + ".xml";
        parts[part] = std::string(kDecl) + "<externalLink xmlns=\"" + kMain + "\" xmlns:r=\"" + kRel + "\">" +
                      links[i].body + "</externalLink>";
        // With no relationships text the part is left out altogether, as for a DDE link, which
        // names its source in its own XML.
        if (!links[i].rels.empty())
            parts["xl/externalLinks/_rels/externalLink" + n + ".xml.rels"] =
                std::string(kDecl) + "<Relationships xmlns=\"" + kPkgRel + "\">" + links[i].rels + "</Relationships>";
        // The ids come from appending the number to "rId20", so the second link is rId202. The
        // damage test searches for that id to remove the relationship.
        rels += "<Relationship Id=\"rId20" + n + "\" Type=\"" + kRel + "/externalLink\" Target=\"externalLinks/externalLink" +
                n + ".xml\"/>";
        refs += "<externalReference r:id=\"rId20" + n + "\"/>";
        types += "<Override PartName=\"/" + part +
                 "\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.externalLink+xml\"/>";
    }
    // The marker has to be in the text: find would otherwise give npos, and insert throws for a
    // position past the end.
    auto insertBefore = [](std::string& text, const std::string& at, const std::string& what) {
        text.insert(text.find(at), what);
    };
    insertBefore(parts["xl/_rels/workbook.xml.rels"], "</Relationships>", rels);
    // The schema doesn't allow an empty externalReferences list, so without links the element is
    // left out.
    if (!refs.empty()) {
        std::string& wbXml = parts["xl/workbook.xml"];
        // Nine is the length of "</sheets>". The list goes directly after the sheets, which is
        // where the schema wants it, ahead of the defined names.
        wbXml.insert(wbXml.find("</sheets>") + 9, "<externalReferences>" + refs + "</externalReferences>");
    }
    insertBefore(parts["[Content_Types].xml"], "</Types>", types);
    return parts;
}

// A link to Rates.xlsx holding B2 = 7, C2 = "seven", D2 = TRUE and E2 = #DIV/0! of its
// sheet "Rates", and the name Total.
LinkSpec ratesLink(const std::string& target = "Rates.xlsx") {
    // The two sheets cover different cases: Rates has cached cells of four types, while Other has
    // no cells and a refresh error. Likewise Total belongs to the workbook and Local, through
    // sheetId 1, to Other.
    return {"<externalBook r:id=\"rId1\"><sheetNames><sheetName val=\"Rates\"/><sheetName val=\"Other\"/></sheetNames>"
            "<definedNames><definedName name=\"Total\" refersTo=\"=Rates!$B$3\"/>"
            "<definedName name=\"Local\" refersTo=\"=Other!$A$1\" sheetId=\"1\"/></definedNames>"
            "<sheetDataSet><sheetData sheetId=\"0\"><row r=\"2\"><cell r=\"B2\"><v>7</v></cell>"
            "<cell r=\"C2\" t=\"str\"><v>seven</v></cell><cell r=\"D2\" t=\"b\"><v>1</v></cell>"
            "<cell r=\"E2\" t=\"e\"><v>#DIV/0!</v></cell></row><row r=\"3\"><cell r=\"B3\"><v>5</v></cell></row></sheetData>"
            "<sheetData sheetId=\"1\" refreshError=\"1\"/></sheetDataSet></externalBook>",
            pathRel(target)};
}

SheetSpec linkingSheet() {
    // The stored results agree with the cache of ratesLink: 7*2 = 14, "seven", and 7+5 = 12. A
    // recalculation from the kept values must therefore give the line "14,seven,12" again.
    return SheetSpec{"S",
                     "<sheetData><row r=\"1\"><c r=\"A1\"><f>[1]Rates!B2*2</f><v>14</v></c>"
                     "<c r=\"B1\" t=\"str\"><f>[1]Rates!C2</f><v>seven</v></c>"
                     "<c r=\"C1\"><f>SUM([1]Rates!B2:B3)</f><v>12</v></c></row></sheetData>",
                     {},
                     {}};
}

class ExternalLinks : public ::testing::Test {
protected:
    // GoogleTest makes a new fixture object for each test, so tests get their own folder and can
    // reuse file names such as out.xlsx.
    void SetUp() override { dir_ = makeTempDir("xlsx-links"); }
    void TearDown() override { fs::remove_all(dir_); }
    std::string path(const std::string& name) const { return dir_ + "/" + name; }

    // What openpyxl reads of the links, or "" after noting that it is missing.
    std::string openpyxlLinks(const std::string& file) {
        // A script that fails marks the test as failed with its output as the message, but the
        // test goes on with whatever was printed.
        std::string out;
        int rc = python(kOpenpyxlLinks, {file}, &out);
        EXPECT_EQ(rc, 0) << out;
        return out;
    }

    // The schema checker with Excel's rules passes the package (only the parts that
    // differ from `source`, when given: a third party's own faults are not ours).
    void expectValid(const std::string& file, const std::string& source = {}) {
        // The checker is looked for in a "schemas" folder beside the corpus folder: a corpus at
        // /data/corpus leads to /data/schemas/validate_xlsx.py. If it isn't installed, a line is
        // printed and the test goes on without this check instead of failing.
        std::string corpus = corpusDir();
        fs::path checker = corpus.empty() ? fs::path("/work/shared/schemas/validate_xlsx.py")
                                          : fs::path(corpus).parent_path() / "schemas" / "validate_xlsx.py";
        if (!fs::exists(checker)) {
            std::printf("schema checker not found, %s not checked\n", file.c_str());
            return;
        }
        std::string cmd = "/usr/bin/python3 " + test_support::shellQuoted(checker.string()) + " " +
                          test_support::shellQuoted(file) + " --excel-rules";
        if (!source.empty()) cmd += " --only-changed-from " + test_support::shellQuoted(source);
        auto r = test_support::runCommand(cmd);
        EXPECT_EQ(r.status, 0) << r.out;
    }

    // LibreOffice's text of every sheet, formulas computed anew on load.
    std::map<std::string, std::string> recalculated(const std::string& file) {
        // Recalculation is asked for because the stored cell results would otherwise satisfy the
        // comparison, whatever the link parts hold. The returned map is keyed by sheet name.
        test_support::CsvRequest req;
        req.recalculateOnLoad = true;
        auto c = test_support::libreOfficeCsv(file, dir_, req);
        EXPECT_TRUE(c.wroteSomething()) << c.failure();
        return c.sheets(file);
    }

    // Set in SetUp and removed with its contents in TearDown; the CSV conversion uses it too.
    std::string dir_;
};

// ---- the corpus ----

const char* const kCorpusLinks[] = {
    "apache-poi/test-data/spreadsheet/link-external-workbook-b.xlsx",
    "apache-poi/test-data/spreadsheet/bug67784.xlsx",
    "apache-poi/test-data/spreadsheet/56502.xlsx",
    "apache-poi/test-data/openxml4j/64473.xlsx",
};

// Two independent readers have to agree on the same files. Without the corpus the test is skipped,
// and without openpyxl that comparison is left out while the fixed expectations still run.
TEST_F(ExternalLinks, CorpusLinksReadAsOpenpyxlReadsThem) {
    if (corpusDir().empty()) GTEST_SKIP() << "corpus folder not found";
    for (const char* name : kCorpusLinks) {
        SCOPED_TRACE(name);
        std::string file = corpusDir() + "/" + name;
        auto wb = openWorkbook(file);
        // An assertion rather than an expectation, because the next lines index the first link.
        // These corpus files have exactly one link each.
        ASSERT_EQ(wb->externalLinks.size(), 1u);
        EXPECT_EQ(wb->externalLinks[0].kind, ExternalLink::Kind::Workbook);
        if (haveOpenpyxl()) { EXPECT_EQ(describe(wb->externalLinks), openpyxlLinks(file)); }
    }
    // What each holds, beyond the reader agreeing with openpyxl.
    auto poi = openWorkbook(corpusDir() + "/apache-poi/test-data/spreadsheet/56502.xlsx");
    EXPECT_EQ(poi->externalLinks[0].target, "/Users/fba.LNAG/LucaNet/Excel-Add-In/lucanet.xla");
    ASSERT_EQ(poi->externalLinks[0].names.size(), 1u);
    EXPECT_EQ(poi->externalLinks[0].names[0].name, "LUCANET");
    EXPECT_EQ(poi->externalLinks[0].sheets.size(), 5u);
    auto lo = openWorkbook(corpusDir() + "/apache-poi/test-data/spreadsheet/bug67784.xlsx");
    EXPECT_EQ(lo->externalLinks[0].target, "../Downloads/SX3QSVA3QSFSXYVX76NVMRJLLRXPZNRP.xlsx");
}

// Checks two saves: one without changes, which must reproduce the link parts, the workbook part
// and its relationships byte for byte, and one with a change that has nothing to do with the
// links.
TEST_F(ExternalLinks, CorpusUnchangedSaveKeepsTheLinkParts) {
    if (corpusDir().empty()) GTEST_SKIP() << "corpus folder not found";
    for (const char* name : kCorpusLinks) {
        SCOPED_TRACE(name);
        std::string file = corpusDir() + "/" + name;
        auto wb = openWorkbook(file);
        saveWorkbook(*wb, path("same.xlsx"), FileFormat::Xlsx);
        EXPECT_TRUE(wb->saveNotes.empty());
        auto before = linkParts(file);
        // Without this, two empty maps would compare equal and the check would prove nothing.
        ASSERT_FALSE(before.empty());
        EXPECT_EQ(linkParts(path("same.xlsx")), before);
        EXPECT_EQ(partOf(path("same.xlsx"), "xl/workbook.xml"), partOf(file, "xl/workbook.xml"));
        EXPECT_EQ(partOf(path("same.xlsx"), "xl/_rels/workbook.xml.rels"), partOf(file, "xl/_rels/workbook.xml.rels"));

        // A change elsewhere in the workbook part leaves the links' XML as it was.
        wb = openWorkbook(file);
        // A defined name is stored in xl/workbook.xml, the same part that lists the links. The
        // save has to change that part while leaving the link parts and the reference list as they
        // were.
        wb->names.push_back(DefinedName{"Added", "$A$1", 0, false, {}, 0, {}});
        saveWorkbook(*wb, path("named.xlsx"), FileFormat::Xlsx);
        EXPECT_EQ(linkParts(path("named.xlsx")), before);
        // The list is compared as text, so a rewrite with different quoting or spacing would be
        // noticed as well.
        std::string refs = between(partOf(file, "xl/workbook.xml"), "<externalReferences>", "</externalReferences>");
        EXPECT_NE(partOf(path("named.xlsx"), "xl/workbook.xml").find(refs), std::string::npos);
    }
}

// Once a link differs from what was loaded, its part is generated from the model instead of
// copied. The result has to satisfy the schema checker, this reader, openpyxl and LibreOffice.
TEST_F(ExternalLinks, CorpusChangedLinkIsWrittenAnew) {
    if (corpusDir().empty()) GTEST_SKIP() << "corpus folder not found";
    for (const char* name : kCorpusLinks) {
        SCOPED_TRACE(name);
        std::string file = corpusDir() + "/" + name;
        auto wb = openWorkbook(file);
        ExternalLink& link = wb->externalLinks[0];
        // A link may list no sheets, in which case one is made to hold the test values.
        ExternalSheet& sheet = link.sheets.empty() ? link.sheet("Sheet1") : link.sheets[0];
        sheet.put(1, 1, Value::fromNumber(77));  // bug67784's A6 is [1]Sheet1!A1
        sheet.put(3, 2, Value::fromNumber(42.5));
        // Covers text outside ASCII and a trailing space, which is lost if the whitespace isn't
        // marked as preserved.
        sheet.put(3, 3, Value::fromString("新 值 "));
        sheet.put(4, 2, Value::fromBool(false));
        sheet.put(4, 4, Value::fromError(ErrorCode::NA));
        link.names.push_back(ExternalName{"Extra", 0, sheet.name + "!$B$3"});
        // The names are collected before the save so that the content types can be checked below
        // for entries of parts that no longer exist.
        std::vector<std::string> sourceParts;
        for (const auto& [part, xml] : linkParts(file)) sourceParts.push_back(part);

        saveWorkbook(*wb, path("changed.xlsx"), FileFormat::Xlsx);
        EXPECT_TRUE(wb->saveNotes.empty());
        expectValid(path("changed.xlsx"), file);
        auto after = linkParts(path("changed.xlsx"));
        EXPECT_TRUE(after.count("xl/externalLinks/externalLink1.xml"));
        EXPECT_TRUE(after.count("xl/externalLinks/_rels/externalLink1.xml.rels"));
        EXPECT_EQ(after.size(), 2u);  // the old parts went, none is left beside the new ones
        std::string types = partOf(path("changed.xlsx"), "[Content_Types].xml");
        // The closing quote is part of the search text, so a name is matched up to its end and not
        // as the beginning of a longer one.
        for (const std::string& p : sourceParts)
            if (!after.count(p)) { EXPECT_EQ(types.find("/" + p + "\""), std::string::npos) << p; }
        EXPECT_EQ(openWorkbook(path("changed.xlsx"))->externalLinks, wb->externalLinks);
        if (haveOpenpyxl()) { EXPECT_EQ(openpyxlLinks(path("changed.xlsx")), describe(wb->externalLinks)); }
        if (haveLibreOffice()) {
            std::string text = recalculated(path("changed.xlsx"))["Sheet1"];
            // In this file A6 is known to read the linked cell that was set to 77, so its
            // recalculated text shows whether the new cache is used.
            if (std::string(name).find("bug67784") != std::string::npos) {
                size_t row6 = 0;
                // Passing five line ends puts row6 at the start of the sixth line. Its first field
                // is A6, expected as "77" followed by the comma.
                for (int n = 0; n < 5 && row6 != std::string::npos; ++n) row6 = text.find('\n', row6) + 1;
                EXPECT_EQ(text.substr(row6, 3), "77,") << text;
            }
        }
    }
}

// ---- links the engine makes ----

// A workbook built in the model, linking to Rates.xlsx.
std::unique_ptr<Workbook> bookLinkingToRates() {
    // Rows and columns count from 1, so put(2, 2) is B2 and setFormula(1, 4, ...) is D1. The
    // result stored with each formula matches the cached link values: 7*2 = 14, 7+5 = 12 and, for
    // the name Rate at B2, 7*3 = 21.
    auto wb = Workbook::createDefault();
    Sheet& s = wb->sheet(0);
    s.setFormula(1, 1, "[1]Rates!B2*2", Value::fromNumber(14));
    s.setFormula(1, 2, "[1]Rates!C2", Value::fromString("seven"));
    s.setFormula(1, 3, "SUM([1]Rates!B2:B3)", Value::fromNumber(12));
    s.setFormula(1, 4, "[1]Rates!E2", Value::fromError(ErrorCode::Div0));
    s.setFormula(1, 5, "[1]!Rate*3", Value::fromNumber(21));
    // Gives the workbook a definedNames element, which the test of the element order needs.
    wb->names.push_back(DefinedName{"Here", "Sheet1!$A$1", -1, false, {}, 0, {}});
    ExternalLink link;
    link.target = "Rates.xlsx";
    // This reference points into link, so the cells are filled in before link is moved into the
    // workbook.
    ExternalSheet& rates = link.sheet("Rates");
    rates.put(2, 2, Value::fromNumber(7));
    rates.put(2, 3, Value::fromString("seven"));
    rates.put(2, 4, Value::fromBool(true));
    rates.put(2, 5, Value::fromError(ErrorCode::Div0));
    rates.put(3, 2, Value::fromNumber(5));
    // The sheet index -1 makes it a workbook-level name, written without a sheetId.
    link.names.push_back(ExternalName{"Rate", -1, "Rates!$B$2"});
    wb->externalLinks.push_back(std::move(link));
    return wb;
}

TEST_F(ExternalLinks, NewWorkbookWritesItsLinkAndLibreOfficeComputesFromTheKeptValues) {
    auto wb = bookLinkingToRates();
    saveWorkbook(*wb, path("book.xlsx"), FileFormat::Xlsx);
    EXPECT_TRUE(wb->saveNotes.empty());
    expectValid(path("book.xlsx"));
    // Compares the whole part, so a change in attribute order, line ending or cell order shows up
    // here. Numbers have no type attribute, while text, logical values and errors have str, b and
    // e.
    EXPECT_EQ(partOf(path("book.xlsx"), "xl/externalLinks/externalLink1.xml"),
              std::string("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n") +
                  "<externalLink xmlns=\"" + kMain + "\" xmlns:r=\"" + kRel + "\"><externalBook r:id=\"rId1\">"
                  "<sheetNames><sheetName val=\"Rates\"/></sheetNames>"
                  "<definedNames><definedName name=\"Rate\" refersTo=\"=Rates!$B$2\"/></definedNames>"
                  "<sheetDataSet><sheetData sheetId=\"0\"><row r=\"2\"><cell r=\"B2\"><v>7</v></cell>"
                  "<cell r=\"C2\" t=\"str\"><v>seven</v></cell><cell r=\"D2\" t=\"b\"><v>1</v></cell>"
                  "<cell r=\"E2\" t=\"e\"><v>#DIV/0!</v></cell></row><row r=\"3\"><cell r=\"B3\"><v>5</v></cell></row>"
                  "</sheetData></sheetDataSet></externalBook></externalLink>");
    EXPECT_NE(partOf(path("book.xlsx"), "xl/externalLinks/_rels/externalLink1.xml.rels")
                  .find("Type=\"" + std::string(kRel) + "/externalLinkPath\" Target=\"Rates.xlsx\" TargetMode=\"External\""),
              std::string::npos);
    std::string wbXml = partOf(path("book.xlsx"), "xl/workbook.xml");
    // The schema wants the link list after the sheets and before the defined names.
    EXPECT_LT(wbXml.find("</sheets>"), wbXml.find("<externalReferences>"));
    EXPECT_LT(wbXml.find("</externalReferences>"), wbXml.find("<definedNames>"));

    auto back = openWorkbook(path("book.xlsx"));
    // Compares the links as whole values: target, sheets, cells and names have to survive the
    // round trip.
    EXPECT_EQ(back->externalLinks, wb->externalLinks);
    EXPECT_EQ(back->sheet(0).formula(1, 1), "[1]Rates!B2*2");
    if (haveOpenpyxl()) { EXPECT_EQ(openpyxlLinks(path("book.xlsx")), describe(wb->externalLinks)); }
    if (!haveLibreOffice()) return;
    // LibreOffice knows no names of other workbooks ("[1]!Rate" gives #NAME?).
    EXPECT_EQ(recalculated(path("book.xlsx"))["Sheet1"], "14,seven,12,#DIV/0!,#NAME?\n");

    // With the linked file beside it, LibreOffice headless still computes from the kept
    // values: it does not open linked files on load.
    auto rates = Workbook::createDefault();
    rates->sheet(0).setName("Rates");
    // The values differ from the kept 7 and 5 on purpose. If LibreOffice read this file, the first
    // cell would be 200 and the third 150, so an unchanged line shows that the cache was used.
    rates->sheet(0).setValue(2, 2, Value::fromNumber(100));
    rates->sheet(0).setValue(3, 2, Value::fromNumber(50));
    saveWorkbook(*rates, path("Rates.xlsx"), FileFormat::Xlsx);
    EXPECT_EQ(recalculated(path("book.xlsx"))["Sheet1"], "14,seven,12,#DIV/0!,#NAME?\n");
}

// A link can exist in the model without a path. It is still written, because dropping it would
// shift the numbers in the formulas, and the save reports the placeholder name it used.
TEST_F(ExternalLinks, LinkWithoutTargetGetsAPlaceholderFile) {
    auto wb = bookLinkingToRates();
    wb->externalLinks[0].target.clear();
    saveWorkbook(*wb, path("book.xlsx"), FileFormat::Xlsx);
    // The whole list is compared, so a second note would fail the test too. The number in the file
    // name is the link's position, here 1.
    EXPECT_EQ(wb->saveNotes, std::vector<std::string>{
                                 "外部链接 [1] 没有所链接文件的路径，已写为“unknown-link-1.xlsx”，公式显示保存的值"});
    expectValid(path("book.xlsx"));
    EXPECT_NE(partOf(path("book.xlsx"), "xl/externalLinks/_rels/externalLink1.xml.rels")
                  .find("Target=\"unknown-link-1.xlsx\" TargetMode=\"External\""),
              std::string::npos);
    if (haveOpenpyxl()) {
        // 27 is the length of the expected line: 7 characters for "link 1 ", 19 for the file name
        // and 1 for the line feed.
        EXPECT_EQ(openpyxlLinks(path("book.xlsx")).substr(0, 27), "link 1 unknown-link-1.xlsx\n");
    }
    // The placeholder file doesn't exist, yet the results are the same as with a real target,
    // since they come from the cached values.
    if (haveLibreOffice()) { EXPECT_EQ(recalculated(path("book.xlsx"))["Sheet1"], "14,seven,12,#DIV/0!,#NAME?\n"); }
}

// ---- packages with links: order, removal, DDE and OLE links ----

TEST_F(ExternalLinks, LinksFollowTheModelsOrderAndRemovedOnesLeaveNothingBehind) {
    // Follows one workbook through three saves: two links as loaded, the same links in the
    // opposite order, and none.
    BookSpec spec;
    spec.sheets = {linkingSheet()};
    // A defined name that uses [2], so that link numbers are tested outside cell formulas too.
    spec.definedNames = "<definedName name=\"Far\">[2]Data!$A$1</definedName>";
    LinkSpec second = {"<externalBook r:id=\"rId1\"><sheetNames><sheetName val=\"Data\"/></sheetNames><sheetDataSet>"
                       "<sheetData sheetId=\"0\"><row r=\"1\"><cell r=\"A1\"><v>3</v></cell></row></sheetData>"
                       "</sheetDataSet></externalBook>",
                       pathRel("in/Data%20Q1.xlsx")};
    writeZip(path("src.xlsx"), withLinks(spec, {ratesLink(), second}));
    expectValid(path("src.xlsx"));

    auto wb = openWorkbook(path("src.xlsx"));
    ASSERT_EQ(wb->externalLinks.size(), 2u);
    // The target stays percent-encoded as it is in the relationships part; the space is not
    // decoded.
    EXPECT_EQ(wb->externalLinks[1].target, "in/Data%20Q1.xlsx");
    if (haveOpenpyxl()) { EXPECT_EQ(describe(wb->externalLinks), openpyxlLinks(path("src.xlsx"))); }

    // Swapped (as the edit layer would, renumbering the formulas with them).
    std::swap(wb->externalLinks[0], wb->externalLinks[1]);
    // The number in brackets is the link's position in the model, so after the swap Rates is [2]
    // and Data is [1]. The formulas and the name are changed to match before saving.
    wb->sheet(0).setFormula(1, 1, "[2]Rates!B2*2", Value::fromNumber(14));
    wb->sheet(0).setFormula(1, 2, "[2]Rates!C2", Value::fromString("seven"));
    wb->sheet(0).setFormula(1, 3, "SUM([2]Rates!B2:B3)", Value::fromNumber(12));
    wb->names[0].formula = "[1]Data!$A$1";
    saveWorkbook(*wb, path("swapped.xlsx"), FileFormat::Xlsx);
    expectValid(path("swapped.xlsx"));
    auto back = openWorkbook(path("swapped.xlsx"));
    EXPECT_EQ(back->externalLinks, wb->externalLinks);
    if (haveOpenpyxl()) { EXPECT_EQ(openpyxlLinks(path("swapped.xlsx")), describe(wb->externalLinks)); }
    if (haveLibreOffice()) { EXPECT_EQ(recalculated(path("swapped.xlsx"))["S"], "14,seven,12\n"); }

    // Every link gone: no list, no parts, no relationships, no content types.
    back->externalLinks.clear();
    // The formulas and the name that used the links go too, so nothing in the saved workbook
    // refers to a link that isn't there. The values stay 14, "seven" and 12.
    back->sheet(0).setFormula(1, 1, "7*2", Value::fromNumber(14));
    back->sheet(0).setValue(1, 2, Value::fromString("seven"));
    back->sheet(0).setValue(1, 3, Value::fromNumber(12));
    back->names.clear();
    saveWorkbook(*back, path("none.xlsx"), FileFormat::Xlsx);
    expectValid(path("none.xlsx"));
    EXPECT_TRUE(linkParts(path("none.xlsx")).empty());
    // The search text is the singular form, which finds both the list element and its entries.
    EXPECT_EQ(partOf(path("none.xlsx"), "xl/workbook.xml").find("externalReference"), std::string::npos);
    EXPECT_EQ(partOf(path("none.xlsx"), "xl/_rels/workbook.xml.rels").find("externalLink"), std::string::npos);
    EXPECT_EQ(partOf(path("none.xlsx"), "[Content_Types].xml").find("externalLink"), std::string::npos);
}

// The service and topic are attributes of the link itself, so it has no relationships and
// withLinks writes no relationships part for it.
const LinkSpec kDdeLink = {"<ddeLink ddeService=\"WINWORD\" ddeTopic=\"C:\\doc.docx\"><ddeItems>"
                           "<ddeItem name=\"Bookmark1\" advise=\"1\"><values><value t=\"str\"><val>hello</val></value></values></ddeItem>"
                           "</ddeItems></ddeLink>",
                           ""};
// An OLE link does name its file through a relationship, of the type oleObject instead of
// externalLinkPath.
const LinkSpec kOleLink = {"<oleLink r:id=\"rId1\" progId=\"Word.Document.12\"><oleItems><oleItem name=\"Item\" advise=\"1\"/>"
                           "</oleItems></oleLink>",
                           "<Relationship Id=\"rId1\" Type=\"" + std::string(kRel) +
                               "/oleObject\" Target=\"file:///C:\\doc.docx\" TargetMode=\"External\"/>"};

// DDE and OLE links are carried as Kind::Other and saved from the XML of the package they were
// loaded from. The test covers an unchanged save, a save with new positions, and a save into a
// workbook that doesn't have that XML.
TEST_F(ExternalLinks, DdeAndOleLinksAreWrittenFromTheirKeptParts) {
    BookSpec spec;
    spec.sheets = {linkingSheet()};
    writeZip(path("src.xlsx"), withLinks(spec, {ratesLink(), kDdeLink, kOleLink}));
    expectValid(path("src.xlsx"));
    auto wb = openWorkbook(path("src.xlsx"));
    ASSERT_EQ(wb->externalLinks.size(), 3u);
    const ExternalLink& dde = wb->externalLinks[1];
    EXPECT_EQ(dde.kind, ExternalLink::Kind::Other);
    // For DDE the target is put together from the service and the topic with a bar between them.
    EXPECT_EQ(dde.target, "WINWORD|C:\\doc.docx");
    ASSERT_EQ(dde.names.size(), 1u);
    EXPECT_EQ(dde.names[0].name, "Bookmark1");
    EXPECT_EQ(wb->externalLinks[2].kind, ExternalLink::Kind::Other);
    EXPECT_EQ(wb->externalLinks[2].target, "file:///C:\\doc.docx");

    saveWorkbook(*wb, path("same.xlsx"), FileFormat::Xlsx);
    EXPECT_EQ(linkParts(path("same.xlsx")), linkParts(path("src.xlsx")));

    // The workbook link changes and moves last: the other two are written as they were.
    std::string ddeXml = partOf(path("src.xlsx"), "xl/externalLinks/externalLink2.xml");
    std::string oleXml = partOf(path("src.xlsx"), "xl/externalLinks/externalLink3.xml");
    std::string oleRels = partOf(path("src.xlsx"), "xl/externalLinks/_rels/externalLink3.xml.rels");
    // Changes the workbook link, so its part can't be copied as it was, while the other two links
    // stay equal to what was loaded.
    wb->externalLinks[0].sheets[0].put(9, 9, Value::fromNumber(1));
    // Moves the first link to the end: Rates, DDE, OLE becomes DDE, OLE, Rates. Rates is now [3],
    // and the formulas below are renumbered to match.
    std::rotate(wb->externalLinks.begin(), wb->externalLinks.begin() + 1, wb->externalLinks.end());
    wb->sheet(0).setFormula(1, 1, "[3]Rates!B2*2", Value::fromNumber(14));
    wb->sheet(0).setFormula(1, 2, "[3]Rates!C2", Value::fromString("seven"));
    wb->sheet(0).setFormula(1, 3, "SUM([3]Rates!B2:B3)", Value::fromNumber(12));
    saveWorkbook(*wb, path("moved.xlsx"), FileFormat::Xlsx);
    EXPECT_TRUE(wb->saveNotes.empty());
    expectValid(path("moved.xlsx"));
    // The DDE link was the second part and is now the first. Its bytes must be the same under the
    // new name, and likewise for the OLE link with its relationships.
    EXPECT_EQ(partOf(path("moved.xlsx"), "xl/externalLinks/externalLink1.xml"), ddeXml);
    EXPECT_EQ(partOf(path("moved.xlsx"), "xl/externalLinks/externalLink2.xml"), oleXml);
    EXPECT_EQ(partOf(path("moved.xlsx"), "xl/externalLinks/_rels/externalLink2.xml.rels"), oleRels);
    // The first position used to belong to Rates, which had a relationships part. The DDE link has
    // none, so no old one may be left under that name.
    EXPECT_TRUE(partOf(path("moved.xlsx"), "xl/externalLinks/_rels/externalLink1.xml.rels").empty());
    EXPECT_EQ(openWorkbook(path("moved.xlsx"))->externalLinks, wb->externalLinks);
    if (haveLibreOffice()) { EXPECT_EQ(recalculated(path("moved.xlsx"))["S"], "14,seven,12\n"); }

    // In a workbook of another origin the DDE link has no part to be written from: an
    // empty workbook link keeps the third link third.
    auto other = Workbook::createDefault();
    // Copies the model's links without the package they came from.
    other->externalLinks = {wb->externalLinks[0], wb->externalLinks[1], wb->externalLinks[2]};
    other->sheet(0).setFormula(1, 1, "[3]Rates!B2*2", Value::fromNumber(14));
    saveWorkbook(*other, path("other.xlsx"), FileFormat::Xlsx);
    // One note for each of the two links that had to be replaced, in order, and none for Rates,
    // which can be written from the model.
    EXPECT_EQ(other->saveNotes,
              (std::vector<std::string>{
                  "外部链接 [1] 是 DDE 或 OLE 链接，无法保存到 .xlsx 文件，已改为不含数据的工作簿链接，以保持其后链接的编号",
                  "外部链接 [2] 是 DDE 或 OLE 链接，无法保存到 .xlsx 文件，已改为不含数据的工作簿链接，以保持其后链接的编号"}));
    expectValid(path("other.xlsx"));
    auto otherBack = openWorkbook(path("other.xlsx"));
    ASSERT_EQ(otherBack->externalLinks.size(), 3u);
    EXPECT_EQ(otherBack->externalLinks[0].kind, ExternalLink::Kind::Workbook);
    // The substitute has no cached data but keeps the names, here Bookmark1.
    EXPECT_EQ(otherBack->externalLinks[0].names, wb->externalLinks[0].names);
    EXPECT_EQ(otherBack->externalLinks[2], wb->externalLinks[2]);
    if (haveOpenpyxl()) {
        std::string seen = openpyxlLinks(path("other.xlsx"));
        // What matters to the formulas is that Rates is still the third link.
        EXPECT_NE(seen.find("link 3 Rates.xlsx\nsheet 0 Rates\n"), std::string::npos) << seen;
    }
    if (haveLibreOffice()) { EXPECT_EQ(recalculated(path("other.xlsx"))["Sheet1"], "14\n"); }
}

// A package in the strict variant of the format uses other namespace URIs. A link written anew has
// to use them as well, instead of mixing the two variants in one package.
TEST_F(ExternalLinks, StrictPackagesGetStrictLinkParts) {
    BookSpec spec;
    spec.sheets = {linkingSheet()};
    auto parts = withLinks(spec, {ratesLink()});
    // Works on the text of a part. Relationship types begin with the second URI, so they are
    // converted along with the declarations. The search goes on after the inserted text, so a
    // replacement isn't scanned again.
    auto strict = [](std::string s) {
        const std::pair<std::string, std::string> swaps[] = {
            {kMain, "http://purl.oclc.org/ooxml/spreadsheetml/main"},
            {kRel, "http://purl.oclc.org/ooxml/officeDocument/relationships"},
        };
        for (const auto& [from, to] : swaps)
            for (size_t p = s.find(from); p != std::string::npos; p = s.find(from, p + to.size())) s.replace(p, from.size(), to);
        return s;
    };
    for (auto& [name, xml] : parts) xml = strict(xml);
    writeZip(path("strict.xlsx"), parts);
    auto wb = openWorkbook(path("strict.xlsx"));
    ASSERT_EQ(wb->externalLinks.size(), 1u);
    EXPECT_EQ(wb->externalLinks[0].target, "Rates.xlsx");
    // Changes the link so that its part is generated; an unchanged one would simply be kept with
    // its strict names.
    wb->externalLinks[0].sheets[0].put(9, 9, Value::fromNumber(1));
    saveWorkbook(*wb, path("out.xlsx"), FileFormat::Xlsx);
    std::string link = partOf(path("out.xlsx"), "xl/externalLinks/externalLink1.xml");
    EXPECT_NE(link.find("<externalLink xmlns=\"http://purl.oclc.org/ooxml/spreadsheetml/main\" "
                        "xmlns:r=\"http://purl.oclc.org/ooxml/officeDocument/relationships\">"),
              std::string::npos);
    EXPECT_NE(partOf(path("out.xlsx"), "xl/externalLinks/_rels/externalLink1.xml.rels")
                  .find("Type=\"http://purl.oclc.org/ooxml/officeDocument/relationships/externalLinkPath\""),
              std::string::npos);
    // The workbook's own relationship to the link part has to use the strict type as well.
    EXPECT_NE(partOf(path("out.xlsx"), "xl/_rels/workbook.xml.rels")
                  .find("Type=\"http://purl.oclc.org/ooxml/officeDocument/relationships/externalLink\""),
              std::string::npos);
    EXPECT_EQ(openWorkbook(path("out.xlsx"))->externalLinks, wb->externalLinks);
    if (haveLibreOffice()) { EXPECT_EQ(recalculated(path("out.xlsx"))["S"], "14,seven,12\n"); }
}

// ---- damage ----

struct Damaged {
    // Shown in failure messages, and also used as a switch: the test compares it with three names
    // to do damage that can't be expressed in a LinkSpec.
    const char* name;
    LinkSpec link;             // the second of two links; the first is ratesLink()
    // A case sets either this or the note, and that choice decides which half of the test runs.
    const char* refusal;       // part of the message when the workbook is refused, else nullptr
    const char* note;          // the note a save gives when it is read
    const char* part = "xl/externalLinks/externalLink2.xml";  // the part a refusal names
};

TEST_F(ExternalLinks, DamagedLinkPartsAreRefusedOrReadWithTheirNumberKept) {
    // Opens externalBook without closing it, so the cases can add their content and the end tag.
    // It lists a single sheet, which makes 0 the one valid sheet index.
    const std::string book = "<externalBook r:id=\"rId1\"><sheetNames><sheetName val=\"A\"/></sheetNames>";
    // The cases up to "broken relationships" hold content that can't be read and must be refused.
    // The last four lack something but can be read as a link without data. XFE1 is one column past
    // XFD, the last column of a sheet, and the sheet numbers 3 and 1 are beyond the single sheet
    // A.
    const Damaged cases[] = {
        {"not XML", {"<externalBook r:id=\"rId1\"><sheetNames>", pathRel("x.xlsx")}, "不是有效的 XML", nullptr},
        {"row without number", {book + "<sheetDataSet><sheetData sheetId=\"0\"><row><cell r=\"A1\"><v>1</v></cell></row>"
                                       "</sheetData></sheetDataSet></externalBook>", pathRel("x.xlsx")},
         "行号无效", nullptr},
        {"cell beyond the sheet", {book + "<sheetDataSet><sheetData sheetId=\"0\"><row r=\"1\"><cell r=\"XFE1\"><v>1</v></cell>"
                                          "</row></sheetData></sheetDataSet></externalBook>", pathRel("x.xlsx")},
         "单元格引用无效", nullptr},
        {"number that is none", {book + "<sheetDataSet><sheetData sheetId=\"0\"><row r=\"1\"><cell r=\"A1\"><v>12abc</v></cell>"
                                        "</row></sheetData></sheetDataSet></externalBook>", pathRel("x.xlsx")},
         "A1 的数值无效", nullptr},
        {"logical value that is none", {book + "<sheetDataSet><sheetData sheetId=\"0\"><row r=\"1\"><cell r=\"A1\" t=\"b\">"
                                               "<v>yes</v></cell></row></sheetData></sheetDataSet></externalBook>", pathRel("x.xlsx")},
         "逻辑值无效", nullptr},
        {"cache of a sheet not listed", {book + "<sheetDataSet><sheetData sheetId=\"3\"/></sheetDataSet></externalBook>",
                                         pathRel("x.xlsx")},
         "工作表编号“3”不存在", nullptr},
        {"name of a sheet not listed", {book + "<definedNames><definedName name=\"N\" sheetId=\"1\"/></definedNames></externalBook>",
                                        pathRel("x.xlsx")},
         "工作表编号 1 不存在", nullptr},
        {"unknown cell type", {book + "<sheetDataSet><sheetData sheetId=\"0\"><row r=\"1\"><cell r=\"A1\" t=\"q\"><v>1</v></cell>"
                                      "</row></sheetData></sheetDataSet></externalBook>", pathRel("x.xlsx")},
         "类型“q”无效", nullptr},
        {"entity declaration", {"<externalBook r:id=\"rId1\"/>", pathRel("x.xlsx")}, "文档类型或实体声明", nullptr},
        {"broken relationships", {"<externalBook r:id=\"rId1\"/>", "<Relationship Id=\"rId1\""}, "不是有效的 XML", nullptr,
         "xl/externalLinks/_rels/externalLink2.xml.rels"},
        {"no relationship for the file", {book + "</externalBook>", ""}, nullptr,
         "外部链接 [2]（xl/externalLinks/externalLink2.xml）没有注明所链接的文件"},
        {"empty link", {"", ""}, nullptr, "外部链接 [2]（xl/externalLinks/externalLink2.xml）是空的，公式中的 [2] 没有可用的值"},
        {"missing part", {"", ""}, nullptr, "外部链接 [2] 的部件 xl/externalLinks/externalLink2.xml 缺失，公式中的 [2] 没有可用的值"},
        {"missing relationship", {"", ""}, nullptr, "外部链接 [2] 的关系“rId202”缺失，公式中的 [2] 没有可用的值"},
    };
    for (const Damaged& c : cases) {
        SCOPED_TRACE(c.name);
        BookSpec spec;
        spec.sheets = {linkingSheet()};
        auto parts = withLinks(spec, {ratesLink(), c.link});
        std::string& second = parts["xl/externalLinks/externalLink2.xml"];
        // Goes between the XML declaration and the root element, the place where a document type
        // declaration is allowed.
        if (std::string(c.name) == "entity declaration")
            second.insert(second.find("<externalLink"), "<!DOCTYPE externalLink [<!ENTITY e \"x\">]>");
        if (std::string(c.name) == "missing part") parts.erase("xl/externalLinks/externalLink2.xml");
        if (std::string(c.name) == "missing relationship") {
            std::string& rels = parts["xl/_rels/workbook.xml.rels"];
            size_t at = rels.find("<Relationship Id=\"rId202\"");
            // Adding 2 takes in the "/>" itself, so the whole element is removed and the list
            // stays well formed. The link part and the reference to it remain.
            rels.erase(at, rels.find("/>", at) + 2 - at);
        }
        std::string file = path("damaged.xlsx");
        writeZip(file, parts);
        if (c.refusal) {
            // The refusal has to be an Error of kind Corrupt. A return without an exception is
            // recorded as a failure, and another type of exception isn't caught here, so it fails
            // the test too.
            try {
                openWorkbook(file);
                ADD_FAILURE() << "read without complaint";
            } catch (const Error& e) {
                EXPECT_EQ(e.kind(), ErrorKind::Corrupt);
                std::string what = e.what();
                // A user has to be able to find the fault, so the message must name the file, the
                // part inside it and the reason.
                EXPECT_NE(what.find(file), std::string::npos) << what;
                EXPECT_NE(what.find(c.part), std::string::npos) << what;
                EXPECT_NE(what.find(c.refusal), std::string::npos) << what;
            }
            // A refused workbook has no model, so the checks below don't apply to it.
            continue;
        }
        // Read: the second link is there (so the numbers after it hold), without data.
        auto wb = openWorkbook(file);
        // Dropping the damaged link would give later links the wrong numbers, so it stays in the
        // list as an empty entry.
        ASSERT_EQ(wb->externalLinks.size(), 2u);
        EXPECT_EQ(wb->externalLinks[0].target, "Rates.xlsx");
        EXPECT_TRUE(wb->externalLinks[1].target.empty());
        saveWorkbook(*wb, path("kept.xlsx"), FileFormat::Xlsx);
        // A save without changes reports what was wrong with the link, as the single note.
        EXPECT_EQ(wb->saveNotes, std::vector<std::string>{c.note});
        // Written anew, the package is whole again.
        wb->externalLinks[0].sheets[0].put(9, 9, Value::fromNumber(1));
        saveWorkbook(*wb, path("fixed.xlsx"), FileFormat::Xlsx);
        // Changing the first link causes the links to be written anew. The second has no target,
        // so it gets a placeholder file, and the note about that replaces the one about the
        // damage.
        EXPECT_EQ(wb->saveNotes, std::vector<std::string>{
                                     "外部链接 [2] 没有所链接文件的路径，已写为“unknown-link-2.xlsx”，公式显示保存的值"});
        expectValid(path("fixed.xlsx"));
        EXPECT_EQ(openWorkbook(path("fixed.xlsx"))->externalLinks[1].target, "unknown-link-2.xlsx");
    }
}

// Values as other writers put them: strings marked "s" (there is no table to index),
// control characters escaped, blank cells, cells without a reference.
TEST_F(ExternalLinks, CachedValuesOfEveryKindRoundTrip) {
    // The second cell has no reference and takes the column after the one before it, so following
    // B4 it is C4. E4 is blank, and F4 has a tab and a bell character in the _xHHHH_ notation.
    LinkSpec link = {"<externalBook r:id=\"rId1\"><sheetNames><sheetName val=\"A\"/></sheetNames><sheetDataSet>"
                     "<sheetData sheetId=\"0\"><row r=\"4\"><cell r=\"B4\" t=\"s\"><v>plain</v></cell>"
                     "<cell><v>2.5</v></cell><cell r=\"E4\"/><cell r=\"F4\" t=\"str\"><v>tab_x0009_bell_x0007_</v></cell>"
                     "<cell r=\"G4\" t=\"e\"><v>#SPILL!</v></cell><cell r=\"H4\" t=\"b\"><v>0</v></cell>"
                     "<cell r=\"I4\" t=\"str\"><v xml:space=\"preserve\"> edge </v></cell></row></sheetData></sheetDataSet>"
                     "</externalBook>",
                     pathRel("a.xlsx")};
    BookSpec spec;
    spec.sheets = {SheetSpec{"S", "<sheetData/>", {}, {}}};
    writeZip(path("src.xlsx"), withLinks(spec, {link}));
    auto wb = openWorkbook(path("src.xlsx"));
    const ExternalSheet& a = wb->externalLinks.at(0).sheets.at(0);
    // Seven includes the blank E4, which is kept as a cell with an empty value.
    ASSERT_EQ(a.cells.size(), 7u);
    EXPECT_EQ(a.find(4, 2)->value, Value::fromString("plain"));
    EXPECT_EQ(a.find(4, 3)->value, Value::fromNumber(2.5));  // follows B4
    EXPECT_EQ(a.find(4, 5)->value, Value::empty());
    // _x0009_ and _x0007_ are decoded to the characters with those codes, so the model holds the
    // real text.
    EXPECT_EQ(a.find(4, 6)->value, Value::fromString("tab\tbell\x07"));
    // This error value is kept as text instead of an error code.
    EXPECT_EQ(a.find(4, 7)->value, Value::fromString("#SPILL!"));
    EXPECT_EQ(a.find(4, 8)->value, Value::fromBool(false));
    // The spaces at both ends must survive, as xml:space="preserve" asks.
    EXPECT_EQ(a.find(4, 9)->value, Value::fromString(" edge "));

    // This text looks like an escape but isn't one. If it were written as it is, reading it back
    // would turn _x0041_ into "A", so its first underscore has to be written as _x005F_.
    wb->externalLinks[0].sheets[0].put(5, 1, Value::fromString("_x0041_ stays"));
    saveWorkbook(*wb, path("out.xlsx"), FileFormat::Xlsx);
    expectValid(path("out.xlsx"));
    EXPECT_EQ(openWorkbook(path("out.xlsx"))->externalLinks, wb->externalLinks);
    if (haveOpenpyxl()) {
        std::string seen = openpyxlLinks(path("out.xlsx"));
        EXPECT_NE(seen.find("cell 0 B4 str plain\ncell 0 C4 n 2.5\ncell 0 E4 - \n"), std::string::npos) << seen;
        // The two spaces before "edge" are the separator and the text's own first space. The value
        // of A5 appears here in its escaped form, as it is stored in the file, while the model
        // comparison above checks that this reader decodes it.
        EXPECT_NE(seen.find("cell 0 H4 b 0\ncell 0 I4 str  edge \ncell 0 A5 str _x005F_x0041_ stays\n"), std::string::npos)
            << seen;
    }
}

}  // namespace
}  // namespace korvane::engine::xlsx
