// Hand-made BIFF streams: what the reader refuses, and with which message.

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>

#include "engine/cfb/compound_file.h"
#include "engine/io/workbook_io.h"
#include "engine/model/error.h"
#include "xls_test_support.h"

using namespace korvane;
using namespace korvane::engine;
using namespace xls_test;

namespace {

struct Stream {
    std::string bytes;
    Stream& rec(uint16_t id, const std::string& body) {
        bytes += char(id & 0xFF);
        bytes += char(id >> 8);
        bytes += char(body.size() & 0xFF);
        bytes += char(body.size() >> 8);
        bytes += body;
        return *this;
    }
};

std::string u16(uint16_t v) { return std::string{char(v & 0xFF), char(v >> 8)}; }
std::string u32(uint32_t v) { return u16(uint16_t(v)) + u16(uint16_t(v >> 16)); }
std::string bof(uint16_t version, uint16_t type) { return u16(version) + u16(type) + u32(0) + u32(0) + u32(0); }

// Globals with one sheet whose substream starts right after them, then the sheet.
// extraGlobals go before BOUNDSHEET; cells go into the sheet.
std::string workbookStream(const std::string& extraGlobals, const std::string& cells, uint16_t version = 0x0600) {
    Stream g;
    g.rec(0x0809, bof(version, 0x0005));
    g.bytes += extraGlobals;
    std::string name = std::string("\x06\x00", 2) + "Sheet1";
    size_t boundAt = g.bytes.size() + 4;
    g.rec(0x0085, u32(0) + std::string("\x00\x00", 2) + name);
    g.rec(0x000A, "");
    std::string out = g.bytes;
    uint32_t offset = uint32_t(out.size());
    out.replace(boundAt, 4, u32(offset));
    Stream s;
    s.rec(0x0809, bof(0x0600, 0x0010));
    s.bytes += cells;
    s.rec(0x000A, "");
    return out + s.bytes;
}

std::string saveCompound(const TempDir& dir, const std::string& name, const std::string& streamName,
                         const std::string& stream) {
    cfb::CompoundFile f;
    cfb::Entry e;
    e.name = cfb::utf16Name(streamName);
    e.data.assign(stream.begin(), stream.end());
    if (e.data.size() < 4096) e.data.resize(4096, 0);
    f.root.children.push_back(std::move(e));
    std::vector<char> bytes = cfb::serialize(f);
    std::string path = dir.file(name);
    std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    return path;
}

std::string number(uint16_t row, uint16_t col, double v) {
    std::string b = u16(row) + u16(col) + u16(15);
    char d[8];
    std::memcpy(d, &v, 8);
    return b + std::string(d, 8);
}

std::string sst(uint32_t total, uint32_t unique, const std::string& strings) {
    return u32(total) + u32(unique) + strings;
}

}  // namespace

TEST(XlsRead, AWellFormedMinimalStreamOpens) {
    TempDir dir;
    Stream cells;
    cells.rec(0x0203, number(0, 0, 42.5));
    std::string path = saveCompound(dir, "ok.xls", "Workbook", workbookStream("", cells.bytes));
    auto wb = openWorkbook(path);
    ASSERT_EQ(wb->sheetCount(), 1u);
    EXPECT_EQ(wb->sheet(0).name(), "Sheet1");
    EXPECT_EQ(wb->sheet(0).value(1, 1), Value::fromNumber(42.5));
}

TEST(XlsRead, BadInputIsRefusedWithItsReason) {
    TempDir dir;
    Stream cells;
    cells.rec(0x0203, number(0, 0, 1));
    Stream filepass;
    filepass.rec(0x002F, u16(1) + std::string(52, '\x01'));
    Stream lyingSst;
    lyingSst.rec(0x00FC, sst(1000, 1000, u16(2) + std::string("\x00", 1) + "ab"));
    Stream labelPastSst;
    labelPastSst.rec(0x00FD, u16(0) + u16(0) + u16(15) + u32(7));
    std::string good = workbookStream("", cells.bytes);
    struct Case {
        const char* what;
        std::string streamName;
        std::string stream;
        ErrorKind kind;
        const char* phrase;
    };
    std::string lyingLength = good;
    lyingLength[2] = char(0xFF);  // the first record claims more bytes than follow
    lyingLength[3] = char(0x7F);
    std::string farSheet = good;
    size_t at = farSheet.find(std::string("\x85\x00", 2));
    farSheet.replace(at + 4, 4, u32(0x00FFFFFF));
    // Two sheets whose substreams start at the same place.
    std::string twice = good;
    {
        size_t b = twice.find(std::string("\x85\x00", 2));
        uint16_t len = uint16_t(uint8_t(twice[b + 2]) | (uint8_t(twice[b + 3]) << 8));
        std::string record = twice.substr(b, 4 + len);
        std::string second = record;
        second.replace(second.size() - 1, 1, "2");
        twice.insert(b + record.size(), second);
        uint32_t offset = uint32_t(uint8_t(twice[b + 4]) | (uint8_t(twice[b + 5]) << 8)) + uint32_t(second.size());
        twice.replace(b + 4, 4, u32(offset));
        twice.replace(b + record.size() + 4, 4, u32(offset));
    }
    std::vector<Case> cases = {
        {"two sheets at one offset", "Workbook", twice, ErrorKind::Corrupt, "两个工作表指向同一位置"},
        {"Excel 95", "Workbook", workbookStream("", cells.bytes, 0x0500), ErrorKind::Unsupported,
         "不支持 Excel 5.0/95 或更早格式的工作簿"},
        {"Excel 95 stream name", "Book", good, ErrorKind::Unsupported, "不支持 Excel 5.0/95 或更早格式的工作簿"},
        {"encrypted", "Workbook", workbookStream(filepass.bytes, cells.bytes), ErrorKind::Encrypted,
         "文件已加密（受密码保护），无法处理"},
        {"no workbook stream", "Other", good, ErrorKind::NotAWorkbook, "不是有效的 Excel 工作簿"},
        {"cut in a record", "Workbook", good.substr(0, good.size() - 9), ErrorKind::Corrupt, "已损坏"},
        {"lying record length", "Workbook", lyingLength, ErrorKind::Corrupt, "记录长度超出数据流"},
        {"sheet offset past the stream", "Workbook", farSheet, ErrorKind::Corrupt, "已损坏"},
        {"string index past the SST", "Workbook", workbookStream(lyingSst.bytes, labelPastSst.bytes),
         ErrorKind::Corrupt, "共享字符串索引超出范围"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string path = saveCompound(dir, "bad.xls", c.streamName, c.stream);
        try {
            openWorkbook(path);
            ADD_FAILURE() << "opened";
        } catch (const Error& e) {
            EXPECT_EQ(e.kind(), c.kind) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.phrase), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
        }
    }
}

TEST(XlsRead, OtherContentUnderAnXlsNameIsNotTakenForAWorkbook) {
    TempDir dir;
    struct Case {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {
        {"html.xls", "<html><body><table><tr><td>1</td></tr></table></body></html>"},
        {"xml.xls", "<?xml version=\"1.0\"?><Workbook xmlns=\"urn:schemas-microsoft-com:office:spreadsheet\"/>"},
        {"empty.xls", ""},
    };
    for (const Case& c : cases) {
        std::string path = dir.file(c.name);
        std::ofstream(path, std::ios::binary) << c.bytes;
        try {
            openWorkbook(path);
            ADD_FAILURE() << c.name << " opened";
        } catch (const Error& e) {
            EXPECT_EQ(e.kind(), ErrorKind::NotAWorkbook) << c.name;
        }
    }
}

TEST(XlsRead, AZipPackageUnderAnXlsNameOpensAsXlsx) {
    TempDir dir;
    auto wb = Workbook::createDefault();
    wb->sheet(0).setValue(1, 1, Value::fromString("from a package"));
    std::string xlsx = dir.file("real.xlsx");
    saveWorkbook(*wb, xlsx, FileFormat::Xlsx);
    std::string misnamed = dir.file("misnamed.xls");
    fs::rename(xlsx, misnamed);
    auto back = openWorkbook(misnamed);
    EXPECT_EQ(back->sheet(0).value(1, 1), Value::fromString("from a package"));
}

TEST(XlsRead, CellsInAnyOrderLandInPlaceAndARepeatedCellKeepsTheLastValue) {
    TempDir dir;
    Stream cells;
    for (int r = 2000; r >= 0; --r) cells.rec(0x0203, number(uint16_t(r), uint16_t(r % 7), r));
    cells.rec(0x0203, number(5, 5, -1));  // a repeat of the cell written above: the later record wins
    std::string path = saveCompound(dir, "reverse.xls", "Workbook", workbookStream("", cells.bytes));
    auto wb = openWorkbook(path);
    const Sheet& s = wb->sheet(0);
    ASSERT_EQ(s.rows().size(), 2001u);
    for (size_t i = 1; i < s.rows().size(); ++i) ASSERT_LT(s.rows()[i - 1].index, s.rows()[i].index);
    EXPECT_EQ(s.value(2001, 2000 % 7 + 1), Value::fromNumber(2000));
    EXPECT_EQ(s.value(6, 6), Value::fromNumber(-1));
}

TEST(XlsRead, LinkRecordsThatCannotBeReadAreLeftOutAndSaidTheRestOfTheLinkStays) {
    TempDir dir;
    auto str = [](const std::string& s) { return u16(uint16_t(s.size())) + std::string("\x00", 1) + s; };
    std::string path = "\x01\x01" "Dsales\x03q1.xls";
    Stream links;
    links.rec(0x01AE, u16(2) + u16(uint16_t(path.size())) + std::string("\x00", 1) + path + str("Jan") + str("Feb"));
    // "Total", scoped to Feb, stands for Feb!$C$5 (ExtPtgRef3D).
    links.rec(0x0023, u16(0) + u16(2) + u16(0) + std::string("\x05\x00", 2) + "Total" + u16(9) + "\x3A" + u16(1) +
                          u16(1) + u16(4) + u16(2));
    links.rec(0x0059, u16(0xFFFE) + u16(1));  // two CRNs for Feb; the last update failed
    std::string num(8, '\0');
    double v = 3.5;
    std::memcpy(num.data(), &v, 8);
    links.rec(0x005A, std::string("\x01\x00", 2) + u16(0) + "\x01" + num + "\x02" + str("x"));
    links.rec(0x005A, std::string("\x05\x00", 2) + u16(1) + "\x01" + num);  // says six cells, holds one
    links.rec(0x01AE, u16(1) + u16(0x0401));
    links.rec(0x0017, u16(2) + u16(0) + u16(1) + u16(1) + u16(1) + u16(0) + u16(0));
    auto formula = [](uint16_t row, const std::string& rgce) {
        return u16(row) + u16(0) + u16(15) + std::string(8, '\0') + u16(0) + u32(0) + u16(uint16_t(rgce.size())) + rgce;
    };
    Stream cells;
    cells.rec(0x0006, formula(0, "\x5A" + u16(0) + u16(0) + u16(0xC000)));  // PtgRef3d
    cells.rec(0x0006, formula(1, "\x59" + u16(0) + u16(1) + u16(0)));       // PtgNameX
    std::string file = saveCompound(dir, "links.xls", "Workbook", workbookStream(links.bytes, cells.bytes));
    auto wb = openWorkbook(file);
    ASSERT_EQ(wb->externalLinks.size(), 1u);
    const ExternalLink& l = wb->externalLinks[0];
    EXPECT_EQ(l.target, "file:///D:\\sales\\q1.xls");
    ASSERT_EQ(l.sheets.size(), 2u);
    EXPECT_FALSE(l.sheets[0].refreshError);
    EXPECT_TRUE(l.sheets[1].refreshError);
    EXPECT_EQ(l.sheets[1].cells, (std::vector<ExternalCell>{{1, 1, Value::fromNumber(3.5)}, {1, 2, Value::fromString("x")}}));
    EXPECT_EQ(l.names, (std::vector<ExternalName>{{"Total", 1, "Feb!$C$5"}}));
    EXPECT_EQ(wb->sheet(0).formula(1, 1).value_or(""), "[1]Feb!A1");
    EXPECT_EQ(wb->sheet(0).formula(2, 1).value_or(""), "[1]Feb!Total");
    // The open's note goes with every save.
    saveWorkbook(*wb, dir.file("copy.xls"), FileFormat::Xls);
    ASSERT_FALSE(wb->saveNotes.empty());
    EXPECT_NE(wb->saveNotes[0].find("D:\\sales\\q1.xls"), std::string::npos) << wb->saveNotes[0];
}
