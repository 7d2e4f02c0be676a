#include "engine/xls/written_check.h"

#include <fstream>
#include <functional>
#include <vector>

#include "engine/cfb/compound_file.h"
#include "engine/model/error.h"
#include "engine/xls/byte_reader.h"
#include "engine/xls/record_ids.h"
#include "engine/xls/record_stream.h"

namespace korvane::engine::xls {

namespace {

constexpr size_t kMaxRecordData = 8224;  // BIFF8 ([MS-XLS] 2.1.4)

// Reads the records of one substream from its BOF to the EOF that closes it (charts
// embedded in a sheet bring substreams of their own inside it).
void walkSubstream(const std::vector<char>& stream, size_t start, const std::function<void(const RecordView&)>& each) {
    RecordStream records(stream, start);
    RecordView first = records.next();
    if (first.id != rec::Bof) throw Malformed("子数据流不以 BOF 记录开始");
    int depth = 1;
    while (depth > 0) {
        RecordView r = records.next();
        if (r.size > kMaxRecordData) throw Malformed("记录长度超过 8224 字节");
        if (r.id == rec::Bof) ++depth;
        else if (r.id == rec::Eof) --depth;
        else if (depth == 1) each(r);
    }
}

}  // namespace

void checkWrittenFile(const std::string& written, const std::string& shown) {
    auto corrupt = [&](const std::string& why) {
        throw Error(ErrorKind::Corrupt, "文件已损坏：" + shown + "（" + why + "）");
    };
    std::ifstream in(written, std::ios::binary | std::ios::ate);
    if (!in) throw Error(ErrorKind::WriteFailed, "无法读回刚写出的文件：" + shown);
    std::vector<char> bytes(size_t(in.tellg()));
    in.seekg(0);
    if (!bytes.empty() && !in.read(bytes.data(), std::streamsize(bytes.size())))
        throw Error(ErrorKind::WriteFailed, "无法读回刚写出的文件：" + shown);

    const cfb::CompoundFile file = cfb::parse(bytes.data(), bytes.size(), shown);
    std::function<void(const cfb::Entry&)> followed = [&](const cfb::Entry& e) {
        if (e.damaged) {
            // The reader's reason ends as its messages about a file being opened do.
            std::string why = e.damage;
            if (size_t cut = why.rfind("，无法打开："); cut != std::string::npos) why.resize(cut);
            corrupt("复合文档中的数据流“" + e.utf8Name() + "”无法读取（" + why + "）");
        }
        for (const cfb::Entry& c : e.children) followed(c);
    };
    followed(file.root);
    const cfb::Entry* workbook = file.root.child("Workbook");
    if (!workbook || workbook->storage) corrupt("缺少工作簿数据流");
    try {
        std::vector<size_t> sheets;
        walkSubstream(workbook->data, 0, [&](const RecordView& r) {
            if (r.id != rec::BoundSheet) return;
            if (r.size < 4) throw Malformed("BOUNDSHEET 记录不完整");
            sheets.push_back(size_t(r.data[0]) | size_t(r.data[1]) << 8 | size_t(r.data[2]) << 16 |
                             size_t(r.data[3]) << 24);
        });
        if (sheets.empty()) throw Malformed("工作簿中没有工作表");
        for (size_t start : sheets) walkSubstream(workbook->data, start, [](const RecordView&) {});
    } catch (const Malformed& e) {
        corrupt(std::string("工作簿数据流：") + e.what());
    }
}

}  // namespace korvane::engine::xls
