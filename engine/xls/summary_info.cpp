// A property set stream: a header naming its sections (FMTID and offset), each section a
// size, a count, (identifier, offset) pairs and the values. The first section is the
// document summary one; its properties 12 (heading pairs) and 13 (titles of parts) go,
// the other properties and any later section (the user's own properties) stay as they
// were, each value's bytes copied whole.

#include "engine/xls/summary_info.h"

#include <algorithm>
#include <cstdint>
#include <string>

namespace korvane::engine::xls {

namespace {

constexpr uint32_t kHeadingPairs = 12, kPartTitles = 13;

uint32_t u32(const std::vector<char>& s, size_t at) {
    uint32_t v = 0;
    for (int k = 3; k >= 0; --k) v = (v << 8) | uint8_t(s[at + size_t(k)]);
    return v;
}
void put32(std::string& s, uint32_t v) {
    for (int k = 0; k < 4; ++k) s += char((v >> (8 * k)) & 0xFF);
}
void set32(std::string& s, size_t at, uint32_t v) {
    for (int k = 0; k < 4; ++k) s[at + size_t(k)] = char((v >> (8 * k)) & 0xFF);
}

}  // namespace

std::optional<std::vector<char>> withoutPartTitles(const std::vector<char>& in) {
    if (in.size() < 48 || uint8_t(in[0]) != 0xFE || uint8_t(in[1]) != 0xFF) return std::nullopt;
    const uint32_t sections = u32(in, 24);
    if (sections < 1 || sections > 2 || in.size() < 28 + 20 * size_t(sections)) return std::nullopt;
    std::vector<size_t> starts;
    for (uint32_t k = 0; k < sections; ++k) starts.push_back(u32(in, 28 + 20 * k + 16));
    const size_t first = starts[0];
    if (first + 8 > in.size()) return std::nullopt;
    const size_t size = u32(in, first), count = u32(in, first + 4);
    if (size < 8 + 8 * count || first + size > in.size()) return std::nullopt;
    for (size_t k = 1; k < starts.size(); ++k)
        if (starts[k] < first + size || starts[k] > in.size()) return std::nullopt;
    struct Prop {
        uint32_t id, offset, end = 0;
    };
    std::vector<Prop> props;
    for (size_t k = 0; k < count; ++k) {
        Prop p{u32(in, first + 8 + 8 * k), u32(in, first + 12 + 8 * k)};
        if (p.offset < 8 + 8 * count || p.offset > size) return std::nullopt;
        props.push_back(p);
    }
    // A value runs to the next value, or to the end of the section.
    for (Prop& p : props) {
        p.end = uint32_t(size);
        for (const Prop& q : props)
            if (q.offset > p.offset && q.offset < p.end) p.end = q.offset;
    }
    auto dropped = [](const Prop& p) { return p.id == kHeadingPairs || p.id == kPartTitles; };
    if (std::none_of(props.begin(), props.end(), dropped)) return std::nullopt;
    std::vector<Prop> kept;
    for (const Prop& p : props)
        if (!dropped(p)) kept.push_back(p);
    std::string section;
    put32(section, 0);
    put32(section, uint32_t(kept.size()));
    std::string values;
    const size_t valuesAt = 8 + 8 * kept.size();
    for (const Prop& p : kept) {
        put32(section, p.id);
        put32(section, uint32_t(valuesAt + values.size()));
        values.append(in.data() + first + p.offset, p.end - p.offset);
        while (values.size() % 4) values += '\0';
    }
    section += values;
    set32(section, 0, uint32_t(section.size()));
    std::string out(in.data(), first);
    out += section;
    const size_t shift = first + size - out.size();  // later sections move up by this much
    for (size_t k = 1; k < starts.size(); ++k) set32(out, 28 + 20 * k + 16, uint32_t(starts[k] - shift));
    out.append(in.data() + first + size, in.size() - first - size);
    return std::vector<char>(out.begin(), out.end());
}

}  // namespace korvane::engine::xls
