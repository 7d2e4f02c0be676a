// The real workbooks of the shared corpus: every formula's stored result is dropped and
// the engine computes what it can; LibreOffice recalculating the original file on load
// must give the same value for every formula the engine computes, except where the two
// programs are known to differ (listed below by reason). The test prints the functions
// the corpus calls (formula cells per function), the share of formula cells computed,
// and how many of those equal LibreOffice's and the file's own stored results.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <set>

#include "engine/calc/evaluator.h"
#include "engine/calc/tests/case_book.h"
#include "engine/calc/tests/lo_results.h"
#include "engine/formula/tokenizer.h"
#include "engine/io/workbook_io.h"
#include "engine/model/error.h"
#include "tests/support/oracle.h"

namespace korvane::engine::calc::test {
namespace {

namespace fs = std::filesystem;
namespace ts = korvane::test_support;

// Changes ASCII letters only and does not depend on the locale. Bytes of UTF-8 sequences stay as
// they are.
std::string upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return s;
}

// Known differences between the two programs, each with the reason and a test on the
// formula, the engine's value, LibreOffice's and the result the file stores.
struct Known {
    // The reason is also the key under which the explained cells are counted and printed.
    const char* reason;
    // Called only for a pair of values that sameResult has already found different. The stored
    // value is empty where the file holds none.
    std::function<bool(const std::string& formula, const Value& ours, const Value& lo, const Value& stored)> applies;
};

// The list is built once and searched in order. The first entry that applies takes the cell, so a
// cell whose stored result the engine matches is counted there even if a later entry would fit
// too.
const std::vector<Known>& knownDifferences() {
    static const std::vector<Known> known = {
        // The file's own result was computed by the program that wrote it (Excel for most
        // of the corpus): where the engine gives exactly that, LibreOffice is the one that
        // differs (logical values in ranges, text arguments it does not convert, WEEKNUM's
        // return types, format codes).
        {"LibreOffice differs from the result the file stores, which the engine gives",
         [](const std::string&, const Value& ours, const Value& lo, const Value& stored) { return sameResult(ours, stored); }},
        {"a function LibreOffice 7.4 does not have (#NAME?)",
         [](const std::string&, const Value& ours, const Value& lo, const Value&) {
             return lo == Value::fromError(ErrorCode::Name) && !(ours == lo);
         }},
        {"DOLLAR writes the zh-CN currency; LibreOffice runs here in en-US",
         [](const std::string& f, const Value& ours, const Value& lo, const Value&) {
             // Both the call and the currency sign in the text are required, so an error or a
             // number from such a formula is not explained here.
             return upper(f).find("DOLLAR(") != std::string::npos && ours.type == ValueType::String &&
                    ours.text.find("¥") != std::string::npos;
         }},
        {"solved by iteration (RATE, IRR, XIRR, YIELD, ODDFYIELD) or by numerical approximation (distributions, their "
         "inverses): the programs stop at different precision; equal to 12 significant digits to LibreOffice's result or "
         "to the file's own",
         [](const std::string& f, const Value& ours, const Value& lo, const Value& stored) {
             // Errors and texts have no precision to differ in, so only numbers can be explained
             // by this entry.
             if (ours.type != ValueType::Number) return false;
             static const char* const kNumerical[] = {"RATE(", "IRR(", "YIELD(", "DIST(", "INV(", "CONFIDENCE", "TEST(",
                                                      "GAMMA", "BETA", "BINOM", "POISSON", "WEIBULL", "ERF"};
             // The names are searched as fragments of the upper-case formula: "IRR(" also finds
             // XIRR, and "DIST(" finds both NORMDIST and NORM.DIST. One such call anywhere in the
             // formula is enough.
             const std::string u = upper(f);
             bool numerical = false;
             for (const char* k : kNumerical) numerical = numerical || u.find(k) != std::string::npos;
             // The tolerance is relative to the larger magnitude: around 250 the values may differ
             // by 2.5e-9. Two zeros pass, as the difference and the tolerance are both 0.
             auto close = [&](const Value& other) {
                 if (other.type != ValueType::Number) return false;
                 const double scale = std::max(std::fabs(ours.number), std::fabs(other.number));
                 return std::fabs(ours.number - other.number) <= 1e-11 * scale;
             };
             return numerical && (close(lo) || close(stored));
         }},
        {"LibreOffice writes its own 'invalid argument' error (Err:502) as #VALUE! where Excel gives #NUM! or #REF!",
         [](const std::string&, const Value& ours, const Value& lo, const Value&) {
             // This holds in one direction only: an engine result of #VALUE! against another error
             // from LibreOffice still fails.
             return ours.type == ValueType::Error && (ours.error == ErrorCode::Num || ours.error == ErrorCode::Ref) &&
                    lo == Value::fromError(ErrorCode::Value);
         }},
    };
    return known;
}

// One workbook's data from reading to comparison. The three maps use the same cell keys. The
// stored results and the texts are filled in one pass before the computation, the engine's results
// in a second pass after it.
struct Book {
    std::string path;
    std::map<std::string, Value> stored;  // by "Sheet!A1": the file's own results
    std::map<std::string, Value> ours;    // what the engine computed
    // The formula text, used for the messages and the known differences. For a shared formula it
    // is the master's text, not moved to the cell's own place.
    std::map<std::string, std::string> text;
    Report report;
};

// Function names in a formula text, as written (prefixes dropped).
void countFunctions(const std::string& text, std::map<std::string, size_t>& counts) {
    for (const formula::Token& t : formula::tokenize(text)) {
        if (t.type != formula::TokenType::Function) continue;
        std::string name = upper(std::string(t.text(text)));
        // Both prefixes are six characters long, hence the fixed length erased. The order matters
        // for stacked ones: _XLFN._XLWS.SORT loses the first, then the second, and is counted as
        // SORT.
        for (const char* p : {"_XLFN.", "_XLWS."})
            while (name.rfind(p, 0) == 0) name.erase(0, 6);
        ++counts[name];
    }
}

TEST(CorpusOracle, ComputedFormulasAgreeWithLibreOffice) {
    const fs::path corpus = KORVANE_CORPUS_DIR;
    if (!fs::is_directory(corpus)) GTEST_SKIP() << "the corpus is not at " << corpus;
    std::vector<Book> books;
    std::map<std::string, size_t> calls;  // formula cells per function
    size_t unreadable = 0;
    for (const auto& e : fs::recursive_directory_iterator(corpus)) {
        if (!e.is_regular_file()) continue;
        const std::string ext = upper(e.path().extension().string());
        if (ext != ".XLSX" && ext != ".XLSM" && ext != ".XLS") continue;
        std::unique_ptr<Workbook> wb;
        // A workbook the reader rejects with its own error is counted and reported at the end but
        // does not fail the test. An exception of another type is not caught here.
        try {
            wb = openWorkbook(e.path().string());
        } catch (const korvane::Error&) {
            ++unreadable;
            continue;
        }
        Book b;
        b.path = e.path().string();
        bool any = false;
        for (size_t i = 0; i < wb->sheetCount(); ++i) {
            Sheet& s = wb->sheet(i);
            if (!s.isWorksheet()) continue;
            // One sheet that cannot be loaded does not discard the workbook. Its formulas are
            // simply not recorded.
            try {
                s.ensureLoaded();
            } catch (const korvane::Error&) {
                continue;
            }
            // Collected before the cells are visited, so that a child finds its master's text
            // wherever the master stands. The map is made anew for each sheet, so equal indexes on
            // two sheets do not mix.
            std::map<int32_t, std::string> masters;
            for (const FormulaCell& f : s.formulas())
                if (f.kind == FormulaCell::Kind::SharedMaster) masters[f.sharedIndex] = f.text;
            for (const Row& r : s.rows())
                for (const Cell& c : r.cells) {
                    if (c.kind != CellKind::Formula) continue;
                    const FormulaCell& f = s.formulas()[c.v.formula];
                    const std::string key = cellKey(s.name(), r.index, c.col);
                    // This copy has to be taken before the results are cleared below, as it is the
                    // only record of what the file stored.
                    b.stored[key] = f.cached;
                    const std::string& text = f.text.empty() && masters.count(f.sharedIndex) ? masters[f.sharedIndex] : f.text;
                    b.text[key] = text;
                    countFunctions(text, calls);
                    any = true;
                }
            // Nothing is taken from the file's results: every formula is computed.
            for (FormulaCell& f : s.mutableFormulas()) f.cached = Value{};
        }
        // A workbook without recorded formulas is dropped here: it is neither computed nor passed
        // to LibreOffice nor counted in the totals.
        if (!any) continue;
        // By now the results of every loaded sheet are cleared, so a formula that reads another
        // sheet cannot pick up a stored result there. This is why clearing and computing are not
        // done sheet by sheet.
        b.report = computeMissing(*wb);
        for (size_t i = 0; i < wb->sheetCount(); ++i) {
            const Sheet& s = wb->sheet(i);
            // Formulas still empty after the run were left by the engine. They stay out of the map
            // and so count as not computed instead of being compared.
            if (!s.isWorksheet() || !s.isLoaded()) continue;
            for (const Row& r : s.rows())
                for (const Cell& c : r.cells)
                    if (c.kind == CellKind::Formula && !s.formulas()[c.v.formula].cached.isEmpty())
                        b.ours[cellKey(s.name(), r.index, c.col)] = s.formulas()[c.v.formula].cached;
        }
        books.push_back(std::move(b));
    }
    // A corpus that is there but yields no workbook with formulas is a failure, unlike a missing
    // directory, which only skips the test.
    ASSERT_FALSE(books.empty());

    std::printf("functions the corpus calls (formula cells; * not computed here):\n");
    std::vector<std::pair<size_t, std::string>> byCount;
    for (const auto& [name, n] : calls) byCount.emplace_back(n, name);
    // Sorting through reverse iterators puts the largest count first. Equal counts come in
    // descending order of name.
    std::sort(byCount.rbegin(), byCount.rend());
    for (const auto& [n, name] : byCount) std::printf("  %7zu %s%s\n", n, name.c_str(), computesFunction(name) ? "" : " *");

    // The paths keep the order of the books, because the results are matched to them by position
    // below.
    std::vector<std::string> paths;
    for (const Book& b : books) paths.push_back(b.path);
    // The process id keeps runs at the same time out of each other's directory.
    const fs::path dir = fs::temp_directory_path() / ("korvane-calc-corpus-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    LibreOfficeResults lo = libreOfficeResults(paths, dir.string(), 900);
    if (!lo.skipped.empty()) GTEST_SKIP() << lo.skipped;

    size_t formulas = 0, computed = 0, compared = 0, equal = 0, storedEqual = 0, storedCompared = 0;
    std::map<std::string, size_t> knownCounts;
    std::map<std::string, size_t> unknown;
    for (size_t i = 0; i < books.size(); ++i) {
        const Book& b = books[i];
        formulas += b.stored.size();
        computed += b.ours.size();
        for (const auto& [f, n] : b.report.unknownFunctions) unknown[f] += n;
        // Such a workbook still adds to the formula and computed totals, but none of its cells is
        // compared, not even with the stored results.
        if (lo.books[i].empty()) {
            std::printf("LibreOffice gave no results for %s\n", b.path.c_str());
            continue;
        }
        for (const auto& [key, ours] : b.ours) {
            auto stored = b.stored.find(key);
            // Agreement with the file's own results is only counted. A difference here does not
            // fail the test, and is printed when the environment variable is set.
            if (stored != b.stored.end() && !stored->second.isEmpty()) {
                ++storedCompared;
                storedEqual += sameResult(ours, stored->second);
                if (std::getenv("KORVANE_CALC_SHOW_STORED") && !sameResult(ours, stored->second))
                    std::printf("differs from the stored result: %s %s =%s engine %s, stored %s\n",
                                fs::relative(b.path, corpus).string().c_str(), key.c_str(), b.text.at(key).c_str(),
                                describe(ours).c_str(), describe(stored->second).c_str());
            }
            auto it = lo.books[i].find(key);
            if (it == lo.books[i].end()) continue;  // LibreOffice keeps no formula there
            ++compared;
            if (sameResult(ours, it->second)) {
                ++equal;
                continue;
            }
            const std::string& text = b.text.at(key);
            bool explained = false;
            // Where the file stores nothing, an empty value is passed. It cannot equal the
            // engine's result, which is never empty here, so the entry about stored results does
            // not apply by accident.
            for (const Known& k : knownDifferences())
                if (k.applies(text, ours, it->second, stored != b.stored.end() ? stored->second : Value{})) {
                    ++knownCounts[k.reason];
                    explained = true;
                    break;
                }
            // The failure is not fatal, so one run lists all the unexplained differences.
            if (!explained)
                ADD_FAILURE() << fs::relative(b.path, corpus).string() << " " << key << " =" << text << ": the engine gives "
                              << describe(ours) << ", LibreOffice " << describe(it->second) << ", the file stores "
                              << describe(stored != b.stored.end() ? stored->second : Value{});
        }
    }
    for (const auto& [reason, n] : knownCounts) std::printf("known difference (%zu cells): %s\n", n, reason.c_str());
    std::printf("functions left uncomputed:");
    for (const auto& [f, n] : unknown) std::printf(" %s (%zu)", f.c_str(), n);
    std::printf("\ncorpus: %zu workbooks with formulas (%zu not readable), %zu formula cells, %zu computed (%.1f%%); "
                "%zu compared with LibreOffice, %zu equal (%.1f%%); %zu equal to the stored result of %zu (%.1f%%)\n",
                books.size(), unreadable, formulas, computed, 100.0 * double(computed) / double(std::max<size_t>(formulas, 1)),
                compared, equal, 100.0 * double(equal) / double(std::max<size_t>(compared, 1)), storedEqual, storedCompared,
                100.0 * double(storedEqual) / double(std::max<size_t>(storedCompared, 1)));
    // After a failure the directory is kept, so that what was written there can be examined.
    if (!HasFailure()) fs::remove_all(dir);
}

}  // namespace
}  // namespace korvane::engine::calc::test
