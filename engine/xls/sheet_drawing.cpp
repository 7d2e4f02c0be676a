// A worksheet's drawing: the MSODRAWING bodies (and the CONTINUE records Excel carries
// large drawings on) read as one OfficeArt stream (an OfficeArtDgContainer whose group
// container holds the shapes), and the records the
// spreadsheet program puts between them for each shape: the OBJ after the MSODRAWING
// that ends with the shape's client data, the TXO (and its CONTINUE records) after the
// one that ends with its client text box, an embedded chart's substream after its OBJ.
// A record belongs to the shape whose bytes end at or before it and after the shape
// begins. Only whole top-level shapes are cut out of the stream, so the MSODRAWING
// records keep their boundaries inside what is left.

#include "engine/xls/sheet_drawing.h"

#include <algorithm>

#include "engine/xls/record_ids.h"
#include "engine/xls/record_writer.h"

namespace korvane::engine::xls {

namespace {

constexpr uint16_t kMsoDrawing = 0x00EC, kObj = 0x005D, kTxo = 0x01B6, kNote = 0x001C, kDval = 0x01B2,
                   kGelFrame = 0x1066;
constexpr uint16_t kDgContainer = 0xF002, kFdg = 0xF008, kSpgrContainer = 0xF003, kSpContainer = 0xF004,
                   kClientAnchor = 0xF010, kFopt = 0xF00B, kTertiaryFopt = 0xF122;

uint16_t u16(const std::string& s, size_t at) { return uint16_t(uint8_t(s[at]) | (uint8_t(s[at + 1]) << 8)); }
uint32_t u32(const std::string& s, size_t at) { return uint32_t(u16(s, at)) | (uint32_t(u16(s, at + 2)) << 16); }
void set16(std::string& s, size_t at, uint16_t v) {
    s[at] = char(v & 0xFF);
    s[at + 1] = char(v >> 8);
}
void set32(std::string& s, size_t at, uint32_t v) {
    set16(s, at, uint16_t(v & 0xFFFF));
    set16(s, at + 2, uint16_t(v >> 16));
}

struct Header {
    uint16_t version = 0, instance = 0, type = 0;
    uint32_t length = 0;
    bool container() const { return version == 0xF; }
};

// The record header at `at`, when it and its body lie within [at, end).
std::optional<Header> header(const std::string& s, size_t at, size_t end) {
    if (at + 8 > end) return std::nullopt;
    Header h;
    uint16_t vi = u16(s, at);
    h.version = vi & 0x0F;
    h.instance = uint16_t(vi >> 4);
    h.type = u16(s, at + 2);
    h.length = u32(s, at + 4);
    if (h.length > end - at - 8) return std::nullopt;
    return h;
}

// The BSE indices that FOPT properties with fBid name, anywhere inside [at, end).
void blipUses(const std::string& s, size_t at, size_t end, std::map<uint32_t, uint32_t>& uses, int depth = 0) {
    if (depth > 32) return;
    while (at < end) {
        auto h = header(s, at, end);
        if (!h) return;
        const size_t body = at + 8, stop = body + h->length;
        if (h->container()) {
            blipUses(s, body, stop, uses, depth + 1);
        } else if (h->type == kFopt || h->type == kTertiaryFopt) {
            for (size_t k = 0; k < h->instance && body + 6 * (k + 1) <= stop; ++k) {
                uint16_t id = u16(s, body + 6 * k);
                uint32_t value = u32(s, body + 6 * k + 2);
                if ((id & 0x4000) && !(id & 0x8000) && value > 0) ++uses[value];
            }
        }
        at = stop;
    }
}

uint32_t countSpContainers(const std::string& s, size_t at, size_t end, int depth = 0) {
    uint32_t n = 0;
    while (at < end && depth <= 32) {
        auto h = header(s, at, end);
        if (!h) break;
        if (h->type == kSpContainer) ++n;
        else if (h->type == kSpgrContainer) n += countSpContainers(s, at + 8, at + 8 + h->length, depth + 1);
        at += 8 + h->length;
    }
    return n;
}

// The body position of the client anchor of a shape container (a group's own first shape
// holds the group's anchor).
size_t anchorOf(const std::string& s, size_t at, size_t end, int depth = 0) {
    auto h = header(s, at, end);
    if (!h || depth > 32) return SIZE_MAX;
    const size_t body = at + 8, stop = body + h->length;
    if (h->type == kSpgrContainer) return anchorOf(s, body, stop, depth + 1);
    if (h->type != kSpContainer) return SIZE_MAX;
    for (size_t p = body; p < stop;) {
        auto c = header(s, p, stop);
        if (!c) return SIZE_MAX;
        if (c->type == kClientAnchor) return c->length >= 18 ? p + 8 : SIZE_MAX;
        p += 8 + c->length;
    }
    return SIZE_MAX;
}

// What each record of one substream's drawing layer is: a piece of the OfficeArt stream
// (an MSODRAWING, or a CONTINUE that carries drawing data after an OBJ or a TXO whose text
// is complete, as Excel writes large drawings), or a record that belongs to the shape
// before it (OBJ, TXO and the CONTINUE records of its text and runs).
class LayerWalker {
public:
    enum class Role { Other, Piece, Attached };

    Role next(const RawRecord& r) {
        if (r.id == kMsoDrawing) return piece();
        if (r.id == kObj || r.id == kTxo) {
            if (!seenPiece_) return other();
            chaining_ = true;
            textLeft_ = runsLeft_ = 0;
            if (r.id == kTxo && r.data.size() >= 14) {
                textLeft_ = u16(r.data, 10);
                runsLeft_ = textLeft_ ? u16(r.data, 12) : 0;
            }
            return Role::Attached;
        }
        if (r.id == rec::Continue && chaining_) {
            if (textLeft_ > 0 && !r.data.empty()) {
                const size_t unit = (r.data[0] & 1) ? 2 : 1;
                textLeft_ -= std::min<size_t>(textLeft_, (r.data.size() - 1) / unit);
                return Role::Attached;
            }
            if (runsLeft_ > 0) {
                runsLeft_ -= std::min<size_t>(runsLeft_, r.data.size());
                return Role::Attached;
            }
            if (r.data.size() >= 8 && (u16(r.data, 2) & 0xF000) == 0xF000) return piece();
        }
        return other();
    }

private:
    Role piece() {
        seenPiece_ = chaining_ = true;
        textLeft_ = runsLeft_ = 0;
        return Role::Piece;
    }
    Role other() {
        chaining_ = false;
        return Role::Other;
    }
    bool seenPiece_ = false, chaining_ = false;
    size_t textLeft_ = 0, runsLeft_ = 0;
};

}  // namespace

SheetDrawing SheetDrawing::read(const std::vector<Item>& items) {
    SheetDrawing d;
    // The drawing pieces of the sheet itself (an embedded chart has drawings of its own)
    // and where the records that may belong to a shape sit in the stream.
    std::vector<std::pair<size_t, size_t>> attached;  // item -> stream position
    std::map<uint16_t, size_t> notes;                 // NOTE idObj -> item
    LayerWalker layer;
    int depth = 0;
    bool chaining = false;
    for (size_t i = 0; i < items.size(); ++i) {
        const Item& it = items[i];
        if (it.slot != Slot::Raw) {
            chaining = false;
            layer.next(RawRecord{});
            continue;
        }
        const RawRecord& r = it.record;
        if (depth > 0 || r.id == rec::Bof) {
            if (r.id == rec::Bof) ++depth;
            if (r.id == rec::Eof) --depth;
            if (chaining) attached.push_back({i, d.stream_.size()});
            continue;
        }
        switch (layer.next(r)) {
            case LayerWalker::Role::Piece:
                d.pieces_.push_back({i, {d.stream_.size(), d.stream_.size() + r.data.size()}});
                d.stream_ += r.data;
                chaining = true;
                break;
            case LayerWalker::Role::Attached:
                attached.push_back({i, d.stream_.size()});
                chaining = true;
                break;
            case LayerWalker::Role::Other:
                chaining = false;
                if (r.id == kNote && r.data.size() >= 8) notes.emplace(u16(r.data, 6), i);
                break;
        }
    }
    if (d.pieces_.empty()) return d;
    d.state_ = State::Unreadable;
    const std::string& s = d.stream_;
    auto root = header(s, 0, s.size());
    if (!root || root->type != kDgContainer || 8 + size_t(root->length) != s.size()) return d;
    size_t groupEnd = 0;
    for (size_t p = 8; p < s.size();) {
        auto h = header(s, p, s.size());
        if (!h) return d;
        if (h->type == kFdg && h->length >= 8 && d.fdgAt_ == SIZE_MAX) d.fdgAt_ = p;
        if (h->type == kSpgrContainer && groupEnd == 0) {
            d.groupAt_ = p;
            groupEnd = p + 8 + h->length;
        }
        p += 8 + h->length;
    }
    if (groupEnd == 0 || d.fdgAt_ == SIZE_MAX) return d;
    bool patriarch = true;
    for (size_t p = d.groupAt_ + 8; p < groupEnd;) {
        auto h = header(s, p, groupEnd);
        if (!h) return d;
        const size_t end = p + 8 + h->length;
        if (patriarch) {
            patriarch = false;  // the group's own shape, the sheet's whole drawing
        } else if (h->type == kSpContainer || h->type == kSpgrContainer) {
            Span span;
            span.begin = p;
            span.end = end;
            span.anchorAt = anchorOf(s, p, end);
            span.spContainers = h->type == kSpContainer ? 1 : countSpContainers(s, p + 8, end);
            d.spans_.push_back(span);
        }
        p = end;
    }
    // Every record between the pieces belongs to a shape, or this is not a layout this code knows.
    for (auto [item, pos] : attached) {
        auto it = std::find_if(d.spans_.begin(), d.spans_.end(),
                               [&](const Span& sp) { return sp.begin < pos && pos <= sp.end; });
        if (it == d.spans_.end()) return d;
        it->items.push_back(item);
    }
    for (Span& span : d.spans_) {
        DrawnShape shape;
        if (span.anchorAt != SIZE_MAX) {
            ShapeAnchor a;
            size_t at = span.anchorAt;
            a.flags = u16(s, at);
            a.colLeft = u16(s, at + 2);
            a.dxLeft = u16(s, at + 4);
            a.rowTop = u16(s, at + 6);
            a.dyTop = u16(s, at + 8);
            a.colRight = u16(s, at + 10);
            a.dxRight = u16(s, at + 12);
            a.rowBottom = u16(s, at + 14);
            a.dyBottom = u16(s, at + 16);
            shape.anchor = a;
        }
        for (size_t item : span.items) {
            const RawRecord& r = items[item].record;
            // ftCmo comes first: ft, cb, ot, id.
            if (r.id != kObj || r.data.size() < 8 || u16(r.data, 0) != 0x0015) continue;
            shape.objectType = u16(r.data, 4);
            shape.objectId = u16(r.data, 6);
            break;
        }
        if (shape.objectType == 25) {
            auto n = notes.find(shape.objectId);
            if (n != notes.end()) {
                const std::string& note = items[n->second].record.data;
                shape.noteCell = std::pair<int32_t, int32_t>{u16(note, 0) + 1, u16(note, 2) + 1};
                span.noteItem = n->second;
            }
        }
        d.shapes.push_back(shape);
    }
    d.state_ = State::Readable;
    return d;
}

void SheetDrawing::apply(std::vector<Item>& items) const {
    if (state_ != State::Readable) return;
    std::string s = stream_;
    std::vector<std::pair<size_t, size_t>> cut;  // removed byte ranges, in order
    std::vector<bool> dropItem(items.size(), false);
    std::vector<uint16_t> goneObjects;
    uint32_t goneShapes = 0;
    for (size_t k = 0; k < spans_.size(); ++k) {
        const Span& span = spans_[k];
        const DrawnShape& shape = shapes[k];
        if (shape.remove) {
            cut.push_back({span.begin, span.end});
            goneShapes += span.spContainers;
            for (size_t item : span.items) dropItem[item] = true;
            if (span.noteItem != SIZE_MAX) dropItem[span.noteItem] = true;
            if (shape.objectType != 0xFFFF) goneObjects.push_back(shape.objectId);
            continue;
        }
        if (shape.moveTo && span.anchorAt != SIZE_MAX) {
            const ShapeAnchor& a = *shape.moveTo;
            size_t at = span.anchorAt;
            for (uint16_t v : {a.flags, a.colLeft, a.dxLeft, a.rowTop, a.dyTop, a.colRight, a.dxRight, a.rowBottom,
                               a.dyBottom}) {
                set16(s, at, v);
                at += 2;
            }
        }
    }
    if (!cut.empty()) {
        size_t removed = 0;
        for (auto [a, b] : cut) removed += b - a;
        set32(s, 4, uint32_t(u32(s, 4) - removed));
        set32(s, groupAt_ + 4, uint32_t(u32(s, groupAt_ + 4) - removed));
        set32(s, fdgAt_ + 8, u32(s, fdgAt_ + 8) > goneShapes ? u32(s, fdgAt_ + 8) - goneShapes : 1);
    }
    // Each MSODRAWING keeps what is left of its bytes.
    std::vector<std::string> bodies(items.size());
    for (const auto& [item, range] : pieces_) {
        std::string body;
        size_t at = range.first;
        for (auto [a, b] : cut) {
            if (b <= at || a >= range.second) continue;
            if (a > at) body.append(s, at, a - at);
            at = std::max(at, b);
        }
        if (at < range.second) body.append(s, at, range.second - at);
        if (body.empty()) dropItem[item] = true;
        bodies[item] = std::move(body);
    }
    std::vector<bool> isPiece(items.size(), false);
    for (const auto& [item, range] : pieces_) isPiece[item] = true;
    std::vector<Item> out;
    out.reserve(items.size());
    bool lastWasPiece = false;
    for (size_t i = 0; i < items.size(); ++i) {
        if (dropItem[i]) continue;
        Item it = std::move(items[i]);
        if (isPiece[i]) {
            it.record.data = std::move(bodies[i]);
            // A piece no record follows any more joins the one before, as the program writes them.
            if (lastWasPiece && out.back().record.data.size() + it.record.data.size() <= kMaxRecordBody) {
                out.back().record.data += it.record.data;
                continue;
            }
            lastWasPiece = true;
            out.push_back(std::move(it));
            continue;
        }
        lastWasPiece = false;
        if (it.slot == Slot::Raw && it.record.id == kDval && it.record.data.size() >= 14 &&
            std::find(goneObjects.begin(), goneObjects.end(), uint16_t(u32(it.record.data, 10))) != goneObjects.end())
            set32(it.record.data, 10, 0xFFFFFFFF);
        out.push_back(std::move(it));
    }
    items = std::move(out);
}

void countBlipUses(const std::vector<Item>& items, std::map<uint32_t, uint32_t>& uses) {
    // One stream per substream: the sheet's and each embedded chart's. A chart's GELFRAME
    // holds fill properties of its own, which may name a picture too.
    std::vector<std::pair<std::string, LayerWalker>> open(1);
    for (const Item& it : items) {
        if (it.slot != Slot::Raw) continue;
        const RawRecord& r = it.record;
        if (r.id == rec::Bof) {
            open.emplace_back();
            continue;
        }
        if (r.id == kGelFrame) blipUses(r.data, 0, r.data.size(), uses);
        if (r.id == rec::Eof && open.size() > 1) {
            blipUses(open.back().first, 0, open.back().first.size(), uses);
            open.pop_back();
            continue;
        }
        if (open.back().second.next(r) == LayerWalker::Role::Piece) open.back().first += r.data;
    }
    for (const auto& [s, walker] : open) blipUses(s, 0, s.size(), uses);
}

void countBlipUses(const std::string& substream, std::map<uint32_t, uint32_t>& uses) {
    std::vector<Item> items;
    for (size_t at = 0; at + 4 <= substream.size();) {
        uint16_t id = u16(substream, at), len = u16(substream, at + 2);
        if (at + 4 + len > substream.size()) break;
        items.push_back({Slot::Raw, {id, substream.substr(at + 4, len)}});
        at += 4 + len;
    }
    countBlipUses(items, uses);
}

}  // namespace korvane::engine::xls
