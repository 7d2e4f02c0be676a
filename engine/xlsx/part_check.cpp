#include "engine/xlsx/part_check.h"

#include <charconv>
#include <cstring>
#include <string_view>
#include <vector>

#include "engine/model/error.h"
#include "engine/model/types.h"
#include "engine/xlsx/xml_text.h"
#include "engine/zip/zip_archive.h"

namespace korvane::engine::xlsx {

namespace {

constexpr size_t npos = std::string_view::npos;

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool endsName(char c) { return isSpace(c) || c == '>' || c == '/' || c == '<'; }

struct Attribute {
    std::string_view name, value;  // the value as written (references not decoded)
};

// A well-formedness scan of XML fed in pieces. The rules of a kind of part see every
// start tag with its attributes, every end (an empty element ends right after it
// starts), and the character data and CDATA sections inside the root; each of them
// can refuse the part by returning false with the reason in `why`.
template <class Rules>
class XmlScan {
public:
    explicit XmlScan(Rules& rules) : rules_(rules) {}

    bool feed(std::string_view chunk) {
        if (!why_.empty()) return false;
        if (held_.empty()) {
            size_t used = run(chunk, false);
            if (used == npos) return false;
            held_.assign(chunk.substr(used));
            return true;
        }
        held_.append(chunk);
        size_t used = run(held_, false);
        if (used == npos) return false;
        held_.erase(0, used);
        return true;
    }

    bool finish() {
        if (!why_.empty()) return false;
        if (run(held_, true) == npos) return false;
        if (!sawRoot_) return fail("缺少根元素");
        if (!starts_.empty()) return fail("XML 不完整（元素“" + std::string(top()) + "”没有结束标记）");
        return true;
    }

    const std::string& why() const { return why_; }

private:
    bool fail(std::string why) {
        why_ = std::move(why);
        return false;
    }
    size_t failed(std::string why) {
        fail(std::move(why));
        return npos;
    }

    std::string_view top() const { return std::string_view(names_).substr(starts_.back()); }

    // Every reference in the text must be one an XML parser accepts.
    bool references(std::string_view text) {
        for (size_t amp = text.find('&'); amp != npos; amp = text.find('&', amp)) {
            scratch_.clear();
            std::string why;
            amp = appendReference(scratch_, text, amp, why);
            if (amp == npos) return fail(why);
        }
        return true;
    }

    // Scans s from its start; gives how much of it was taken (the rest waits for more
    // text unless final), or npos when the XML is not well formed.
    size_t run(std::string_view s, bool final) {
        const char* b = s.data();
        const size_t n = s.size();
        size_t p = 0;
        // A construct cut off by the end of the text: wait for more, or at the end refuse.
        auto more = [&](size_t at) { return final ? failed("XML 不完整") : at; };
        while (p < n) {
            const void* hit = std::memchr(b + p, '<', n - p);
            const size_t lt = hit ? size_t(static_cast<const char*>(hit) - b) : n;
            if (lt > p) {
                if (!hit && !final) return p;  // the text may go on in the next piece
                std::string_view text = s.substr(p, lt - p);
                if (std::memchr(text.data(), '&', text.size()) && !references(text)) return npos;
                if (!starts_.empty() && !rules_.text(text, why_)) return npos;
                p = lt;
                if (!hit) break;
            }
            if (p + 1 >= n) return more(p);
            const char c = b[p + 1];
            if (c == '/') {
                const void* g = std::memchr(b + p + 2, '>', n - p - 2);
                if (!g) return more(p);
                const size_t gt = size_t(static_cast<const char*>(g) - b);
                std::string_view name = s.substr(p + 2, gt - p - 2);
                while (!name.empty() && isSpace(name.back())) name.remove_suffix(1);
                if (starts_.empty() || name != top())
                    return failed("结束标记与开始标记不匹配（</" + std::string(name) + ">）");
                if (!rules_.end(name, starts_.size(), why_)) return npos;
                names_.resize(starts_.back());
                starts_.pop_back();
                p = gt + 1;
                continue;
            }
            if (c == '!') {
                if (n - p < 9 && !final) return p;
                if (s.compare(p, 4, "<!--") == 0) {
                    size_t e = s.find("-->", p + 4);
                    if (e == npos) return more(p);
                    p = e + 3;
                } else if (s.compare(p, 9, "<![CDATA[") == 0) {
                    if (starts_.empty()) return failed("CDATA 段不在根元素之内");
                    size_t e = s.find("]]>", p + 9);
                    if (e == npos) return more(p);
                    if (!rules_.cdata(s.substr(p + 9, e - p - 9), why_)) return npos;
                    p = e + 3;
                } else if (s.compare(p, 9, "<!DOCTYPE") == 0 || s.compare(p, 8, "<!ENTITY") == 0) {
                    return failed("含有文档类型或实体声明");
                } else {
                    return failed("XML 结构错误（无法识别的“<!”标记）");
                }
                continue;
            }
            if (c == '?') {
                size_t e = s.find("?>", p + 2);
                if (e == npos) return more(p);
                p = e + 2;
                continue;
            }
            // A start tag.
            size_t i = p + 1;
            while (i < n && !endsName(b[i])) ++i;
            if (i >= n) return more(p);
            if (i == p + 1 || b[i] == '<') return failed("XML 结构错误（元素名无效）");
            const std::string_view name = s.substr(p + 1, i - p - 1);
            attributes_.clear();
            bool empty = false;
            while (true) {
                while (i < n && isSpace(b[i])) ++i;
                if (i >= n) return more(p);
                if (b[i] == '>') {
                    ++i;
                    break;
                }
                if (b[i] == '/') {
                    if (i + 1 >= n) return more(p);
                    if (b[i + 1] != '>') return failed("XML 结构错误（元素“" + std::string(name) + "”的标记不完整）");
                    i += 2;
                    empty = true;
                    break;
                }
                const size_t an = i;
                while (i < n && b[i] != '=' && !isSpace(b[i]) && b[i] != '>' && b[i] != '/' && b[i] != '<' &&
                       b[i] != '"' && b[i] != '\'')
                    ++i;
                if (i >= n) return more(p);
                if (i == an) return failed("元素“" + std::string(name) + "”的属性格式错误");
                const std::string_view attr = s.substr(an, i - an);
                while (i < n && isSpace(b[i])) ++i;
                if (i >= n) return more(p);
                if (b[i] != '=') return failed("元素“" + std::string(name) + "”的属性格式错误");
                ++i;
                while (i < n && isSpace(b[i])) ++i;
                if (i >= n) return more(p);
                const char q = b[i];
                if (q != '"' && q != '\'') return failed("元素“" + std::string(name) + "”的属性格式错误");
                const void* qe = std::memchr(b + i + 1, q, n - i - 1);
                if (!qe) return more(p);
                const size_t ve = size_t(static_cast<const char*>(qe) - b);
                const std::string_view value = s.substr(i + 1, ve - i - 1);
                if (std::memchr(value.data(), '<', value.size()))
                    return failed("元素“" + std::string(name) + "”的属性值中含有“<”");
                if (std::memchr(value.data(), '&', value.size()) && !references(value)) return npos;
                attributes_.push_back({attr, value});
                i = ve + 1;
            }
            if (starts_.empty() && sawRoot_) return failed("根元素之后还有元素");
            sawRoot_ = true;
            const size_t depth = starts_.size() + 1;
            if (!rules_.start(name, attributes_, depth, why_)) return npos;
            if (empty) {
                if (!rules_.end(name, depth, why_)) return npos;
            } else {
                starts_.push_back(names_.size());
                names_.append(name);
            }
            p = i;
        }
        return p;
    }

    Rules& rules_;
    std::string held_;                // text not scanned yet (a construct cut off by a seam)
    std::string names_;               // the names of the open elements, one after another
    std::vector<size_t> starts_;      // where each open element's name starts in names_
    std::vector<Attribute> attributes_;
    std::string scratch_, why_;
    bool sawRoot_ = false;
};

// Any well-formed XML.
struct AnyXml {
    bool start(std::string_view, const std::vector<Attribute>&, size_t, std::string&) { return true; }
    bool end(std::string_view, size_t, std::string&) { return true; }
    bool text(std::string_view, std::string&) { return true; }
    bool cdata(std::string_view, std::string&) { return true; }
};

// A shared-string table: its entries are counted as the reader counts them.
struct SharedStringRules : AnyXml {
    size_t items = 0;
    bool start(std::string_view name, const std::vector<Attribute>&, size_t depth, std::string&) {
        if (depth == 2 && localName(name) == "si") ++items;
        return true;
    }
};

template <class T>
bool parseNumber(std::string_view s, T& out) {
    auto r = std::from_chars(s.data(), s.data() + s.size(), out);
    return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

// "B7" as the sheet reader reads a cell's address: letters, then digits (the row is
// not compared with the row's own number).
bool cellColumn(std::string_view r, int32_t& col) {
    size_t i = 0;
    int32_t c = 0;
    while (i < r.size() && ((r[i] >= 'A' && r[i] <= 'Z') || (r[i] >= 'a' && r[i] <= 'z'))) {
        c = c * 26 + ((r[i] | 0x20) - 'a' + 1);
        if (c > kMaxCols * 26) return false;
        ++i;
    }
    if (i == 0 || i == r.size()) return false;
    int64_t row = 0;
    for (; i < r.size(); ++i) {
        if (r[i] < '0' || r[i] > '9') return false;
        row = row * 10 + (r[i] - '0');
        if (row > int64_t(kMaxRows) * 10) return false;
    }
    col = c;
    return true;
}

// What the sheet reader (sheet_reader.cpp) refuses in a worksheet part, checked in the
// same places: rows and cells of <sheetData>, the text of a cell's <v> and <f>, the
// merged areas of <mergeCells>.
struct WorksheetRules {
    int64_t lastStringIndex = -1;

    bool start(std::string_view qname, const std::vector<Attribute>& attrs, size_t depth, std::string& why) {
        const std::string_view name = localName(qname);
        if (textOnly_) return refuse(why, "单元格 XML 不完整");
        switch (depth) {
            case 1:
                if (name != "worksheet") return refuse(why, "根元素不是 worksheet");
                return true;
            case 2:
                inSheetData_ = name == "sheetData";
                inMerges_ = name == "mergeCells";
                return true;
            case 3:
                if (inSheetData_ && name == "row") return row(attrs, why);
                break;
            case 4:
                if (inRow_ && name == "c") return cell(attrs, why);
                break;
            case 5:
                if (inCell_ && (name == "v" || name == "f")) {
                    textOnly_ = true;
                    capturing_ = name == "v" && sharedString_;
                    value_.clear();
                }
                break;
        }
        if (inMerges_ && depth >= 3 && name == "mergeCell") return merge(attrs, why);
        return true;
    }

    bool end(std::string_view, size_t depth, std::string& why) {
        switch (depth) {
            case 2: inSheetData_ = inMerges_ = false; break;
            case 3: inRow_ = false; break;
            case 4: inCell_ = false; break;
            case 5:
                if (textOnly_) {
                    textOnly_ = false;
                    if (capturing_) {
                        capturing_ = false;
                        return stringIndex(why);
                    }
                }
                break;
        }
        return true;
    }

    bool text(std::string_view raw, std::string& why) {
        if (!capturing_) return true;
        if (std::memchr(raw.data(), '&', raw.size()) || std::memchr(raw.data(), '\r', raw.size()))
            return appendCharData(value_, raw, why);
        value_.append(raw);
        return true;
    }
    bool cdata(std::string_view literal, std::string&) {
        if (capturing_) value_.append(literal);
        return true;
    }

private:
    static bool refuse(std::string& why, std::string reason) {
        why = std::move(reason);
        return false;
    }

    // An attribute's value as a reader gets it.
    std::string_view value(const Attribute& a, std::string& why, bool& ok) {
        ok = true;
        if (!std::memchr(a.value.data(), '&', a.value.size()) && !std::memchr(a.value.data(), '\t', a.value.size()) &&
            !std::memchr(a.value.data(), '\n', a.value.size()) && !std::memchr(a.value.data(), '\r', a.value.size()))
            return a.value;
        decoded_.clear();
        ok = appendAttributeValue(decoded_, a.value, why);
        return decoded_;
    }

    bool row(const std::vector<Attribute>& attrs, std::string& why) {
        inRow_ = true;
        lastCol_ = 0;
        for (const Attribute& a : attrs) {
            if (a.name != "r") continue;
            bool ok = false;
            std::string_view v = value(a, why, ok);
            if (!ok) return false;
            int64_t r = 0;
            if (!parseNumber(v, r) || r < 1 || r > kMaxRows)
                return refuse(why, "行号超出范围（" + std::string(v) + "）");
        }
        return true;
    }

    bool cell(const std::vector<Attribute>& attrs, std::string& why) {
        inCell_ = true;
        sharedString_ = false;
        int32_t col = lastCol_ + 1;
        for (const Attribute& a : attrs) {
            if (a.name != "r" && a.name != "t") continue;
            bool ok = false;
            std::string_view v = value(a, why, ok);
            if (!ok) return false;
            if (a.name == "t") {
                sharedString_ = v == "s";
            } else if (!cellColumn(v, col)) {
                return refuse(why, "单元格地址无效（" + std::string(v) + "）");
            }
        }
        if (col < 1 || col > kMaxCols) return refuse(why, "列号超出范围");
        lastCol_ = col;
        return true;
    }

    bool stringIndex(std::string& why) {
        std::string_view t = value_;
        while (!t.empty() && isSpace(t.back())) t.remove_suffix(1);
        while (!t.empty() && isSpace(t.front())) t.remove_prefix(1);
        uint32_t index = 0;
        if (!parseNumber(t, index)) return refuse(why, "共享字符串索引无效");
        if (int64_t(index) > lastStringIndex) lastStringIndex = index;
        return true;
    }

    bool merge(const std::vector<Attribute>& attrs, std::string& why) {
        for (const Attribute& a : attrs) {
            if (a.name != "ref") continue;
            bool ok = false;
            std::string_view v = value(a, why, ok);
            if (!ok) return false;
            if (auto area = parseAreaRef(v); area && (area->lastRow > kMaxRows || area->lastCol > kMaxCols))
                return refuse(why, "合并区域超出范围");
        }
        return true;
    }

    bool inSheetData_ = false, inMerges_ = false, inRow_ = false, inCell_ = false;
    bool textOnly_ = false;      // inside a cell's <v> or <f>: text only, no child element
    bool sharedString_ = false;  // the cell is t="s"
    bool capturing_ = false;     // collecting the text of such a cell's <v>
    int32_t lastCol_ = 0;
    std::string value_, decoded_;
};

// Parts below this size inflate faster in one go; larger ones stream.
constexpr uint64_t kWholeLimit = uint64_t(4) << 20;

// The reason of an archive's damage message without its "文件已损坏：FILE（…）" frame.
std::string reasonOf(const Error& e, const zip::Archive& archive) {
    std::string msg = e.what();
    const std::string head = "文件已损坏：" + archive.path() + "（";
    if (msg.rfind(head, 0) == 0 && msg.size() > head.size() + 3 && msg.compare(msg.size() - 3, 3, "）") == 0)
        return msg.substr(head.size(), msg.size() - head.size() - 3);
    return msg;
}

template <class Rules>
std::string scan(const zip::Archive& archive, const zip::Entry& entry, Rules& rules) {
    XmlScan<Rules> xml(rules);
    bool ok = true;
    try {
        if (entry.size <= kWholeLimit) {
            ok = xml.feed(archive.read(entry));
        } else {
            archive.stream(entry, [&](std::string_view chunk) { return ok = xml.feed(chunk); });
        }
    } catch (const Error& e) {
        return reasonOf(e, archive);
    }
    if (ok) ok = xml.finish();
    return ok ? std::string() : entry.name + "：" + xml.why();
}

}  // namespace

PartCheck checkPart(const zip::Archive& archive, const zip::Entry& entry, PartKind kind) {
    PartCheck result;
    switch (kind) {
        case PartKind::Bytes:
            try {
                if (entry.size <= kWholeLimit) archive.read(entry);
                else archive.stream(entry, [](std::string_view) { return true; });
            } catch (const Error& e) {
                result.damage = reasonOf(e, archive);
            }
            break;
        case PartKind::Xml: {
            AnyXml rules;
            result.damage = scan(archive, entry, rules);
            break;
        }
        case PartKind::Worksheet: {
            WorksheetRules rules;
            result.damage = scan(archive, entry, rules);
            result.lastStringIndex = rules.lastStringIndex;
            break;
        }
        case PartKind::SharedStrings: {
            SharedStringRules rules;
            result.damage = scan(archive, entry, rules);
            result.items = rules.items;
            break;
        }
    }
    return result;
}

}  // namespace korvane::engine::xlsx
