#include "engine/zip/zip_writer.h"

#include <libdeflate.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <list>
#include <mutex>
#include <memory>

#include "engine/model/error.h"
#include "engine/model/os_reason.h"

namespace korvane::engine::zip {

namespace {

// New entries carry 1980-01-01 00:00, the earliest DOS time, as Excel's own packages do.
constexpr uint16_t kDosTime = 0;
constexpr uint16_t kDosDate = (0 << 9) | (1 << 5) | 1;
constexpr uint16_t kUtf8Flag = 1 << 11;
constexpr uint16_t kDescriptorFlag = 1 << 3;

void le16(std::string& s, uint16_t v) { s.push_back(char(v & 0xFF)); s.push_back(char(v >> 8)); }
void le32(std::string& s, uint32_t v) { le16(s, uint16_t(v & 0xFFFF)); le16(s, uint16_t(v >> 16)); }

bool isAscii(std::string_view s) {
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

}  // namespace

Writer::Writer(std::string path, int level) : path_(std::move(path)), level_(level) {
    file_ = std::fopen(path_.c_str(), "wb");
    if (!file_) fail();
    std::setvbuf(file_, nullptr, _IOFBF, 1 << 20);
}

Writer::~Writer() {
    if (zs_) { deflateEnd(zs_); delete zs_; }
    if (file_) std::fclose(file_);
}

void Writer::fail() const {
    throw Error(ErrorKind::WriteFailed, "无法写入文件（" + osReason(errno) + "）：" + path_);
}

void Writer::put(const void* data, size_t n) {
    if (n && std::fwrite(data, 1, n, file_) != n) fail();
    written_ += n;
}

void Writer::putLocalHeader(const Record& r) {
    if (r.offset > 0xFFFFFFFFu || r.size > 0xFFFFFFFFu || r.compressedSize > 0xFFFFFFFFu)
        throw Error(ErrorKind::TooLarge, "文件过大（超过 4 GB），无法保存：" + path_);
    std::string h;
    le32(h, 0x04034b50);
    le16(h, 20);
    le16(h, r.flags);
    le16(h, r.method);
    le16(h, r.modTime);
    le16(h, r.modDate);
    le32(h, r.crc);
    le32(h, uint32_t(r.compressedSize));
    le32(h, uint32_t(r.size));
    le16(h, uint16_t(r.name.size()));
    le16(h, 0);
    h += r.name;
    put(h.data(), h.size());
}

void Writer::addRaw(const Archive& source, const Entry& e) {
    // Sizes go into the local header, so a data descriptor is no longer needed.
    Record r{e.name, e.method, uint16_t(e.flags & ~kDescriptorFlag), e.modTime, e.modDate,
             e.crc, e.compressedSize, e.size, tell()};
    putLocalHeader(r);
    std::string_view data = source.raw(e);
    put(data.data(), data.size());
    records_.push_back(std::move(r));
}

namespace {

// Batch runs write the same big part into many packages (a shared-string table of
// 100,000 entries into every output of a split). Deflating is deterministic, so the
// last few big results are kept and reused for the same bytes at the same level.
class DeflateMemo {
public:
    static DeflateMemo& instance() {
        static DeflateMemo memo;
        return memo;
    }
    static constexpr size_t kMinimum = size_t(256) << 10;
    static constexpr size_t kLargest = size_t(32) << 20;
    static constexpr size_t kHeld = size_t(96) << 20;

    bool find(int level, uint32_t crc, std::string_view data, std::string& out, size_t& n) {
        std::lock_guard lock(mutex_);
        for (auto it = items_.begin(); it != items_.end(); ++it)
            if (it->level == level && it->crc == crc && it->data.size() == data.size() &&
                std::memcmp(it->data.data(), data.data(), data.size()) == 0) {
                out = it->deflated;
                n = it->deflated.size();
                items_.splice(items_.begin(), items_, it);
                return true;
            }
        return false;
    }
    void keep(int level, uint32_t crc, std::string_view data, std::string_view deflated) {
        if (data.size() > kLargest) return;
        std::lock_guard lock(mutex_);
        items_.push_front({level, crc, std::string(data), std::string(deflated)});
        held_ += data.size() + deflated.size();
        while (items_.size() > 4 || held_ > kHeld) {
            held_ -= items_.back().data.size() + items_.back().deflated.size();
            items_.pop_back();
        }
    }

private:
    struct Item {
        int level;
        uint32_t crc;
        std::string data, deflated;
    };
    std::mutex mutex_;
    std::list<Item> items_;
    size_t held_ = 0;
};

}  // namespace

void Writer::add(std::string_view name, std::string_view data) {
    const uint32_t crc = libdeflate_crc32(0, data.data(), data.size());
    std::string out;
    size_t n = 0;
    const bool big = data.size() >= DeflateMemo::kMinimum;
    if (!big || !DeflateMemo::instance().find(level_, crc, data, out, n)) {
        struct Free { void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); } };
        std::unique_ptr<libdeflate_compressor, Free> c(libdeflate_alloc_compressor(level_));
        out.assign(libdeflate_deflate_compress_bound(c.get(), data.size()), '\0');
        n = libdeflate_deflate_compress(c.get(), data.data(), data.size(), out.data(), out.size());
        if (big) DeflateMemo::instance().keep(level_, crc, data, std::string_view(out).substr(0, n));
    }
    Record r{std::string(name), 8, uint16_t(isAscii(name) ? 0 : kUtf8Flag), kDosTime, kDosDate,
             crc, n, data.size(), tell()};
    if (n == 0 || n >= data.size()) {  // incompressible (or empty): store it
        r.method = 0;
        r.compressedSize = data.size();
        putLocalHeader(r);
        put(data.data(), data.size());
    } else {
        putLocalHeader(r);
        put(out.data(), n);
    }
    records_.push_back(std::move(r));
}

void Writer::begin(std::string_view name) {
    current_ = Record{std::string(name), 8, uint16_t(isAscii(name) ? 0 : kUtf8Flag), kDosTime, kDosDate,
                      0, 0, 0, tell()};
    buffering_ = true;
    pending_.clear();
    pending_.reserve(kBufferLimit);  // untouched pages cost nothing
}

void Writer::startStream() {
    buffering_ = false;
    current_.offset = tell();
    putLocalHeader(current_);  // patched in end()
    crc_ = 0;
    current_.size = 0;
    zs_ = new z_stream{};
    if (deflateInit2(zs_, level_, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) fail();
    out_.resize(256 * 1024);
    std::string held;
    held.swap(pending_);
    write(held);
}

void Writer::write(std::string_view chunk) {
    if (buffering_) {
        if (pending_.size() + chunk.size() <= kBufferLimit) {
            pending_.append(chunk);
            return;
        }
        startStream();
    }
    crc_ = libdeflate_crc32(crc_, chunk.data(), chunk.size());
    current_.size += chunk.size();
    zs_->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(chunk.data()));
    zs_->avail_in = uInt(chunk.size());
    while (zs_->avail_in) {
        zs_->next_out = reinterpret_cast<Bytef*>(out_.data());
        zs_->avail_out = uInt(out_.size());
        deflate(zs_, Z_NO_FLUSH);
        put(out_.data(), out_.size() - zs_->avail_out);
    }
}

void Writer::end() {
    if (buffering_) {
        buffering_ = false;
        std::string held;
        held.swap(pending_);
        add(current_.name, held);
        return;
    }
    int rc = Z_OK;
    while (rc != Z_STREAM_END) {
        zs_->next_out = reinterpret_cast<Bytef*>(out_.data());
        zs_->avail_out = uInt(out_.size());
        rc = deflate(zs_, Z_FINISH);
        if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) fail();
        put(out_.data(), out_.size() - zs_->avail_out);
    }
    deflateEnd(zs_);
    delete zs_;
    zs_ = nullptr;
    out_.clear();
    out_.shrink_to_fit();
    current_.crc = crc_;
    current_.compressedSize = tell() - current_.offset - 30 - current_.name.size();
    // Patch the local header now that CRC and sizes are known.
    uint64_t endPos = tell();
    if (std::fflush(file_) != 0 || fseeko(file_, off_t(current_.offset), SEEK_SET) != 0) fail();
    written_ = current_.offset;
    putLocalHeader(current_);
    if (std::fflush(file_) != 0 || fseeko(file_, off_t(endPos), SEEK_SET) != 0) fail();
    written_ = endPos;
    records_.push_back(std::move(current_));
}

void Writer::finish() {
    uint64_t cdStart = tell();
    std::string cd;
    for (const Record& r : records_) {
        cd.clear();
        le32(cd, 0x02014b50);
        le16(cd, 20);  // made by: MS-DOS, 2.0
        le16(cd, 20);
        le16(cd, r.flags);
        le16(cd, r.method);
        le16(cd, r.modTime);
        le16(cd, r.modDate);
        le32(cd, r.crc);
        le32(cd, uint32_t(r.compressedSize));
        le32(cd, uint32_t(r.size));
        le16(cd, uint16_t(r.name.size()));
        le16(cd, 0);
        le16(cd, 0);
        le16(cd, 0);
        le16(cd, 0);
        le32(cd, 0);
        le32(cd, uint32_t(r.offset));
        cd += r.name;
        put(cd.data(), cd.size());
    }
    uint64_t cdSize = tell() - cdStart;
    if (records_.size() > 0xFFFF)
        throw Error(ErrorKind::TooLarge, "工作簿的部件过多（" + std::to_string(records_.size()) +
                                             " 个，ZIP 文件最多 65535 个），无法保存：" + path_);
    if (cdStart > 0xFFFFFFFFu) throw Error(ErrorKind::TooLarge, "文件过大（超过 4 GB），无法保存：" + path_);
    std::string e;
    le32(e, 0x06054b50);
    le16(e, 0);
    le16(e, 0);
    le16(e, uint16_t(records_.size()));
    le16(e, uint16_t(records_.size()));
    le32(e, uint32_t(cdSize));
    le32(e, uint32_t(cdStart));
    le16(e, 0);
    put(e.data(), e.size());
    if (std::fclose(file_) != 0) { file_ = nullptr; fail(); }
    file_ = nullptr;
}

}  // namespace korvane::engine::zip
