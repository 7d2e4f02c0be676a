// Real .xls files from the corpus: the reader against xlrd, refusals, and
// (with the writer) open-save-reopen checks against xlrd, gnumeric and LibreOffice.

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <sstream>

#include "engine/cfb/compound_file.h"
#include "engine/edit/structure.h"
#include "engine/io/workbook_io.h"
#include "engine/xls/xls_data.h"
#include "engine/model/error.h"
#include "engine/model/text_case.h"
#include "xls_test_support.h"

using namespace korvane;
using namespace korvane::engine;
using namespace xls_test;

std::string numberKey(double d) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.17g", d);
    return buf;
}

namespace {

std::string escaped(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '\\') out += "\\\\";
        else if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else out += c;
    }
    return out;
}

std::map<std::string, std::pair<int, std::string>> modelCells(Workbook& wb) {
    std::map<std::string, std::pair<int, std::string>> out;
    for (size_t si = 0; si < wb.sheetCount(); ++si) {
        Sheet& s = wb.sheet(si);
        if (!s.isWorksheet()) continue;
        for (const Row& r : s.rows()) {
            for (const Cell& c : r.cells) {
                Value v = s.value(r.index, c.col);
                std::string key = std::to_string(si) + "\t" + std::to_string(r.index - 1) + "\t" + std::to_string(c.col - 1);
                switch (v.type) {
                    case ValueType::Empty: break;
                    case ValueType::String:
                        if (!v.text.empty()) out[key] = {1, escaped(v.text)};
                        break;
                    case ValueType::Number: out[key] = {2, numberKey(v.number)}; break;
                    case ValueType::Boolean: out[key] = {4, v.boolean ? "1" : "0"}; break;
                    case ValueType::Error: out[key] = {5, std::to_string(int(v.error))}; break;
                }
            }
        }
    }
    return out;
}


std::vector<CorpusFile> biff8Readable() {
    std::vector<CorpusFile> out;
    for (auto& f : oleCorpus())
        if (f.format == "biff8" && f.xlrdOpens && f.encrypted.empty()) out.push_back(f);
    return out;
}

std::map<std::string, std::pair<int, std::string>> xlrdCells(const std::vector<std::string>& lines) {
    std::map<std::string, std::pair<int, std::string>> out;
    for (const std::string& l : lines) {
        std::vector<std::string> f;
        std::stringstream ss(l);
        std::string part;
        for (int i = 0; i < 4 && std::getline(ss, part, '\t'); ++i) f.push_back(part);
        std::string rest;
        std::getline(ss, rest, '\0');
        if (f.size() < 4) continue;
        int type = std::stoi(f[3]);
        std::string value = rest;
        if (type == 1 && value.empty()) continue;
        if (type == 2) value = numberKey(std::strtod(value.c_str(), nullptr));
        if (type == 4 || type == 5) value = std::to_string(std::stoi(value));
        out[f[0] + "\t" + f[1] + "\t" + f[2]] = {type, value};
    }
    return out;
}

}  // namespace

TEST(XlsCorpus, ReaderSeesTheSameCellsAsXlrd) {
    auto files = biff8Readable();
    if (files.empty()) GTEST_SKIP() << "corpus not found at " << corpusDir();
    if (!havePython()) GTEST_SKIP() << "python3-xlrd missing";
    std::vector<std::string> paths;
    for (const CorpusFile& f : files) paths.push_back(f.path);
    auto dumps = xlrdDumpAll(paths, false);
    for (const CorpusFile& f : files) {
        SCOPED_TRACE(f.relative);
        if (!dumps.count(f.path)) continue;  // xlrd's own limits
        auto wb = openWorkbook(f.path);
        auto mine = modelCells(*wb);
        auto theirs = xlrdCells(dumps[f.path]);
        size_t shown = 0;
        for (auto& [key, tv] : theirs) {
            auto it = mine.find(key);
            if (it == mine.end()) {
                if (shown++ < 5) ADD_FAILURE() << "missing cell " << key << " = " << tv.second;
                continue;
            }
            if (it->second != tv && shown++ < 5)
                ADD_FAILURE() << "cell " << key << ": " << it->second.second << " vs xlrd " << tv.second;
        }
        for (auto& [key, tv] : mine)
            if (!theirs.count(key) && shown++ < 5) ADD_FAILURE() << "extra cell " << key << " = " << tv.second;
    }
}

TEST(XlsCorpus, FilesWeCannotReadAreRefusedWithTheirReason) {
    auto files = oleCorpus();
    if (files.empty()) GTEST_SKIP() << "corpus not found at " << corpusDir();
    for (const CorpusFile& f : files) {
        SCOPED_TRACE(f.relative);
        ErrorKind expected;
        std::string phrase;
        if (f.format == "biff5") {
            expected = ErrorKind::Unsupported;
            phrase = "不支持 Excel 5.0/95 或更早格式的工作簿";
        } else if (!f.encrypted.empty()) {
            expected = ErrorKind::Encrypted;
            phrase = "文件已加密（受密码保护），无法处理";
        } else if (f.format == "cfb-damaged") {
            expected = ErrorKind::Corrupt;
            phrase = "已损坏";
        } else {
            // Readable or deliberately damaged BIFF8: either opens or is refused as damaged.
            try {
                openWorkbook(f.path);
            } catch (const Error& e) {
                EXPECT_EQ(e.kind(), ErrorKind::Corrupt) << e.what();
                EXPECT_TRUE(f.broken || !f.xlrdOpens) << e.what();
            }
            continue;
        }
        try {
            openWorkbook(f.path);
            ADD_FAILURE() << "opened";
        } catch (const Error& e) {
            EXPECT_EQ(e.kind(), expected) << e.what();
            EXPECT_NE(std::string(e.what()).find(phrase), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(f.relative), std::string::npos) << e.what();
        }
    }
}

namespace {

// gnumeric's complaints without the process id and the time stamp.
std::set<std::string> complaints(const std::string& text) {
    std::set<std::string> out;
    std::stringstream ss(text);
    std::string line;
    while (std::getline(ss, line)) {
        auto stars = line.find("**: ");
        if (stars != std::string::npos) {
            line = line.substr(stars + 4);
            auto space = line.find(' ');
            if (space != std::string::npos) line = line.substr(space + 1);  // time stamp
        }
        if (!line.empty()) out.insert(line);
    }
    return out;
}

struct Saved {
    CorpusFile source;
    std::string copy;
};

std::vector<Saved> saveAll(const TempDir& dir) {
    std::vector<Saved> out;
    for (const CorpusFile& f : biff8Readable()) {
        auto wb = openWorkbook(f.path);
        std::string copy = dir.file(fs::path(f.path).filename().string());
        saveWorkbook(*wb, copy, FileFormat::Xls);
        out.push_back({f, copy});
    }
    return out;
}

// xlrd (with formatting) opens every copy of a source it opens, and sees the same cells.
void expectSameXlrdCells(const std::vector<Saved>& saved) {
    std::vector<std::string> all;
    for (const Saved& s : saved) {
        all.push_back(s.source.path);
        all.push_back(s.copy);
    }
    auto dumps = xlrdDumpAll(all);
    for (const Saved& s : saved) {
        SCOPED_TRACE(s.source.relative);
        auto before = dumps.find(s.source.path);
        if (before == dumps.end()) continue;  // xlrd trips over records we carry through unchanged
        auto after = dumps.find(s.copy);
        ASSERT_NE(after, dumps.end()) << "xlrd refuses the copy";
        EXPECT_EQ(xlrdCells(after->second), xlrdCells(before->second));
    }
}

}  // namespace

TEST(XlsCorpus, SavedCopiesOpenInXlrdWithTheSameCells) {
    auto files = biff8Readable();
    if (files.empty()) GTEST_SKIP() << "corpus not found at " << corpusDir();
    if (!havePython()) GTEST_SKIP() << "python3-xlrd missing";
    TempDir dir;
    expectSameXlrdCells(saveAll(dir));
}

TEST(XlsCorpus, GnumericFindsNothingNewInSavedCopies) {
    auto files = biff8Readable();
    if (files.empty()) GTEST_SKIP() << "corpus not found at " << corpusDir();
    if (!haveSsconvert()) GTEST_SKIP() << "ssconvert missing";
    TempDir dir;
    std::vector<Saved> saved = saveAll(dir);
    // All conversions at once, several at a time; each one's complaints go to a file of its own.
    std::string jobs;
    size_t k = 0;
    for (const Saved& s : saved) {
        for (const std::string& f : {s.source.path, s.copy}) {
            std::string n = std::to_string(k++);
            jobs += "ssconvert -S " + quote(f) + " " + quote(dir.file("gn-" + n + "-%s.csv")) + " 2>" +
                    quote(dir.file("gn-" + n + ".err")) + " >/dev/null\n";
        }
    }
    { std::ofstream(dir.file("jobs.txt")) << jobs; }
    run("xargs -P 8 -I{} -d '\\n' sh -c {} < " + quote(dir.file("jobs.txt")), nullptr, 300);
    auto errors = [&](size_t n) {
        std::ifstream in(dir.file("gn-" + std::to_string(n) + ".err"));
        std::stringstream ss;
        ss << in.rdbuf();
        return complaints(ss.str());
    };
    size_t sourcesWithComplaints = 0;
    for (size_t i = 0; i < saved.size(); ++i) {
        SCOPED_TRACE(saved[i].source.relative);
        if (saved[i].source.broken) continue;  // damaged on purpose: gnumeric's view of the damage may shift
        auto before = errors(2 * i), after = errors(2 * i + 1);
        if (!before.empty()) ++sourcesWithComplaints;
        for (const std::string& c : after) EXPECT_TRUE(before.count(c)) << "new complaint: " << c;
    }
    EXPECT_GT(sourcesWithComplaints, 0u);  // gnumeric did run: some sources have known flaws
}

// Through the .xlsx codec and back: .xls -> .xlsx -> .xls. Workbooks with chart
// sheets stay out (the .xlsx writer does not make charts).
std::vector<Saved> convertAll(const TempDir& dir) {
    std::vector<Saved> out;
    for (const CorpusFile& f : biff8Readable()) {
        auto wb = openWorkbook(f.path);
        bool charts = false;
        for (size_t i = 0; i < wb->sheetCount(); ++i) charts = charts || wb->sheet(i).kind() == SheetKind::Chart;
        if (charts) continue;
        std::string stem = fs::path(f.path).stem().string();
        std::string xlsx = dir.file(stem + ".xlsx");
        saveWorkbook(*wb, xlsx, FileFormat::Xlsx);
        auto middle = openWorkbook(xlsx);
        fs::create_directories(dir.path / "back");
        std::string back = (dir.path / "back" / (stem + ".xls")).string();
        saveWorkbook(*middle, back, FileFormat::Xls);
        out.push_back({f, back});
    }
    return out;
}

void expectSameLibreOfficeText(const TempDir& dir, const std::vector<Saved>& saved, const std::vector<Saved>& converted);

TEST(XlsCorpus, ConvertedToXlsxAndBackOpensInXlrdWithTheSameCells) {
    auto files = biff8Readable();
    if (files.empty()) GTEST_SKIP() << "corpus not found at " << corpusDir();
    if (!havePython()) GTEST_SKIP() << "python3-xlrd missing";
    TempDir dir;
    expectSameXlrdCells(convertAll(dir));
}

// openpyxl refuses a whole style sheet over one value outside the schema (a font
// family of 16, as some legacy writers store it), so every converted copy must load.
TEST(XlsCorpus, ConvertedToXlsxOpensInOpenpyxl) {
    auto files = biff8Readable();
    if (files.empty()) GTEST_SKIP() << "corpus not found at " << corpusDir();
    if (!havePython() || run("/usr/bin/python3 -c 'import openpyxl' 2>/dev/null") != 0)
        GTEST_SKIP() << "python3-openpyxl missing";
    TempDir dir;
    std::string args;
    for (const Saved& s : convertAll(dir))
        args += " " + quote(dir.file(fs::path(s.source.path).stem().string() + ".xlsx"));
    const std::string script =
        "import sys, warnings, openpyxl\n"
        "warnings.simplefilter('ignore')\n"
        "for f in sys.argv[1:]:\n"
        "  try:\n"
        "    openpyxl.load_workbook(f)\n"
        "  except Exception as e:\n"
        "    print(f + ': ' + type(e).__name__ + ': ' + str(e))\n";
    std::string failures;
    run("/usr/bin/python3 -c " + quote(script) + args + " 2>/dev/null", &failures, 300);
    EXPECT_EQ(failures, "");
}

// Saved copies, and copies converted to .xlsx and back, show LibreOffice the same
// cell texts as their sources (one LibreOffice call per side: start-up is most of its cost).
TEST(XlsCorpus, LibreOfficeShowsTheSameTextForSavedAndConvertedCopies) {
    auto files = biff8Readable();
    if (files.empty()) GTEST_SKIP() << "corpus not found at " << corpusDir();
    if (!haveLibreOffice()) GTEST_SKIP() << "LibreOffice missing";
    TempDir dir;
    std::vector<Saved> saved = saveAll(dir);
    TempDir other;
    std::vector<Saved> converted = convertAll(other);
    expectSameLibreOfficeText(dir, saved, converted);
}

void expectSameLibreOfficeText(const TempDir& dir, const std::vector<Saved>& saved, const std::vector<Saved>& converted) {
    auto convert = [&](const std::vector<std::string>& files, const std::string& name) {
        std::string out = dir.file(name);
        fs::create_directories(out);
        std::string list;
        for (const auto& f : files) list += " " + quote(f);
        run("soffice --headless --norestore -env:UserInstallation=file://" + dir.file("profile-" + name) +
                " --convert-to 'csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,false,false,false,-1'"
                " --outdir " + quote(out) + list + " >/dev/null 2>&1",
            nullptr, 600);
        return out;
    };
    std::vector<std::string> sources, copies;
    for (const Saved& s : saved) {
        sources.push_back(s.source.path);
        copies.push_back(s.copy);
    }
    std::vector<std::string> backs;
    for (const Saved& s : converted) backs.push_back(s.copy);
    std::string a = convert(sources, "source"), b = convert(copies, "copy"), c = convert(backs, "back");
    auto text = [](const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    };
    std::set<std::string> convertedStems;
    for (const Saved& s : converted) convertedStems.insert(fs::path(s.copy).stem().string());
    size_t compared = 0;
    for (auto& e : fs::directory_iterator(a)) {
        std::string name = e.path().filename().string();
        SCOPED_TRACE(name);
        fs::path copy = fs::path(b) / name;
        ASSERT_TRUE(fs::exists(copy)) << "LibreOffice could not read the copy";
        std::string source = text(e.path());
        EXPECT_EQ(text(copy), source) << "saved copy";
        ++compared;
        bool wasConverted = false;
        for (const std::string& stem : convertedStems)
            if (name.rfind(stem + "-", 0) == 0) wasConverted = true;
        if (wasConverted) {
            fs::path back = fs::path(c) / name;
            ASSERT_TRUE(fs::exists(back)) << "LibreOffice could not read the converted copy";
            EXPECT_EQ(text(back), source) << "converted to .xlsx and back";
        }
    }
    EXPECT_GE(compared, saved.size());  // at least one text per workbook
}

TEST(XlsCorpus, SavedCopiesKeepCommentsLinksAndTheOtherStreams) {
    auto files = biff8Readable();
    if (files.empty()) GTEST_SKIP() << "corpus not found at " << corpusDir();
    if (!havePython()) GTEST_SKIP() << "python3-xlrd missing";
    TempDir dir;
    const std::string script =
        "import sys, xlrd\n"
        "for f in sys.argv[1:]:\n"
        "  try:\n"
        "    b = xlrd.open_workbook(f, formatting_info=True, logfile=open('/dev/null','w'))\n"
        "  except Exception:\n"
        "    continue\n"
        "  print('\\x01' + f)\n"
        "  for s in b.sheets(): print(s.name, len(s.cell_note_map), len(s.hyperlink_list), len(s.merged_cells))\n";
    std::vector<Saved> saved = saveAll(dir);
    std::string args;
    for (const Saved& s : saved) args += " " + quote(s.source.path) + " " + quote(s.copy);
    std::string all;
    run("/usr/bin/python3 -c " + quote(script) + args, &all, 300);
    std::map<std::string, std::string> seen;
    {
        std::stringstream ss(all);
        std::string line, current;
        while (std::getline(ss, line)) {
            if (!line.empty() && line[0] == '\x01') current = line.substr(1);
            else seen[current] += line + "\n";
        }
    }
    size_t withComments = 0;
    for (const Saved& s : saved) {
        SCOPED_TRACE(s.source.relative);
        if (!seen.count(s.source.path)) continue;
        ASSERT_TRUE(seen.count(s.copy)) << "xlrd refuses the copy";
        std::string before = seen[s.source.path], after = seen[s.copy];
        EXPECT_EQ(after, before);
        std::stringstream lines(before);
        std::string line;
        while (std::getline(lines, line)) {
            std::stringstream f(line);
            std::vector<std::string> w;
            std::string x;
            while (f >> x) w.push_back(x);
            if (w.size() >= 3 && w[w.size() - 3] != "0") ++withComments;
        }
        // Every stream but the workbook's goes back byte for byte.
        auto load = [](const std::string& p) {
            std::ifstream in(p, std::ios::binary);
            std::vector<char> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            return cfb::parse(b.data(), b.size(), p);
        };
        cfb::CompoundFile a = load(s.source.path), b = load(s.copy);
        std::function<void(const cfb::Entry&, const cfb::Entry&)> same = [&](const cfb::Entry& x, const cfb::Entry& y) {
            for (const cfb::Entry& c : x.children) {
                if (&x == &a.root && equalsIgnoreCase(c.utf8Name(), "Workbook")) continue;
                if (c.damaged) continue;
                const cfb::Entry* d = y.child(c.utf8Name());
                ASSERT_NE(d, nullptr) << c.utf8Name();
                EXPECT_TRUE(c.data == d->data) << c.utf8Name();
                same(c, *d);
            }
        };
        same(a.root, b.root);
    }
    EXPECT_GT(withComments, 0u);
}

TEST(XlsCorpus, HyperlinksAndCommentsMoveUpWithDeletedRows) {
    std::string path = corpusDir() + "/PHPOffice-PhpSpreadsheet/samples/templates/30template.xls";
    if (!fs::exists(path)) GTEST_SKIP() << "corpus file missing: " << path;
    if (!havePython()) GTEST_SKIP() << "python3-xlrd missing";
    auto wb = openWorkbook(path);
    edit::deleteRows(wb->sheet(0), 1, 2);
    TempDir dir;
    std::string copy = dir.file("deleted.xls");
    saveWorkbook(*wb, copy, FileFormat::Xls);
    std::string out;
    const std::string script =
        "import sys, xlrd\n"
        "b = xlrd.open_workbook(sys.argv[1], formatting_info=True, logfile=open('/dev/null','w'))\n"
        "s = b.sheet_by_index(0)\n"
        "print(sorted((h.frowx, h.fcolx) for h in s.hyperlink_list), sorted(s.cell_note_map))\n";
    ASSERT_EQ(run("/usr/bin/python3 -c " + quote(script) + " " + quote(copy), &out), 0) << out;
    // Before: links on rows 17 and 18 (0-based), comments on rows 5 to 7.
    EXPECT_EQ(out, "[(15, 4), (16, 4)] [(3, 4), (4, 4), (5, 4)]\n");
}

TEST(XlsCorpus, ChartSheetsKeepTheirDataSheetWhenSheetsMove) {
    std::string path = corpusDir() + "/apache-poi/test-data/spreadsheet/44010-TwoCharts.xls";
    if (!fs::exists(path)) GTEST_SKIP() << "corpus file missing: " << path;
    auto referenced = [](Workbook& wb) {
        std::set<std::string> names;
        auto* d = dynamic_cast<xls::WorkbookData*>(wb.codecData.get());
        for (const xls::Xti& x : d->xtis)
            if (x.supBook < d->supBooks.size() && d->supBooks[x.supBook].self && x.firstTab >= 0 &&
                size_t(x.firstTab) < wb.sheetCount())
                names.insert(wb.sheet(size_t(x.firstTab)).name());
        return names;
    };
    auto wb = openWorkbook(path);
    auto before = referenced(*wb);
    ASSERT_FALSE(before.empty());
    edit::copySheet(wb->sheet(0), *wb, 0);  // every tab moves one place to the right
    TempDir dir;
    std::string copy = dir.file("moved.xls");
    saveWorkbook(*wb, copy, FileFormat::Xls);
    auto back = openWorkbook(copy);
    EXPECT_EQ(referenced(*back).count(*before.begin()), 1u);
    EXPECT_EQ(back->sheet(2).kind(), SheetKind::Chart);
}

TEST(XlsCorpus, GnumericReadsTheSameFormulasFromSavedCopies) {
    auto files = biff8Readable();
    if (files.empty()) GTEST_SKIP() << "corpus not found at " << corpusDir();
    if (!haveSsconvert() || !havePython()) GTEST_SKIP() << "ssconvert or python3 missing";
    TempDir dir;
    std::vector<Saved> saved = saveAll(dir);
    // gnumeric turns each file into .xlsx; openpyxl lists the formulas it wrote.
    std::string jobs;
    std::vector<std::string> xlsx;
    for (size_t i = 0; i < saved.size(); ++i) {
        for (int side = 0; side < 2; ++side) {
            std::string out = dir.file("f-" + std::to_string(i) + "-" + std::to_string(side) + ".xlsx");
            xlsx.push_back(out);
            jobs += "ssconvert " + quote(side ? saved[i].copy : saved[i].source.path) + " " + quote(out) +
                    " >/dev/null 2>&1\n";
        }
    }
    { std::ofstream(dir.file("jobs.txt")) << jobs; }
    run("xargs -P 8 -I{} -d '\\n' sh -c {} < " + quote(dir.file("jobs.txt")), nullptr, 300);
    const std::string script =
        "import sys, os, warnings, openpyxl\n"
        "warnings.simplefilter('ignore')\n"
        "for f in sys.argv[1:]:\n"
        "  print('\\x01' + f)\n"
        "  try:\n"
        "    wb = openpyxl.load_workbook(f)\n"
        "  except Exception:\n"
        "    print('!unreadable')\n"
        "    continue\n"
        "  for ws in wb.worksheets:\n"
        "    for row in ws.iter_rows():\n"
        "      for c in row:\n"
        "        if isinstance(c.value, str) and c.value.startswith('='):\n"
        "          print(ws.title + '!' + c.coordinate + '\\t' + c.value)\n";
    std::string args;
    for (const auto& f : xlsx) args += " " + quote(f);
    std::string all;
    run("/usr/bin/python3 -c " + quote(script) + args + " 2>/dev/null", &all, 300);
    std::map<std::string, std::set<std::string>> formulas;
    {
        std::stringstream ss(all);
        std::string line, current;
        while (std::getline(ss, line)) {
            if (!line.empty() && line[0] == '\x01') {
                current = line.substr(1);
                formulas[current];
            } else {
                formulas[current].insert(line);
            }
        }
    }
    size_t total = 0;
    for (size_t i = 0; i < saved.size(); ++i) {
        SCOPED_TRACE(saved[i].source.relative);
        const auto& a = formulas[xlsx[2 * i]];
        const auto& b = formulas[xlsx[2 * i + 1]];
        total += a.size();
        size_t shown = 0;
        for (const std::string& f : a) {
            if (!b.count(f) && shown++ < 3) ADD_FAILURE() << "formula lost or changed: " << f;
        }
        for (const std::string& f : b)
            if (!a.count(f) && shown++ < 6) ADD_FAILURE() << "formula not in the source: " << f;
    }
    EXPECT_GT(total, 1000u);
}

TEST(XlsCorpus, FormulasOnOtherSheetsReadRefAfterTheirSheetIsDeleted) {
    std::string path = corpusDir() + "/SheetJS-test_files/internal_link.xls";
    if (!fs::exists(path)) GTEST_SKIP() << "corpus file missing: " << path;
    auto wb = openWorkbook(path);
    ASSERT_EQ(wb->sheetCount(), 2u);
    wb->sheet(0).setFormula(20, 1, "Sheet2!A1", Value::fromNumber(0));
    edit::deleteSheet(*wb, 1);
    edit::copySheet(wb->sheet(0), *wb, 1);  // a new sheet where the deleted one was
    TempDir dir;
    std::string copy = dir.file("deleted.xls");
    saveWorkbook(*wb, copy, FileFormat::Xls);
    auto back = openWorkbook(copy);
    ASSERT_EQ(back->sheetCount(), 2u);
    EXPECT_EQ(back->sheet(0).formula(20, 1).value_or(""), "#REF!");
    // The kept links' references follow their own sheets only.
    auto* d = dynamic_cast<xls::WorkbookData*>(back->codecData.get());
    ASSERT_NE(d, nullptr);
    for (const xls::Xti& x : d->xtis) {
        if (d->supBooks.size() > x.supBook && d->supBooks[x.supBook].self) {
            EXPECT_LT(x.firstTab, 2);
        }
    }
}

TEST(XlsCorpus, ExactlyOneSheetIsSelectedChartSheetsIncluded) {
    std::string path = corpusDir() + "/apache-poi/test-data/spreadsheet/44010-TwoCharts.xls";
    if (!fs::exists(path)) GTEST_SKIP() << "corpus file missing: " << path;
    for (size_t active : {size_t(0), size_t(1), size_t(2)}) {
        auto wb = openWorkbook(path);
        wb->setActiveSheet(active);
        TempDir dir;
        std::string copy = dir.file("selected.xls");
        saveWorkbook(*wb, copy, FileFormat::Xls);
        std::ifstream in(copy, std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        cfb::CompoundFile f = cfb::parse(bytes.data(), bytes.size(), copy);
        const auto& s = f.root.child("Workbook")->data;
        // Every substream's own WINDOW2 (not those of charts embedded in worksheets).
        std::vector<bool> selected;
        int depth = 0;
        for (size_t pos = 0; pos + 4 <= s.size();) {
            uint16_t id = uint16_t(uint8_t(s[pos]) | (uint8_t(s[pos + 1]) << 8));
            size_t len = size_t(uint8_t(s[pos + 2]) | (uint8_t(s[pos + 3]) << 8));
            if (id == 0x0809) ++depth;
            if (id == 0x000A) --depth;
            if (id == 0x023E && depth == 1) selected.push_back(uint8_t(s[pos + 5]) & 0x02);
            if (id == 0 && len == 0) break;  // the padding after the last substream
            pos += 4 + len;
        }
        ASSERT_EQ(selected.size(), wb->sheetCount());
        for (size_t i = 0; i < selected.size(); ++i) EXPECT_EQ(selected[i], i == active) << active << " " << i;
    }
}

namespace {

// An .xlsx by openpyxl with conditional formats and validations whose rules name no
// cell, and one of each that does; LibreOffice turns it into BIFF8 records.
constexpr const char* kRulesBook = R"PY(import sys, openpyxl
from openpyxl.worksheet.datavalidation import DataValidation
from openpyxl.formatting.rule import CellIsRule, FormulaRule
from openpyxl.styles import PatternFill
wb = openpyxl.Workbook(); ws = wb.active; ws.title = 'Data'
for r in range(1, 31):
    for c in range(1, 7): ws.cell(r, c, r * 10 + c)
red = PatternFill(start_color='FFFF0000', end_color='FFFF0000', fill_type='solid')
ws.conditional_formatting.add('B1:B30', CellIsRule(operator='greaterThan', formula=['150'], fill=red))
ws.conditional_formatting.add('C12:C14', CellIsRule(operator='lessThan', formula=['5'], fill=red))
ws.conditional_formatting.add('C1:C30', FormulaRule(formula=['$A1>200'], fill=red))
for kind, f, where, kw in (('list', '"a,b,c"', 'D5:D10', {}), ('whole', '1', 'E20:E25', {'operator': 'between', 'formula2': '9'}),
                           ('list', '$A$1:$A$3', 'F1:F30', {})):
    dv = DataValidation(type=kind, formula1=f, **kw); dv.add(where); ws.add_data_validation(dv)
from openpyxl.worksheet.hyperlink import Hyperlink
ws['A8'].hyperlink = Hyperlink(ref='A8', location='Data!A1', display='back')
wb.save(sys.argv[1])
)PY";

constexpr const char* kRulesReport = R"PY(import sys, openpyxl
ws = openpyxl.load_workbook(sys.argv[1]).worksheets[0]
lines = []
areas = lambda sq: ' '.join(sorted(str(r) for r in sq.ranges))
for cf in ws.conditional_formatting:
    for r in cf.rules: lines.append('cf %s %s %s' % (areas(cf.sqref), r.type, r.formula))
for dv in ws.data_validations.dataValidation: lines.append('dv %s %s %s' % (areas(dv.sqref), dv.type, dv.formula1))
for row in ws.iter_rows():
    for c in row:
        if c.hyperlink is not None: lines.append('link %s' % c.coordinate)
print('\n'.join(sorted(lines)))
)PY";

}  // namespace

// Deleting rows moves the conditional formats and validations whose rules name no
// cell (their areas move up, shrink or go, as in the spreadsheet program); rules that
// name cells stay where they were and the save says so.
namespace {

bool haveRuleOracles() {
    return haveLibreOffice() && run("/usr/bin/python3 -c 'import openpyxl' 2>/dev/null") == 0;
}

std::string libreOfficeCall(const TempDir& dir) {
    return "soffice --headless --norestore -env:UserInstallation=file://" + dir.file("profile") + " ";
}

// dir/rules.xls: kRulesBook as LibreOffice writes it in BIFF8.
void makeRulesBook(const TempDir& dir) {
    const std::string make = dir.file("make.py");
    { std::ofstream(make) << kRulesBook; }
    ASSERT_EQ(run("/usr/bin/python3 " + quote(make) + " " + quote(dir.file("rules.xlsx"))), 0);
    ASSERT_EQ(run(libreOfficeCall(dir) + "--convert-to xls --outdir " + quote(dir.path.string()) + " " +
                      quote(dir.file("rules.xlsx")) + " >/dev/null 2>&1",
                  nullptr, 180),
              0);
}

// The rules of the first sheet of an .xls as openpyxl reads LibreOffice's .xlsx of it.
std::string rulesOf(const TempDir& dir, const std::string& xls, const std::string& outDir) {
    const std::string report = dir.file("report.py");
    { std::ofstream(report) << kRulesReport; }
    if (run(libreOfficeCall(dir) + "--convert-to xlsx --outdir " + quote(outDir) + " " + quote(xls) + " >/dev/null 2>&1",
            nullptr, 180) != 0)
        return "conversion failed";
    std::string out;
    const std::string xlsx = (fs::path(outDir) / fs::path(xls).stem()).string() + ".xlsx";
    if (run("/usr/bin/python3 " + quote(report) + " " + quote(xlsx), &out) != 0) return "report failed: " + out;
    return out;
}

}  // namespace

TEST(XlsCorpus, RulesWithoutReferencesFollowDeletedRows) {
    if (!haveRuleOracles()) GTEST_SKIP() << "LibreOffice or python3-openpyxl missing";
    TempDir dir;
    makeRulesBook(dir);
    auto wb = openWorkbook(dir.file("rules.xls"));
    edit::deleteRows(wb->sheet(0), 2, 6);
    fs::create_directories(dir.path / "cut");
    const std::string cut = (dir.path / "cut" / "rules.xls").string();
    saveWorkbook(*wb, cut, FileFormat::Xls);
    // (LibreOffice's file also has drawing records, whose anchors stay too.)
    ASSERT_EQ(wb->saveNotes.size(), 1u);
    EXPECT_NE(wb->saveNotes[0].find("条件格式、数据有效性的位置未随之调整"), std::string::npos) << wb->saveNotes[0];
    EXPECT_EQ(rulesOf(dir, cut, (dir.path / "cut").string()),
              "cf B1:B25 cellIs ['150']\n"
              "cf C1:C30 expression ['$A1>200']\n"
              "cf C7:C9 cellIs ['5']\n"
              "dv D2:D5 list \"a,b,c\"\n"
              "dv E15:E20 whole 1\n"
              "dv F1:F30 list $A$1:$A$3\n"
              "link A3\n");
}

// A sheet copied into another .xls workbook brings the conditional formats and
// validations whose rules name no cell; the others are named in the save note.
TEST(XlsCorpus, RulesWithoutReferencesTravelWithCopiedSheets) {
    if (!haveRuleOracles()) GTEST_SKIP() << "LibreOffice or python3-openpyxl missing";
    TempDir dir;
    makeRulesBook(dir);
    auto source = openWorkbook(dir.file("rules.xls"));
    auto target = Workbook::createDefault();
    edit::copySheet(source->sheet(0), *target, 0);
    fs::create_directories(dir.path / "copy");
    const std::string copy = (dir.path / "copy" / "copied.xls").string();
    saveWorkbook(*target, copy, FileFormat::Xls);
    ASSERT_EQ(target->saveNotes.size(), 1u);
    EXPECT_NE(target->saveNotes[0].find("原表中的条件格式、数据有效性"), std::string::npos) << target->saveNotes[0];
    EXPECT_EQ(rulesOf(dir, copy, (dir.path / "copy").string()),
              "cf B1:B30 cellIs ['150']\n"
              "cf C12:C14 cellIs ['5']\n"
              "dv D5:D10 list \"a,b,c\"\n"
              "dv E20:E25 whole 1\n"
              "link A8\n");
}

// Rows pasted from another .xls bring their hyperlinks and the rules that name no
// cell; a paste over rows that had such rules cuts them around the pasted block.
TEST(XlsCorpus, PastedRowsBringTheirRulesThatNameNoCell) {
    if (!haveRuleOracles()) GTEST_SKIP() << "LibreOffice or python3-openpyxl missing";
    TempDir dir;
    makeRulesBook(dir);
    auto target = openWorkbook(dir.file("rules.xls"));
    auto source = openWorkbook(dir.file("rules.xls"));
    edit::copyRange(source->sheet(0), Area{2, 1, 30, 6}, target->sheet(0), CellAddress{31, 1});
    edit::copyRange(source->sheet(0), Area{2, 1, 3, 6}, target->sheet(0), CellAddress{21, 1});
    fs::create_directories(dir.path / "paste");
    const std::string out = (dir.path / "paste" / "pasted.xls").string();
    saveWorkbook(*target, out, FileFormat::Xls);
    EXPECT_EQ(rulesOf(dir, out, (dir.path / "paste").string()),
              "cf B1:B20 B23:B30 cellIs ['150']\n"
              "cf B21:B22 cellIs ['150']\n"
              "cf B31:B59 cellIs ['150']\n"
              "cf C12:C14 cellIs ['5']\n"
              "cf C1:C30 expression ['$A1>200']\n"
              "cf C41:C43 cellIs ['5']\n"
              "dv D34:D39 list \"a,b,c\"\n"
              "dv D5:D10 list \"a,b,c\"\n"
              "dv E20 E23:E25 E49:E54 whole 1\n"
              "dv F1:F30 list $A$1:$A$3\n"
              "link A37\n"
              "link A8\n");
}

// LibreOffice gives every sheet of its .xls an empty drawing: a copy that leaves it
// behind loses nothing and says nothing; a comment left behind is said.
TEST(XlsCorpus, CopiedSheetsNameTheCommentsTheyLeaveBehindNotEmptyDrawings) {
    if (!haveRuleOracles()) GTEST_SKIP() << "LibreOffice or python3-openpyxl missing";
    TempDir dir;
    const std::string make = dir.file("make.py");
    std::ofstream(make) << "import sys, openpyxl\nfrom openpyxl.comments import Comment\n"
                           "wb = openpyxl.Workbook()\nwb.active.title = 'Plain'\nwb.active['A1'] = 1\n"
                           "n = wb.create_sheet('Noted')\nn['A1'] = 2\nn['A1'].comment = Comment('why', 'me')\n"
                           "wb.save(sys.argv[1])\n";
    ASSERT_EQ(run("/usr/bin/python3 " + quote(make) + " " + quote(dir.file("drawn.xlsx"))), 0);
    ASSERT_EQ(run(libreOfficeCall(dir) + "--convert-to xls --outdir " + quote(dir.path.string()) + " " +
                      quote(dir.file("drawn.xlsx")) + " >/dev/null 2>&1",
                  nullptr, 180),
              0);
    auto source = openWorkbook(dir.file("drawn.xls"));
    ASSERT_EQ(source->sheetCount(), 2u);
    auto plain = Workbook::createDefault();
    edit::copySheet(source->sheet(0), *plain, 0);
    saveWorkbook(*plain, dir.file("plain.xls"), FileFormat::Xls);
    EXPECT_TRUE(plain->saveNotes.empty()) << plain->saveNotes[0];
    auto noted = Workbook::createDefault();
    edit::copySheet(source->sheet(1), *noted, 0);
    saveWorkbook(*noted, dir.file("noted.xls"), FileFormat::Xls);
    ASSERT_EQ(noted->saveNotes.size(), 1u);
    EXPECT_NE(noted->saveNotes[0].find("图形和批注"), std::string::npos) << noted->saveNotes[0];
}
