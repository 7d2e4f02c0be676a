// What a formula means after its sheet or block was copied into another workbook.

#include <gtest/gtest.h>

#include "engine/edit/cross_book.h"
#include "engine/edit/structure.h"

using namespace korvane::engine;
namespace edit = korvane::engine::edit;

namespace {

Value num(double d) { return Value::fromNumber(d); }

std::unique_ptr<Workbook> book(const std::string& path, std::initializer_list<const char*> sheets) {
    auto wb = std::make_unique<Workbook>();
    wb->path = path;
    for (const char* s : sheets) wb->insertSheet(wb->sheetCount(), s);
    return wb;
}

Sheet& sheetNamed(Workbook& wb, const std::string& name) {
    Sheet* s = wb.findSheet(name);
    EXPECT_NE(s, nullptr) << name;
    return *s;
}

// As merging workbooks copies: the sheets of `from` from the last to the first, each to
// the front of `to`.
void mergeInto(Workbook& from, Workbook& to) {
    for (size_t i = from.sheetCount(); i-- > 0;) edit::copySheet(from.sheet(i), to, 0);
}

std::vector<std::string> tabs(const Workbook& wb) {
    std::vector<std::string> out;
    for (size_t i = 0; i < wb.sheetCount(); ++i) out.push_back(wb.sheet(i).name());
    return out;
}

}  // namespace

TEST(CrossBook, CopiesOfOneSourceReferToEachOtherWhateverOrderTheyArriveIn) {
    // x: A (A1 = 5, B1 = B!A1*2) and B (A1 = 7, B1 = A!A1+1); the target already has an A.
    auto x = book("/w/x.xlsx", {"A", "B"});
    sheetNamed(*x, "A").setValue(1, 1, num(5));
    sheetNamed(*x, "A").setFormula(1, 2, "B!A1*2", num(14));
    sheetNamed(*x, "B").setValue(1, 1, num(7));
    sheetNamed(*x, "B").setFormula(1, 2, "A!A1+1", num(6));
    sheetNamed(*x, "B").setFormula(2, 2, "SUM(A:B!A1)", num(12));
    for (bool reverse : {true, false}) {
        auto m = book("/w/m.xlsx", {"A"});
        if (reverse) mergeInto(*x, *m);
        else for (size_t i = 0; i < x->sheetCount(); ++i) edit::copySheet(x->sheet(i), *m, m->sheetCount());
        SCOPED_TRACE(reverse ? "last sheet first" : "first sheet first");
        EXPECT_EQ(sheetNamed(*m, "A (2)").formula(1, 2), "B!A1*2");
        EXPECT_EQ(sheetNamed(*m, "B").formula(1, 2), "'A (2)'!A1+1");
        edit::dropUnusedLinks(*m);
        EXPECT_TRUE(m->externalLinks.empty());
        if (reverse) EXPECT_EQ(sheetNamed(*m, "B").formula(2, 2), "SUM('A (2):B'!A1)");
        // Renamed after the copy (sheets named after their files), the references follow.
        edit::renameSheet(*m, *m->indexOf(sheetNamed(*m, "A (2)")), "x-A");
        EXPECT_EQ(sheetNamed(*m, "B").formula(1, 2), "'x-A'!A1+1");
    }
}

TEST(CrossBook, SheetsThatStayBehindAreReadFromTheSourceFileWithTheirValues) {
    // Inserting S1 and S3 of a source (S2 left out as empty) into targets with and
    // without a sheet S3 of their own.
    auto src = book("/w/in/src.xlsx", {"S1", "S2", "S3"});
    Sheet& s1 = sheetNamed(*src, "S1");
    s1.setFormula(1, 1, "S3!A1+1", num(11));
    s1.setFormula(2, 1, "S2!B2*2+SUM(S2!C1:C3)", num(0));
    sheetNamed(*src, "S2").setValue(2, 2, num(4));
    sheetNamed(*src, "S2").setValue(3, 3, Value::fromString("txt"));
    sheetNamed(*src, "S2").setValue(9, 9, num(99));  // read by nothing: not kept
    sheetNamed(*src, "S3").setValue(1, 1, num(10));
    for (bool targetHasS3 : {false, true}) {
        SCOPED_TRACE(targetHasS3 ? "target has S3" : "target without S3");
        auto t = targetHasS3 ? book("/w/t.xlsx", {"T1", "S3"}) : book("/w/t.xlsx", {"T1"});
        edit::copySheet(sheetNamed(*src, "S1"), *t, 0);
        edit::copySheet(sheetNamed(*src, "S3"), *t, 0);
        std::string s3 = targetHasS3 ? "'S3 (2)'" : "'S3'";  // "S3" alone reads as a cell
        EXPECT_EQ(sheetNamed(*t, "S1").formula(1, 1), s3 + "!A1+1");
        EXPECT_EQ(sheetNamed(*t, "S1").formula(2, 1), "'[1]S2'!B2*2+SUM('[1]S2'!C1:C3)");
        edit::dropUnusedLinks(*t);
        ASSERT_EQ(t->externalLinks.size(), 1u);
        const ExternalLink& l = t->externalLinks[0];
        EXPECT_EQ(l.target, "in/src.xlsx");
        ASSERT_GE(l.findSheet("S2"), 0);
        const ExternalSheet& cached = l.sheets[size_t(l.findSheet("S2"))];
        ASSERT_NE(cached.find(2, 2), nullptr);
        EXPECT_EQ(cached.find(2, 2)->value.number, 4);
        ASSERT_NE(cached.find(3, 3), nullptr);
        EXPECT_EQ(cached.find(3, 3)->value.text, "txt");
        EXPECT_EQ(cached.find(9, 9), nullptr);
    }
}

TEST(CrossBook, PastedRowsReadTheirOwnWorkbooksOtherSheets) {
    // Two workbooks with a sheet Rate each, united into the first one's copy.
    auto w = book("/w/out.xlsx", {"Data", "Rate"});
    sheetNamed(*w, "Rate").setValue(1, 1, num(2));
    auto b = book("/w/b.xlsx", {"Data", "Rate"});
    Sheet& data = sheetNamed(*b, "Data");
    sheetNamed(*b, "Rate").setValue(1, 1, num(3));
    data.setValue(5, 2, num(10));
    data.setFormula(5, 3, "B5*Rate!$A$1", num(30));
    data.setFormula(5, 4, "Data!B5+[1]Ext!$A$1+[1]Ext!A1", num(0));
    ExternalLink ext;
    ext.target = "other/ext.xlsx";
    ext.sheet("Ext").put(1, 1, num(8));
    b->externalLinks.push_back(ext);
    edit::copyRange(data, Area{5, 2, 5, 4}, sheetNamed(*w, "Data"), CellAddress{12, 2});
    EXPECT_EQ(sheetNamed(*w, "Data").formula(12, 3), "B12*[1]Rate!$A$1");
    EXPECT_EQ(sheetNamed(*w, "Data").formula(12, 4), "[1]Data!B12+[2]Ext!$A$1+[2]Ext!A8");
    ASSERT_EQ(w->externalLinks.size(), 2u);
    EXPECT_EQ(w->externalLinks[0].target, "b.xlsx");
    const ExternalSheet& rate = w->externalLinks[0].sheets[size_t(w->externalLinks[0].findSheet("Rate"))];
    ASSERT_NE(rate.find(1, 1), nullptr);
    EXPECT_EQ(rate.find(1, 1)->value.number, 3);
    EXPECT_EQ(w->externalLinks[1].target, "other/ext.xlsx");
    EXPECT_EQ(w->externalLinks[1].sheets.at(0).find(1, 1)->value.number, 8);

    // A second paste from the same workbook uses the same links.
    edit::copyRange(data, Area{5, 2, 5, 4}, sheetNamed(*w, "Data"), CellAddress{13, 2});
    EXPECT_EQ(sheetNamed(*w, "Data").formula(13, 3), "B13*[1]Rate!$A$1");
    EXPECT_EQ(w->externalLinks.size(), 2u);
}

TEST(CrossBook, NamesTheFormulasUseComeAlongRenamedWhenTheTargetHasItsOwn) {
    auto src = book("/w/src.xlsx", {"Calc", "Rates"});
    src->names.push_back({"Rate", "Rates!$A$1", -1});
    src->names.push_back({"Twice", "Rate*2", -1});
    src->names.push_back({"Same", "Calc!$A$1", -1});
    src->names.push_back({"Local", "Calc!$B$1", 0});
    sheetNamed(*src, "Rates").setValue(1, 1, num(0.5));
    sheetNamed(*src, "Calc").setFormula(1, 3, "Twice+Rate+Local+Same", num(0));
    auto t = book("/w/t.xlsx", {"Own"});
    t->names.push_back({"Rate", "Own!$Z$9", -1});
    t->names.push_back({"Same", "Calc!$A$1", -1});
    Sheet& copy = edit::copySheet(sheetNamed(*src, "Calc"), *t, 1);
    EXPECT_EQ(copy.formula(1, 3), "Twice+Rate_2+Local+Same");
    auto find = [&](const std::string& n) -> const DefinedName* {
        for (const DefinedName& d : t->names)
            if (d.name == n) return &d;
        return nullptr;
    };
    ASSERT_NE(find("Rate_2"), nullptr);
    EXPECT_EQ(find("Rate_2")->formula, "[1]Rates!$A$1");
    ASSERT_NE(find("Twice"), nullptr);
    EXPECT_EQ(find("Twice")->formula, "Rate_2*2");
    EXPECT_EQ(find("Rate")->formula, "Own!$Z$9");
    ASSERT_NE(find("Local"), nullptr);
    EXPECT_EQ(find("Local")->localSheet, 1);
    EXPECT_EQ(t->externalLinks.at(0).sheets.at(0).find(1, 1)->value.number, 0.5);

    // Copying Rates afterwards brings the name home.
    edit::copySheet(sheetNamed(*src, "Rates"), *t, 2);
    EXPECT_EQ(find("Rate_2")->formula, "Rates!$A$1");
    edit::dropUnusedLinks(*t);
    EXPECT_TRUE(t->externalLinks.empty());
}

TEST(CrossBook, ADeletedCopyIsReadFromTheSourceFile) {
    auto x = book("/w/x.xlsx", {"Data", "Blank"});
    sheetNamed(*x, "Data").setFormula(1, 1, "Blank!A1+Blank!B2", num(3));
    sheetNamed(*x, "Blank").setValue(2, 2, num(3));
    auto m = book("/w/m.xlsx", {"Sheet1"});
    mergeInto(*x, *m);
    EXPECT_EQ(sheetNamed(*m, "Data").formula(1, 1), "Blank!A1+Blank!B2");
    edit::deleteSheet(*m, *m->indexOf(sheetNamed(*m, "Blank")));
    EXPECT_EQ(sheetNamed(*m, "Data").formula(1, 1), "[1]Blank!A1+[1]Blank!B2");
    ASSERT_EQ(m->externalLinks.size(), 1u);
    EXPECT_EQ(m->externalLinks[0].sheets.at(0).find(2, 2)->value.number, 3);
}

TEST(CrossBook, UnusedLinksGoAndTheOthersAreRenumbered) {
    auto src = book("/w/src.xlsx", {"A", "B", "C"});
    ExternalLink own;
    own.target = "keep.xlsx";
    auto t = book("/w/t.xlsx", {"T"});
    t->externalLinks.push_back(own);  // the target's own link stays, used or not
    sheetNamed(*t, "T").setFormula(1, 1, "[1]S!A1", num(0));
    sheetNamed(*src, "A").setFormula(1, 1, "B!A1+C!A1", num(0));
    sheetNamed(*src, "B").setFormula(1, 1, "[1]Far!A1", num(0));
    ExternalLink far;
    far.target = "far.xlsx";
    src->externalLinks.push_back(far);
    edit::copySheet(sheetNamed(*src, "A"), *t, 0);  // link 2 (src) for B and C
    edit::copySheet(sheetNamed(*src, "B"), *t, 1);  // link 3 (far); B comes home
    EXPECT_EQ(sheetNamed(*t, "A").formula(1, 1), "B!A1+'[2]C'!A1");
    EXPECT_EQ(sheetNamed(*t, "B").formula(1, 1), "[3]Far!A1");
    edit::copySheet(sheetNamed(*src, "C"), *t, 2);
    EXPECT_EQ(sheetNamed(*t, "A").formula(1, 1), "B!A1+'C'!A1");
    edit::dropUnusedLinks(*t);
    ASSERT_EQ(t->externalLinks.size(), 2u);
    EXPECT_EQ(t->externalLinks[0].target, "keep.xlsx");
    EXPECT_EQ(t->externalLinks[1].target, "far.xlsx");
    EXPECT_EQ(sheetNamed(*t, "B").formula(1, 1), "[2]Far!A1");
    EXPECT_EQ(sheetNamed(*t, "T").formula(1, 1), "[1]S!A1");
    EXPECT_EQ(tabs(*t), (std::vector<std::string>{"A", "B", "C", "T"}));
}

TEST(CrossBook, AReferenceToASheetTheSourceLacksNeverLandsOnTheTargets) {
    auto src = book("/w/src.xlsx", {"A"});
    sheetNamed(*src, "A").setFormula(1, 1, "Missing!A1+A!A1", num(0));
    auto t = book("/w/t.xlsx", {"Missing"});
    Sheet& copy = edit::copySheet(sheetNamed(*src, "A"), *t, 0);
    EXPECT_EQ(copy.formula(1, 1), "#REF!+A!A1");
}

TEST(CrossBook, ALinkOfTheSourceToTheTargetItselfBecomesAReferenceHere) {
    auto src = book("/w/src.xlsx", {"A"});
    ExternalLink toTarget;
    toTarget.target = "t.xlsx";
    src->externalLinks.push_back(toTarget);
    sheetNamed(*src, "A").setFormula(1, 1, "[1]Own!B2+[1]Gone!B2", num(0));
    auto t = book("/w/t.xlsx", {"Own"});
    Sheet& copy = edit::copySheet(sheetNamed(*src, "A"), *t, 0);
    EXPECT_EQ(copy.formula(1, 1), "Own!B2+[1]Gone!B2");
}
