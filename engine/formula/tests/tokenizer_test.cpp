/*
 * Checks from outside what kind each stretch of formula text gets, that the spans rebuild the
 * text, how ranges and sheet prefixes are read and written, and that random input does no harm.
 * The classification cases flatten the token list to one line of text, so a wrong kind, sheet or
 * split shows up as a string difference. The other tests look at spans, fields and prefixes
 * directly.
 */
#include <gtest/gtest.h>

#include "engine/formula/tokenizer.h"

using namespace korvane::engine::formula;

namespace {

// One line per token that matters: kind, sheet span, then the text as written.
std::string describe(std::string_view f) {
    std::string out;
    for (const Token& t : tokenize(f)) {
        // Blanks are left out, so "A1:A3 B2:C2" shows nothing for the space between the areas; the
        // tests that join every span cover blanks.
        if (t.type == TokenType::Whitespace) continue;
        if (!out.empty()) out += " ";
        switch (t.type) {
            case TokenType::Reference: out += "R"; break;
            case TokenType::Name: out += "N"; break;
            case TokenType::Function: out += "F"; break;
            case TokenType::Number: out += "#"; break;
            case TokenType::String: out += "S"; break;
            case TokenType::Boolean: out += "B"; break;
            case TokenType::Error: out += "E"; break;
            case TokenType::StructuredRef: out += "T"; break;
            case TokenType::ExternalRef: out += "X"; break;
            case TokenType::Unknown: out += "?"; break;
            // Operators, separators, parentheses and braces share one letter; the text behind it
            // tells them apart.
            default: out += "o"; break;
        }
        // The angle brackets hold the parsed sheet, not the source: "'O''Brien''s'!A1" prints
        // "<O'Brien's>". A path such as "[x.xlsx]S!A1" sets no sheet and prints none, while
        // "[3]!Rate" prints "<[3]|name>".
        if (t.sheet.present)
            out += "<" + (t.sheet.book ? "[" + std::to_string(t.sheet.book) + "]" : std::string()) +
                   (t.sheet.deleted ? std::string("#REF") : std::string()) + t.sheet.first +
                   (t.sheet.isRange() ? ":" + t.sheet.last : "") + (t.externalName ? "|name" : "") + ">";
        out += std::string(t.text(f));
    }
    return out;
}

}  // namespace

// Near misses sit beside real references: XFD1048576 is the last cell, so XFE1 and A1048577 come
// out as names.
TEST(Tokenizer, ClassifiesEveryKindOfOperand) {
    struct Case {
        const char* formula;
        const char* tokens;
    } cases[] = {
        {"SUM(A2:A10)", "FSUM o( RA2:A10 o)"},
        {"$A$1+B$2*$C3", "R$A$1 o+ RB$2 o* R$C3"},
        {"Sheet1!A1", "R<Sheet1>Sheet1!A1"},
        {"'My Sheet'!B2:C3", "R<My Sheet>'My Sheet'!B2:C3"},
        {"'数据 2024'!A1", "R<数据 2024>'数据 2024'!A1"},
        {"数据!A1", "R<数据>数据!A1"},
        {"'O''Brien''s'!A1", "R<O'Brien's>'O''Brien''s'!A1"},
        {"SUM(Sheet1:Sheet3!A1)", "FSUM o( R<Sheet1:Sheet3>Sheet1:Sheet3!A1 o)"},
        {"SUM('Jan 1:Mar 3'!B2)", "FSUM o( R<Jan 1:Mar 3>'Jan 1:Mar 3'!B2 o)"},
        {"SUM(A:A,$C:$D,3:3,$5:$9)", "FSUM o( RA:A o, R$C:$D o, R3:3 o, R$5:$9 o)"},
        {"\"A1\"&\"Sheet1!B2\"", "S\"A1\" o& S\"Sheet1!B2\""},
        {"\"say \"\"A1\"\"\"", "S\"say \"\"A1\"\"\""},
        {"LOG10(A1)", "FLOG10 o( RA1 o)"},
        {"A1B+_xlfn.XLOOKUP(1,A:A,B:B)", "NA1B o+ F_xlfn.XLOOKUP o( #1 o, RA:A o, RB:B o)"},
        {"XFD1048576+XFE1+A1048577", "RXFD1048576 o+ NXFE1 o+ NA1048577"},
        {"TRUE+false+TRUE()", "BTRUE o+ Bfalse o+ FTRUE o( o)"},
        {"#REF!+#N/A+#DIV/0!", "E#REF! o+ E#N/A o+ E#DIV/0!"},
        {"Sheet2!#REF!", "R<Sheet2>Sheet2!#REF!"},
        {"Table1[Amount]+[@Qty]*Table1[[#This Row],[Price]]",
         "TTable1[Amount] o+ T[@Qty] o* TTable1[[#This Row],[Price]]"},
        {"[1]Sheet1!A1+'C:\\x\\[b.xlsx]S 1'!B2", "X<[1]Sheet1>[1]Sheet1!A1 o+ X'C:\\x\\[b.xlsx]S 1'!B2"},
        {"'[12]Q1 数据'!$A$1:B2*[3]!Rate+[2]S1:S3!A:A", "X<[12]Q1 数据>'[12]Q1 数据'!$A$1:B2 o* X<[3]|name>[3]!Rate o+ X<[2]S1:S3>[2]S1:S3!A:A"},
        {"[2]Rates!Total+[2]Rates!#REF!+[x.xlsx]S!A1", "X<[2]Rates|name>[2]Rates!Total o+ X<[2]Rates>[2]Rates!#REF! o+ X[x.xlsx]S!A1"},
        {"#REF!A3+#REF!$B$1:C2+#REF!#REF!+#REF!", "R<#REF>#REF!A3 o+ R<#REF>#REF!$B$1:C2 o+ E#REF! E#REF! o+ E#REF!"},
        {"{1,2;\"a\",TRUE}", "o{ #1 o, #2 o; S\"a\" o, BTRUE o}"},
        {"1.5E+3*.5%", "#1.5E+3 o* #.5 o%"},
        {"Sheet1!Total+Total", "N<Sheet1>Sheet1!Total o+ NTotal"},
        {"A1:A3 B2:C2", "RA1:A3 RB2:C2"},
        {"A1<>B1", "RA1 o<> RB1"},
        {"R1C1+RC", "NR1C1 o+ NRC"},
        {"A1:OFFSET(A1,1,1)", "RA1 o: FOFFSET o( RA1 o, #1 o, #1 o)"},
    };
    for (const Case& c : cases) EXPECT_EQ(describe(c.formula), c.tokens) << c.formula;
}

TEST(Tokenizer, SpansGiveTheTextBack) {
    // Two of these take the fallback: the lone quote of "'unterminated" becomes an Unknown token
    // with a name after it, and in "@#$%" only "%" is an operator.
    for (std::string_view f : {"SUM( 'a b'!A1 , \"x\" )", "'unterminated", "@#$%", "IF(A1>=2,\"\",-B$3)"}) {
        std::string joined;
        for (const Token& t : tokenize(f)) joined += std::string(t.text(f));
        EXPECT_EQ(joined, f);
    }
}

TEST(Tokenizer, ParsesRangeParts) {
    // Each corner mixes an absolute and a relative part, so swapped row and column flags would
    // show.
    auto t = tokenize("$B7:C$9");
    ASSERT_EQ(t.size(), 1u);
    const CellRange& r = t[0].range;
    EXPECT_EQ(r.form, CellRange::Form::Area);
    EXPECT_EQ(r.row1, 7);
    EXPECT_EQ(r.col1, 2);
    EXPECT_TRUE(r.absCol1);
    EXPECT_FALSE(r.absRow1);
    EXPECT_EQ(r.row2, 9);
    EXPECT_TRUE(r.absRow2);
    EXPECT_EQ(formatRange(r), "$B7:C$9");
}

TEST(Tokenizer, QuotesSheetNamesOnlyWhenNeeded) {
    struct Case {
        const char* first;
        const char* last;
        const char* prefix;
    } cases[] = {
        {"Sheet1", "", "Sheet1!"},
        {"My Sheet", "", "'My Sheet'!"},
        {"O'Brien", "", "'O''Brien'!"},
        {"2024", "", "'2024'!"},
        {"A1", "", "'A1'!"},
        {"R2C3", "", "'R2C3'!"},
        {"数据", "", "'数据'!"},
        {"Jan", "Mar", "Jan:Mar!"},
        {"Jan", "Q 4", "'Jan:Q 4'!"},
    };
    // Writing is stricter than reading: 数据!A1 is read without quotes, yet its prefix is written
    // with them. In a span, one name that needs quotes puts both names inside a single pair.
    for (const Case& c : cases) EXPECT_EQ(sheetPrefix(c.first, c.last), c.prefix) << c.first;
}

TEST(Tokenizer, NoInputBreaksIt) {
    // Random text over the characters formulas are made of: every span stays inside
    // the text and together they give it back.
    const std::string alphabet = "AZaz09$:!'\"#[]{}(),; .-+E@\\_?%&<>=/\xe6\x95\xb0";
    // The fixed seed and wrapping 32-bit arithmetic give the same formulas in every run, so a
    // failure can be repeated.
    uint32_t seed = 12345;
    for (int round = 0; round < 2000; ++round) {
        std::string f;
        size_t len = 1 + round % 40;
        for (size_t i = 0; i < len; ++i) {
            seed = seed * 1103515245u + 12345u;
            // The upper half of the seed is used because the low bits of such a generator repeat
            // after short cycles. The alphabet ends in one UTF-8 character picked byte by byte, so
            // broken sequences occur too.
            f += alphabet[(seed >> 16) % alphabet.size()];
        }
        std::string joined;
        for (const Token& t : tokenize(f)) {
            ASSERT_LE(t.end, f.size());
            ASSERT_LT(t.begin, t.end);
            joined += std::string(t.text(f));
        }
        ASSERT_EQ(joined, f);
    }
}
