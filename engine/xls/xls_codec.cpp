#include "engine/xls/xls_codec.h"

#include <algorithm>
#include <functional>

#include "engine/cfb/compound_file.h"
#include "engine/model/error.h"
#include "engine/xls/byte_reader.h"
#include "engine/xls/globals_reader.h"
#include "engine/xls/sheet_drawing.h"

namespace korvane::engine::xls {

std::unique_ptr<Workbook> read(const std::string& path, std::vector<char> bytes) {
    cfb::CompoundFile file = cfb::parse(bytes.data(), bytes.size(), path);
    bytes.clear();
    bytes.shrink_to_fit();
    if (file.root.child("EncryptedPackage") || file.root.child("EncryptionInfo"))
        throw Error(ErrorKind::Encrypted, "文件已加密（受密码保护），无法处理：" + path);
    cfb::Entry* stream = file.root.child("Workbook");
    if (!stream || stream->storage) {
        if (file.root.child("Book"))
            throw Error(ErrorKind::Unsupported, "不支持 Excel 5.0/95 或更早格式的工作簿：" + path);
        throw Error(ErrorKind::NotAWorkbook, "复合文档中没有工作簿数据，不是有效的 Excel 工作簿：" + path);
    }
    if (stream->damaged)
        throw Error(ErrorKind::Corrupt, "工作簿文件已损坏（工作簿数据流不完整），无法打开：" + path);
    auto wb = std::make_unique<Workbook>();
    auto data = std::make_shared<WorkbookData>();
    std::vector<char> biff = std::move(stream->data);
    // Everything but the workbook stream goes back out unchanged on save.
    for (auto it = file.root.children.begin(); it != file.root.children.end(); ++it) {
        if (&*it == stream) {
            file.root.children.erase(it);
            break;
        }
    }
    // Other streams that cannot be read are left out of the copy rather than written half.
    std::function<void(cfb::Entry&)> prune = [&](cfb::Entry& e) {
        for (auto it = e.children.begin(); it != e.children.end();) {
            if (it->damaged) {
                data->notes.push_back("复合文档中的数据流“" + it->utf8Name() + "”已损坏，保存时不再保留");
                it = e.children.erase(it);
            } else {
                prune(*it);
                ++it;
            }
        }
    };
    prune(file.root);
    data->container = std::move(file);
    wb->codecData = data;
    wb->format = FileFormat::Xls;
    ReaderContext ctx{*wb, *data, biff, {}, {}, {}, {}};
    try {
        readGlobals(ctx, path);
    } catch (const Malformed& e) {
        throw Error(ErrorKind::Corrupt, "工作簿文件已损坏（" + std::string(e.what()) + "），无法打开：" + path);
    } catch (const std::bad_alloc&) {
        throw Error(ErrorKind::TooLarge, "工作簿过大，无法打开：" + path);
    }
    data->loadedSheetCount = wb->sheetCount();
    if (std::any_of(data->globals.begin(), data->globals.end(),
                    [](const Item& i) { return i.slot == Slot::Raw && i.record.id == 0x00EB; })) {
        for (size_t i = 0; i < wb->sheetCount(); ++i) {
            auto* d = dynamic_cast<const SheetData*>(wb->sheet(i).codecData.get());
            if (!d) continue;
            if (d->rawSubstream.empty()) countBlipUses(d->items, data->loadedBlipUses);
            else countBlipUses(d->rawSubstream, data->loadedBlipUses);
        }
    }
    for (size_t i = 0; i < wb->sheetCount(); ++i) {
        data->loadedTabs.push_back(&wb->sheet(i));
        data->loadedSheetNames.push_back(wb->sheet(i).name());
    }
    wb->strings.markLoaded();
    for (size_t i = 0; i < wb->sheetCount(); ++i) wb->sheet(i).clearDirty();
    wb->structureChanged = false;
    return wb;
}

void write(Workbook& wb, const std::string& outPath) {
    WriteReport report;
    write(wb, outPath, report);
}

}  // namespace korvane::engine::xls
