#include "engine/io/workbook_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

#include "engine/edit/cross_book.h"
#include "engine/edit/results.h"
#include "engine/model/error.h"
#include "engine/model/text_case.h"
#include "engine/xls/xls_codec.h"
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

void saveWorkbook(Workbook& wb, const std::string& path, FileFormat format) {
    // Row deletions still pending reach the sheets before any part is written.
    wb.applyDeferredEdits();
    fs::path target = fs::absolute(path).lexically_normal();
    fs::path dir = target.parent_path();
    std::error_code ec;
    if (!fs::is_directory(dir, ec))
        throw Error(ErrorKind::WriteFailed, "无法保存，文件夹不存在：" + target.string());

    // The temporary name lives in the target's folder so the final rename stays
    // on one file system and is atomic.
    std::random_device rd;
    fs::path tmp;
    int fd = -1;
    for (int attempt = 0; attempt < 20 && fd < 0; ++attempt) {
        // The temporary name carries the target's (codecs name the target in their
        // messages), except for a name so long that the file system would refuse it.
        std::string name = target.filename().string();
        std::string serial = std::to_string(rd() % 1000000);
        tmp = name.size() <= 230 ? dir / ("." + name + ".~" + serial + ".tmp") : dir / (".~korvane" + serial + ".tmp");
        fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    }
    if (fd < 0)
        throw Error(ErrorKind::WriteFailed, "无法写入文件（" + std::string(std::strerror(errno)) + "）：" + target.string());
    ::close(fd);

    auto discard = [&] { fs::remove(tmp, ec); };
    wb.saveNotes.clear();
    try {
        edit::prepareLinksForSave(wb, target.string());
        // No result the edits made stale goes out as if it were current.
        edit::settleResults(wb);
        if (format == FileFormat::Xls)
            xls::write(wb, tmp.string());
        else
            xlsx::write(wb, tmp.string(), format);
        // Sheets read from (or copied out of) the other format keep things only their
        // own codec writes.
        for (size_t i = 0; i < wb.sheetCount(); ++i)
            if (const auto& data = wb.sheet(i).codecData)
                if (std::string lost = data->lostWhenSavedAs(wb.sheet(i), format); !lost.empty())
                    wb.saveNotes.push_back(std::move(lost));
        int f = ::open(tmp.c_str(), O_RDONLY | O_CLOEXEC);
        if (f < 0 || ::fsync(f) != 0) {
            if (f >= 0) ::close(f);
            throw Error(ErrorKind::WriteFailed, "无法写入文件（" + std::string(std::strerror(errno)) + "）：" + target.string());
        }
        ::close(f);
        // Keep the permissions of a file we replace.
        struct stat st{};
        if (::stat(target.c_str(), &st) == 0) ::chmod(tmp.c_str(), st.st_mode & 07777);
        if (::rename(tmp.c_str(), target.c_str()) != 0)
            throw Error(ErrorKind::WriteFailed, "无法保存文件（" + std::string(std::strerror(errno)) + "）：" + target.string());
    } catch (const Error&) {
        discard();
        throw;
    } catch (const std::exception& e) {
        discard();
        throw Error(ErrorKind::WriteFailed, "保存失败（" + std::string(e.what()) + "）：" + target.string());
    }
    wb.path = target.string();
    wb.format = format;
}

}  // namespace korvane::engine
