#pragma once
// Reading a ZIP container held in memory: the central directory, bounds-checked,
// and the entries' contents, whole or streamed in chunks.
//
// The archive keeps the file's bytes, so entries can be read (or copied raw by
// zip::Writer) long after the file itself was replaced on disk.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace korvane::engine::zip {

struct Entry {
    std::string name;          // as stored (UTF-8 or CP437 bytes, unchanged)
    uint16_t method = 0;       // 0 stored, 8 deflated
    uint16_t flags = 0;        // general purpose bit flag of the central directory
    uint16_t modTime = 0, modDate = 0;
    uint32_t crc = 0;
    uint64_t compressedSize = 0;
    uint64_t size = 0;         // inflated size
    uint64_t dataOffset = 0;   // first byte of the compressed data in the archive
};

// Limits against archives that inflate far beyond their size (ZIP bombs).
struct Limits {
    uint64_t maxTotalSize = uint64_t(4) << 30;  // sum of all inflated sizes
    uint64_t maxRatio = 1000;                   // inflated : compressed, per entry ...
    uint64_t ratioFloor = uint64_t(1) << 20;    // ... checked for entries above this size
    size_t maxEntries = 1000000;
};

class Archive {
public:
    // Parses the central directory; throws korvane::Error naming path (Corrupt,
    // Encrypted, TooLarge, NotAWorkbook) when the container is unusable.
    Archive(std::string path, std::vector<char> bytes, Limits limits = {});

    const std::string& path() const { return path_; }
    const std::vector<Entry>& entries() const { return entries_; }
    // Part names in a package compare without regard to ASCII case; nullptr when absent.
    const Entry* find(std::string_view name) const;

    // The whole inflated contents, checked against the stored CRC.
    std::string read(const Entry& e) const;
    // Inflates in chunks of about chunkSize bytes; sink returns false to stop early.
    // The CRC is checked when the entry was read to its end.
    void stream(const Entry& e, const std::function<bool(std::string_view)>& sink,
                size_t chunkSize = 256 * 1024) const;
    // The compressed bytes as stored.
    std::string_view raw(const Entry& e) const;

    // "文件已损坏：PATH（reason）" as an exception to throw.
    [[noreturn]] void corrupt(const std::string& reason) const;

private:
    void parseDirectory();

    std::string path_;
    std::vector<char> bytes_;
    Limits limits_;
    std::vector<Entry> entries_;
    std::unordered_map<std::string, size_t> byName_, byFoldedName_;  // into entries_
};

}  // namespace korvane::engine::zip
