#include "engine/io/workbook_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

#include "engine/edit/cross_book.h"
#include "engine/edit/results.h"
#include "engine/io/save_fault.h"
#include "engine/io/save_temp_file.h"
#include "engine/model/error.h"
#include "engine/model/os_reason.h"
#include "engine/model/text_case.h"
#include "engine/xls/written_check.h"
#include "engine/xls/xls_codec.h"
#include "engine/xlsx/package_check.h"
#include "engine/xlsx/sheet_check.h"
#include "engine/xlsx/xlsx_codec.h"

namespace korvane::engine {

namespace fs = std::filesystem;

namespace {

constexpr uint64_t kMaxInputBytes = uint64_t(2) << 30;  // 2 GiB: beyond that no real workbook

std::vector<char> readWholeFile(const std::string& path) {
    std::error_code ec;
    if (!fs::exists(path, ec)) throw Error(ErrorKind::FileMissing, "文件不存在：" + path);
    if (fs::is_directory(path, ec)) throw Error(ErrorKind::NotAWorkbook, "不是工作簿文件（是一个文件夹）：" + path);
    std::ifstream in(path, std::ios::binary);
    if (!in) throw Error(ErrorKind::FileMissing, "无法读取文件：" + path);
    auto size = fs::file_size(path, ec);
    if (ec) throw Error(ErrorKind::FileMissing, "无法读取文件：" + path);
    if (size > kMaxInputBytes) throw Error(ErrorKind::TooLarge, "文件过大，无法处理：" + path);
    std::vector<char> bytes(size);
    if (size && !in.read(bytes.data(), std::streamsize(size)))
        throw Error(ErrorKind::FileMissing, "无法读取文件：" + path);
    return bytes;
}

bool startsWith(const std::vector<char>& b, const char* magic, size_t n) {
    return b.size() >= n && std::memcmp(b.data(), magic, n) == 0;
}

std::string lowerExtension(const std::string& path) {
    std::string ext = fs::path(path).extension().string();
    for (auto& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

}  // namespace

FileFormat formatForExtension(const std::string& path) {
    std::string ext = lowerExtension(path);
    if (ext == ".xls") return FileFormat::Xls;
    if (ext == ".xlsm") return FileFormat::Xlsm;
    if (ext == ".xltx") return FileFormat::Xltx;
    if (ext == ".xltm") return FileFormat::Xltm;
    return FileFormat::Xlsx;
}

std::unique_ptr<Workbook> openWorkbook(const std::string& path) {
    std::vector<char> bytes = readWholeFile(path);
    std::unique_ptr<Workbook> wb;
    if (startsWith(bytes, "PK\x03\x04", 4) || startsWith(bytes, "PK\x05\x06", 4)) {
        if (lowerExtension(path) == ".xlsb")
            throw Error(ErrorKind::Unsupported, "不支持 .xlsb（二进制）格式的工作簿：" + path);
        wb = xlsx::read(path, std::move(bytes));
    } else if (startsWith(bytes, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8)) {
        wb = xls::read(path, std::move(bytes));
    } else if (bytes.empty()) {
        throw Error(ErrorKind::NotAWorkbook, "文件是空的，不是有效的工作簿：" + path);
    } else {
        throw Error(ErrorKind::NotAWorkbook, "不是有效的 Excel 工作簿文件：" + path);
    }
    wb->path = fs::absolute(path).lexically_normal().string();
    return wb;
}

void checkSheets(const Workbook& wb) { xlsx::checkUnloadedSheets(wb); }

namespace {

std::function<void(const std::string&)>& saveFault() {
    static std::function<void(const std::string&)> fault;
    return fault;
}

void replaceAll(std::string& text, const std::string& from, const std::string& to) {
    if (from.empty()) return;
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// A codec names the file it writes, the temporary one; the user asked for the target.
std::string namingTarget(std::string message, const fs::path& tmp, const fs::path& target) {
    replaceAll(message, tmp.string(), target.string());
    replaceAll(message, tmp.filename().string(), target.filename().string());
    return message;
}

// The reason inside "文件已损坏：FILE（reason）", as the read-back checks give it.
std::string reasonIn(const std::string& message, const std::string& file) {
    const std::string head = "文件已损坏：" + file + "（";
    const std::string tail = "）";
    if (message.rfind(head, 0) == 0 && message.size() >= head.size() + tail.size() &&
        message.compare(message.size() - tail.size(), tail.size(), tail) == 0)
        return message.substr(head.size(), message.size() - head.size() - tail.size());
    return message;
}

// Reads back what the codec wrote, as the reader would, before it replaces anything.
void checkWritten(const Workbook& wb, const std::string& tmp, const fs::path& target, FileFormat format, bool replaces) {
    try {
        if (format == FileFormat::Xls)
            xls::checkWrittenFile(tmp, target.string());
        else
            xlsx::checkWrittenPackage(tmp, target.string(), wb);
    } catch (const Error& e) {
        throw Error(ErrorKind::WriteFailed, "保存失败：写出的文件读回检查未通过（" + reasonIn(e.what(), target.string()) +
                                                "），" + (replaces ? "原文件保持不变" : "未生成文件") + "：" +
                                                target.string());
    }
}

}  // namespace

void setSaveFaultForTesting(std::function<void(const std::string& temporaryFile)> fault) {
    saveFault() = std::move(fault);
}

void saveWorkbook(Workbook& wb, const std::string& path, FileFormat format) {
    // Row deletions still pending reach the sheets before any part is written.
    wb.applyDeferredEdits();
    fs::path target = fs::absolute(path).lexically_normal();
    fs::path dir = target.parent_path();
    std::error_code ec;
    if (!fs::is_directory(dir, ec))
        throw Error(ErrorKind::WriteFailed, "无法保存，文件夹不存在：" + target.string());

    // The temporary file lives in the target's folder so the final rename stays on one
    // file system and is atomic.
    SaveTempFile tmp(target);
    wb.saveNotes.clear();
    try {
        edit::prepareLinksForSave(wb, target.string());
        // No result the edits made stale goes out as if it were current.
        edit::settleResults(wb);
        if (format == FileFormat::Xls)
            xls::write(wb, tmp.path());
        else
            xlsx::write(wb, tmp.path(), format);
        // Sheets read from (or copied out of) the other format keep things only their
        // own codec writes.
        for (size_t i = 0; i < wb.sheetCount(); ++i)
            if (const auto& data = wb.sheet(i).codecData)
                if (std::string lost = data->lostWhenSavedAs(wb.sheet(i), format); !lost.empty())
                    wb.saveNotes.push_back(std::move(lost));
        for (std::string& note : wb.saveNotes) note = namingTarget(std::move(note), tmp.path(), target);
        if (saveFault()) saveFault()(tmp.path());
        struct stat st{};
        const bool replaces = ::stat(target.c_str(), &st) == 0;
        checkWritten(wb, tmp.path(), target, format, replaces);
        int f = ::open(tmp.path().c_str(), O_RDONLY | O_CLOEXEC);
        if (f < 0 || ::fsync(f) != 0) {
            const int err = errno;
            if (f >= 0) ::close(f);
            throw Error(ErrorKind::WriteFailed, "无法写入文件（" + osReason(err) + "）：" + target.string());
        }
        ::close(f);
        // Keep the permissions of a file we replace.
        if (replaces) ::chmod(tmp.path().c_str(), st.st_mode & 07777);
        tmp.moveOver(target);
    } catch (const Error& e) {
        throw Error(e.kind(), namingTarget(e.what(), tmp.path(), target));
    } catch (const std::bad_alloc&) {
        throw Error(ErrorKind::TooLarge, "内存不足，无法保存：" + target.string());
    } catch (const std::exception& e) {
        throw Error(ErrorKind::WriteFailed, "保存失败（" + namingTarget(e.what(), tmp.path(), target) + "）：" +
                                                target.string());
    }
    wb.path = target.string();
    wb.format = format;
}

void copyWorkbookFile(const Workbook& wb, const std::string& from, const std::string& path) {
    fs::path target = fs::absolute(path).lexically_normal();
    std::error_code ec;
    if (!fs::is_directory(target.parent_path(), ec))
        throw Error(ErrorKind::WriteFailed, "无法保存，文件夹不存在：" + target.string());
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) throw Error(ErrorKind::FileMissing, "无法读取文件：" + from);
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } input{in};
    SaveTempFile tmp(target);
    auto cannotWrite = [&](int err) {
        throw Error(ErrorKind::WriteFailed, "无法写入文件（" + osReason(err) + "）：" + target.string());
    };
    try {
        const int out = ::open(tmp.path().c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        if (out < 0) cannotWrite(errno);
        Closer output{out};
        std::vector<char> buf(1 << 20);
        for (;;) {
            const ssize_t n = ::read(in, buf.data(), buf.size());
            if (n == 0) break;
            if (n < 0) throw Error(ErrorKind::FileMissing, "无法读取文件（" + osReason(errno) + "）：" + from);
            if (::write(out, buf.data(), size_t(n)) != n) cannotWrite(errno);
        }
        if (saveFault()) saveFault()(tmp.path());
        struct stat st{};
        const bool replaces = ::stat(target.c_str(), &st) == 0;
        checkWritten(wb, tmp.path(), target, wb.format, replaces);
        if (::fsync(out) != 0) cannotWrite(errno);
        if (replaces) ::chmod(tmp.path().c_str(), st.st_mode & 07777);
        tmp.moveOver(target);
    } catch (const Error& e) {
        throw Error(e.kind(), namingTarget(e.what(), tmp.path(), target));
    }
}

}  // namespace korvane::engine
