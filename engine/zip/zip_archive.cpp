#include "engine/zip/zip_archive.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <unordered_set>

#include "engine/model/error.h"

namespace korvane::engine::zip {

namespace {

constexpr uint32_t kLocalHeaderSig = 0x04034b50;
constexpr uint32_t kCentralSig = 0x02014b50;
constexpr uint32_t kEndSig = 0x06054b50;
constexpr uint32_t kZip64EndSig = 0x06064b50;
constexpr uint32_t kZip64LocatorSig = 0x07064b50;

uint16_t le16(const char* p) {
    return uint16_t(uint8_t(p[0]) | uint16_t(uint8_t(p[1])) << 8);
}
uint32_t le32(const char* p) { return uint32_t(le16(p)) | uint32_t(le16(p + 2)) << 16; }
uint64_t le64(const char* p) { return uint64_t(le32(p)) | uint64_t(le32(p + 4)) << 32; }

char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; }

}  // namespace

Archive::Archive(std::string path, std::vector<char> bytes, Limits limits)
    : path_(std::move(path)), bytes_(std::move(bytes)), limits_(limits) {
    parseDirectory();
    // Lookups by name come by the million (every sheet asked about every other when a
    // sheet goes); the first entry of a name wins, as a scan in order would find it.
    for (size_t i = 0; i < entries_.size(); ++i) {
        byName_.try_emplace(entries_[i].name, i);
        std::string folded = entries_[i].name;
        for (char& c : folded) c = asciiLower(c);
        byFoldedName_.try_emplace(std::move(folded), i);
    }
}

void Archive::corrupt(const std::string& reason) const {
    throw Error(ErrorKind::Corrupt, "文件已损坏：" + path_ + "（" + reason + "）");
}

void Archive::parseDirectory() {
    const char* base = bytes_.data();
    const uint64_t n = bytes_.size();
    if (n < 22) corrupt("ZIP 文件不完整");

    // The end record sits in the last 22 + 65535 bytes (its comment may follow it).
    uint64_t eocd = UINT64_MAX;
    uint64_t lowest = n > 22 + 65535 ? n - 22 - 65535 : 0;
    for (uint64_t pos = n - 22 + 1; pos-- > lowest;) {
        if (le32(base + pos) == kEndSig) { eocd = pos; break; }
    }
    if (eocd == UINT64_MAX) corrupt("找不到 ZIP 目录，文件可能不完整");

    uint64_t count = le16(base + eocd + 10);
    uint64_t cdSize = le32(base + eocd + 12);
    uint64_t cdOffset = le32(base + eocd + 16);
    if (count == 0xFFFF || cdSize == 0xFFFFFFFF || cdOffset == 0xFFFFFFFF) {
        if (eocd < 20 || le32(base + eocd - 20) != kZip64LocatorSig) corrupt("ZIP64 目录定位记录缺失");
        uint64_t z = le64(base + eocd - 20 + 8);
        if (z > n || n - z < 56 || le32(base + z) != kZip64EndSig) corrupt("ZIP64 目录记录损坏");
        count = le64(base + z + 32);
        cdSize = le64(base + z + 40);
        cdOffset = le64(base + z + 48);
    }
    if (cdOffset > n || cdSize > n - cdOffset) corrupt("ZIP 目录超出文件范围");
    if (count > limits_.maxEntries) throw Error(ErrorKind::TooLarge, "压缩包条目过多，拒绝打开：" + path_);

    entries_.reserve(size_t(count));
    uint64_t pos = cdOffset;
    const uint64_t cdEnd = cdOffset + cdSize;
    uint64_t total = 0;
    std::unordered_set<std::string> seen;
    for (uint64_t i = 0; i < count; ++i) {
        if (cdEnd - pos < 46 || le32(base + pos) != kCentralSig) corrupt("ZIP 目录条目损坏");
        const char* h = base + pos;
        Entry e;
        e.flags = le16(h + 8);
        e.method = le16(h + 10);
        e.modTime = le16(h + 12);
        e.modDate = le16(h + 14);
        e.crc = le32(h + 16);
        e.compressedSize = le32(h + 20);
        e.size = le32(h + 24);
        uint16_t nameLen = le16(h + 28), extraLen = le16(h + 30), commentLen = le16(h + 32);
        uint64_t localOffset = le32(h + 42);
        uint64_t recLen = 46ull + nameLen + extraLen + commentLen;
        if (cdEnd - pos < recLen) corrupt("ZIP 目录条目损坏");
        e.name.assign(h + 46, nameLen);

        // ZIP64 extended information: only the fields whose 32-bit slot is saturated, in order.
        const char* x = h + 46 + nameLen;
        const char* xEnd = x + extraLen;
        while (xEnd - x >= 4) {
            uint16_t id = le16(x), len = le16(x + 2);
            const char* d = x + 4;
            if (xEnd - d < len) break;
            if (id == 0x0001) {
                const char* p = d;
                auto take = [&](uint64_t& field) {
                    if (field != 0xFFFFFFFF) return;
                    if (d + len - p < 8) corrupt("ZIP64 扩展字段损坏");
                    field = le64(p);
                    p += 8;
                };
                take(e.size);
                take(e.compressedSize);
                take(localOffset);
            }
            x = d + len;
        }

        if ((e.flags & 1) || e.method == 99)
            throw Error(ErrorKind::Encrypted, "文件已加密，无法打开：" + path_);
        if (e.method != 0 && e.method != 8) corrupt("条目“" + e.name + "”使用了不支持的压缩方式");
        if (e.method == 0 && e.size != e.compressedSize) corrupt("条目“" + e.name + "”的大小不一致");

        if (localOffset > n || n - localOffset < 30 || le32(base + localOffset) != kLocalHeaderSig)
            corrupt("条目“" + e.name + "”的本地头损坏");
        uint64_t dataStart = localOffset + 30 + le16(base + localOffset + 26) + le16(base + localOffset + 28);
        if (dataStart > n || e.compressedSize > n - dataStart) corrupt("条目“" + e.name + "”超出文件范围");
        e.dataOffset = dataStart;

        if (e.size > limits_.ratioFloor && e.size / std::max<uint64_t>(e.compressedSize, 1) > limits_.maxRatio)
            throw Error(ErrorKind::TooLarge, "文件解压后过大（压缩比异常），疑似压缩炸弹，拒绝打开：" + path_);
        total += e.size;
        if (total > limits_.maxTotalSize)
            throw Error(ErrorKind::TooLarge, "文件解压后过大（超过 4 GB），疑似压缩炸弹，拒绝打开：" + path_);

        std::string key = e.name;
        for (char& c : key) c = asciiLower(c);
        if (!seen.insert(key).second) corrupt("条目“" + e.name + "”重复出现");
        entries_.push_back(std::move(e));
        pos += recLen;
    }
}

const Entry* Archive::find(std::string_view name) const {
    if (auto it = byName_.find(std::string(name)); it != byName_.end()) return &entries_[it->second];
    std::string folded(name);
    for (char& c : folded) c = asciiLower(c);
    if (auto it = byFoldedName_.find(folded); it != byFoldedName_.end()) return &entries_[it->second];
    return nullptr;
}

std::string_view Archive::raw(const Entry& e) const {
    return std::string_view(bytes_.data() + e.dataOffset, size_t(e.compressedSize));
}

std::string Archive::read(const Entry& e) const {
    std::string out;
    std::string_view in = raw(e);
    if (e.method == 0) {
        out.assign(in);
    } else {
        out.resize(size_t(e.size));
        struct Free { void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); } };
        static thread_local std::unique_ptr<libdeflate_decompressor, Free> d(libdeflate_alloc_decompressor());
        size_t got = 0;
        auto r = libdeflate_deflate_decompress(d.get(), in.data(), in.size(), out.data(), out.size(), &got);
        if (r != LIBDEFLATE_SUCCESS || got != out.size()) corrupt("条目“" + e.name + "”无法解压");
    }
    if (libdeflate_crc32(0, out.data(), out.size()) != e.crc) corrupt("条目“" + e.name + "”校验失败");
    return out;
}

void Archive::stream(const Entry& e, const std::function<bool(std::string_view)>& sink, size_t chunkSize) const {
    std::string_view in = raw(e);
    if (e.method == 0) {
        uint32_t crc = 0;
        for (size_t off = 0; off < in.size(); off += chunkSize) {
            std::string_view part = in.substr(off, chunkSize);
            crc = libdeflate_crc32(crc, part.data(), part.size());
            if (!sink(part)) return;
        }
        if (crc != e.crc) corrupt("条目“" + e.name + "”校验失败");
        return;
    }
    z_stream zs{};
    if (inflateInit2(&zs, -MAX_WBITS) != Z_OK) corrupt("无法初始化解压");
    struct End { z_stream* z; ~End() { inflateEnd(z); } } end{&zs};
    std::string buf(chunkSize, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    // avail_in is 32 bits; feed large entries in slices.
    uint64_t remainingIn = in.size();
    uint64_t produced = 0;
    uint32_t crc = 0;
    int rc = Z_OK;
    while (rc != Z_STREAM_END) {
        if (zs.avail_in == 0 && remainingIn) {
            zs.avail_in = uInt(std::min<uint64_t>(remainingIn, 1u << 30));
            remainingIn -= zs.avail_in;
        }
        zs.next_out = reinterpret_cast<Bytef*>(buf.data());
        zs.avail_out = uInt(buf.size());
        rc = inflate(&zs, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END) corrupt("条目“" + e.name + "”无法解压");
        size_t have = buf.size() - zs.avail_out;
        produced += have;
        // Never inflate past the size the directory promised.
        if (produced > e.size) corrupt("条目“" + e.name + "”解压后超出声明的大小");
        if (have) {
            crc = libdeflate_crc32(crc, buf.data(), have);
            if (!sink(std::string_view(buf.data(), have))) return;
        } else if (rc == Z_OK && zs.avail_in == 0 && remainingIn == 0) {
            corrupt("条目“" + e.name + "”数据不完整");
        }
    }
    if (produced != e.size || crc != e.crc) corrupt("条目“" + e.name + "”校验失败");
}

}  // namespace korvane::engine::zip
