#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "engine/io/workbook_io.h"
#include "shared/automation/excel.h"
#include "shared/automation/open_book.h"

namespace korvane::xl {

namespace fs = std::filesystem;

engine::Workbook& Workbook::model() const {
    if (!book_ || !book_->open || !book_->model)
        throw Error(ErrorKind::InvalidArgument, "工作簿已关闭，不能再使用");
    return *book_->model;
}

Worksheet Workbook::ActiveSheet() const {
    engine::Workbook& m = model();
    if (m.sheetCount() == 0) return {};
    return Worksheet(book_, &m.sheet(m.activeSheet()));
}

Sheets Workbook::Sheets() const {
    model();
    return xl::Sheets(book_, false);
}

Sheets Workbook::Worksheets() const {
    model();
    return xl::Sheets(book_, true);
}

std::string Workbook::Name() const {
    engine::Workbook& m = model();
    if (m.path.empty()) return book_->untitledName;
    return fs::path(m.path).filename().string();
}

std::string Workbook::FullName() const {
    engine::Workbook& m = model();
    return m.path.empty() ? book_->untitledName : m.path;
}

bool Workbook::ProtectStructure() const {
    engine::Workbook& m = model();
    return m.codecData && m.codecData->protectsStructure();
}

void Workbook::Save() const {
    engine::Workbook& m = model();
    if (book_->pending) {
        // The first save after a lazy SaveAs writes the workbook as it is now.
        PendingCopy p = *book_->pending;
        book_->save(p.target, p.format);
        book_->pending.reset();
        return;
    }
    if (m.path.empty())
        throw Error(ErrorKind::InvalidArgument, "新工作簿 " + book_->untitledName + " 还没有文件名，请用另存为保存");
    book_->save(m.path, m.format);
}

namespace {

// Nothing touched since the file was read: the file's own bytes are this workbook.
bool unchangedSinceRead(const engine::Workbook& m) {
    if (m.structureChanged || m.deferredEdits || m.styles.changedSinceLoad() ||
        m.strings.size() != m.strings.loadedCount())
        return false;
    for (size_t i = 0; i < m.sheetCount(); ++i)
        if (m.sheet(i).isDirty()) return false;
    return true;
}

int64_t modifiedNanos(const std::string& path, std::error_code& ec) {
    auto stamp = fs::last_write_time(path, ec);
    return std::chrono::duration_cast<std::chrono::nanoseconds>(stamp.time_since_epoch()).count();
}

bool sourceStillThere(const SourceFile& s) {
    std::error_code ec;
    uintmax_t size = fs::file_size(s.path, ec);
    if (ec || size != s.size) return false;
    int64_t modified = modifiedNanos(s.path, ec);
    return !ec && modified == s.modified;
}

engine::FileFormat formatFromCode(int code, const std::string& fileName) {
    switch (code) {
        case xlOpenXMLWorkbook: return engine::FileFormat::Xlsx;
        case xlOpenXMLWorkbookMacroEnabled: return engine::FileFormat::Xlsm;
        case xlExcel8:
        case xlWorkbookNormal:
        case xlExcel9795:
        case xlExcel7: return engine::FileFormat::Xls;
        default:
            throw Error(ErrorKind::InvalidArgument,
                        "不支持的保存格式（" + std::to_string(code) + "）：" + fileName);
    }
}

}  // namespace

bool Workbook::Saved() const {
    engine::Workbook& m = model();
    return book_->source.has_value() && unchangedSinceRead(m);
}

void Workbook::SaveAs(const std::string& fileName, std::optional<int> fileFormat, int accessMode) const {
    engine::Workbook& m = model();
    if (fileName.empty()) throw Error(ErrorKind::InvalidArgument, "另存为的文件名不能为空");
    std::string full = fs::absolute(fileName).lexically_normal().string();
    engine::FileFormat format = fileFormat ? formatFromCode(*fileFormat, full) : m.format;
    // An earlier SaveAs still owed gets its copy before the name changes again.
    book_->materializePending();
    std::error_code ec;
    bool sameFile = book_->source && fs::equivalent(full, book_->source->path, ec);
    // A target that cannot be written fails here, as a real save would.
    fs::path parent = fs::path(full).parent_path();
    bool writable = fs::is_directory(parent, ec) && ::access(parent.c_str(), W_OK) == 0 &&
                    fs::path(full).filename().string().size() <= 255;
    if (book_->source && !sameFile && writable && format == m.format && unchangedSinceRead(m) &&
        sourceStillThere(*book_->source)) {
        book_->pending = PendingCopy{full, format};
        m.path = full;
        return;
    }
    book_->save(full, format);
}

void Workbook::Close(std::optional<bool> saveChanges) const {
    model();
    if (saveChanges.value_or(false)) Save();
    else book_->materializePending();
    book_->open = false;
    book_->model.reset();
}

void OpenBook::materializePending() {
    if (!pending) return;
    PendingCopy p = *pending;
    pending.reset();
    // The copy the SaveAs stood for is the source file as it was read; if that file has
    // changed since, the workbook itself is written instead.
    if (!model) return;
    if (source && sourceStillThere(*source))
        engine::copyWorkbookFile(*model, source->path, p.target);
    else
        save(p.target, p.format);
}

void OpenBook::save(const std::string& target, engine::FileFormat format) {
    engine::saveWorkbook(*model, target, format);
    if (!app) return;
    for (const std::string& note : model->saveNotes) {
        bool known = false;
        for (const Application::SaveNote& n : app->saveNotes_) known |= n.file == target && n.note == note;
        if (!known) app->saveNotes_.push_back({target, note});
    }
}

int32_t Sheets::Count() const {
    engine::Workbook& m = *book_->model;
    if (!worksheetsOnly_) return int32_t(m.sheetCount());
    int32_t n = 0;
    for (size_t i = 0; i < m.sheetCount(); ++i)
        if (m.sheet(i).isWorksheet()) ++n;
    return n;
}

Worksheet Sheets::Item(int32_t index) const {
    if (!book_->open || !book_->model) throw Error(ErrorKind::InvalidArgument, "工作簿已关闭，不能再使用");
    engine::Workbook& m = *book_->model;
    int32_t n = 0;
    for (size_t i = 0; i < m.sheetCount(); ++i) {
        if (worksheetsOnly_ && !m.sheet(i).isWorksheet()) continue;
        if (++n == index) return Worksheet(book_, &m.sheet(i));
    }
    throw Error(ErrorKind::InvalidArgument, "下标越界：没有第 " + std::to_string(index) + " 个工作表");
}

std::vector<Worksheet> Sheets::all() const {
    std::vector<Worksheet> out;
    engine::Workbook& m = *book_->model;
    for (size_t i = 0; i < m.sheetCount(); ++i)
        if (!worksheetsOnly_ || m.sheet(i).isWorksheet()) out.push_back(Worksheet(book_, &m.sheet(i)));
    return out;
}

}  // namespace korvane::xl
