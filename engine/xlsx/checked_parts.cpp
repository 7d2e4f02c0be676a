#include "engine/xlsx/checked_parts.h"

#include <libdeflate.h>

#include <deque>
#include <mutex>
#include <unordered_map>

#include "engine/zip/zip_archive.h"

namespace korvane::engine::xlsx {

namespace {

struct Key {
    uint32_t crc = 0, rawAdler = 0;
    uint16_t method = 0;
    uint64_t size = 0, compressedSize = 0;
    bool operator==(const Key&) const = default;
};

struct KeyHash {
    size_t operator()(const Key& k) const {
        uint64_t h = (uint64_t(k.crc) << 32 | k.rawAdler) ^ (k.size * 0x9E3779B97F4A7C15ull);
        return size_t(h ^ (h >> 29));
    }
};

// What the checks found for one part; a Worksheet or SharedStrings check also
// covers the Xml and Bytes checks.
struct Found {
    bool bytes = false, xml = false, worksheet = false, sharedStrings = false;
    int64_t lastStringIndex = -1;
    size_t items = 0;
};

Key keyOf(const zip::Archive& archive, const zip::Entry& e) {
    std::string_view raw = archive.raw(e);
    Key k;
    k.crc = e.crc;
    k.method = e.method;
    k.size = e.size;
    k.compressedSize = e.compressedSize;
    // Adler-32 runs several times faster than CRC-32 here, and every open of a batch
    // run's source takes it over the whole sheet part.
    k.rawAdler = libdeflate_adler32(1, raw.data(), raw.size());
    return k;
}

constexpr size_t kMaxParts = 100000;

}  // namespace

struct CheckedParts::Impl {
    std::mutex mutex;
    std::unordered_map<Key, Found, KeyHash> parts;
    std::deque<Key> order;  // oldest first: the first to go when the record is full

    std::optional<PartCheck> find(const Key& key, PartKind kind);
    void remember(const Key& key, PartKind kind, const PartCheck& check);
};

CheckedParts::CheckedParts() : impl_(std::make_unique<Impl>()) {}

CheckedParts& CheckedParts::instance() {
    static CheckedParts record;
    return record;
}

std::optional<PartCheck> CheckedParts::Impl::find(const Key& key, PartKind kind) {
    std::lock_guard lock(mutex);
    auto it = parts.find(key);
    if (it == parts.end()) return std::nullopt;
    const Found& f = it->second;
    PartCheck c;
    switch (kind) {
        case PartKind::Bytes:
            if (!(f.bytes || f.xml || f.worksheet || f.sharedStrings)) return std::nullopt;
            break;
        case PartKind::Xml:
            if (!(f.xml || f.worksheet || f.sharedStrings)) return std::nullopt;
            break;
        case PartKind::Worksheet:
            if (!f.worksheet) return std::nullopt;
            c.lastStringIndex = f.lastStringIndex;
            break;
        case PartKind::SharedStrings:
            if (!f.sharedStrings) return std::nullopt;
            c.items = f.items;
            break;
    }
    return c;
}

void CheckedParts::Impl::remember(const Key& key, PartKind kind, const PartCheck& check) {
    if (!check.readable()) return;
    std::lock_guard lock(mutex);
    auto [it, fresh] = parts.try_emplace(key);
    if (fresh) {
        order.push_back(key);
        if (order.size() > kMaxParts) {
            parts.erase(order.front());
            order.pop_front();
        }
    }
    Found& f = it->second;
    switch (kind) {
        case PartKind::Bytes: f.bytes = true; break;
        case PartKind::Xml: f.xml = true; break;
        case PartKind::Worksheet:
            f.worksheet = true;
            f.lastStringIndex = check.lastStringIndex;
            break;
        case PartKind::SharedStrings:
            f.sharedStrings = true;
            f.items = check.items;
            break;
    }
}

std::optional<PartCheck> CheckedParts::find(const zip::Archive& archive, const zip::Entry& entry, PartKind kind) {
    return impl_->find(keyOf(archive, entry), kind);
}

void CheckedParts::remember(const zip::Archive& archive, const zip::Entry& entry, PartKind kind, const PartCheck& check) {
    if (check.readable()) impl_->remember(keyOf(archive, entry), kind, check);
}

PartCheck CheckedParts::check(const zip::Archive& archive, const zip::Entry& entry, PartKind kind) {
    const Key key = keyOf(archive, entry);
    if (std::optional<PartCheck> known = impl_->find(key, kind)) return *known;
    PartCheck c = checkPart(archive, entry, kind);
    impl_->remember(key, kind, c);
    return c;
}

void CheckedParts::clear() {
    std::lock_guard lock(impl_->mutex);
    impl_->parts.clear();
    impl_->order.clear();
}

}  // namespace korvane::engine::xlsx
