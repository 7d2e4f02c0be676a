#include "engine/xlsx/part_check.h"

#include <charconv>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "engine/model/error.h"
#include "engine/model/types.h"
#include "engine/xlsx/xml_text.h"
#include "engine/zip/zip_archive.h"

namespace korvane::engine::xlsx {

namespace {

constexpr size_t npos = std::string_view::npos;

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Classes of the bytes the scan stops at, looked up instead of searched for: the spans
// between them in a sheet part are a few bytes long, shorter than a search is worth.
enum : uint8_t { kLt = 1, kAmp = 2, kQuot = 4, kApos = 8, kSpace = 16, kNameEnd = 32, kNotName = 64 };
struct ByteClasses {
    uint8_t of[256] = {};
    constexpr ByteClasses() {
        // ASCII punctuation and controls no XML name holds ("-", ".", "_" and ":" it may).
        for (int c = 0; c < 0x80; ++c) {
            const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
            if (!letter && c != '-' && c != '.' && c != '_' && c != ':') of[c] = kNotName;
        }
        of[uint8_t('<')] |= kLt | kNameEnd;
        of[uint8_t('&')] |= kAmp;
        of[uint8_t('"')] |= kQuot;
        of[uint8_t('\'')] |= kApos;
        for (char c : {' ', '\t', '\n', '\r'}) of[uint8_t(c)] = kSpace | kNameEnd;
        of[uint8_t('>')] |= kNameEnd;
        of[uint8_t('/')] |= kNameEnd;
    }
};
constexpr ByteClasses kClasses;
inline uint8_t classOf(char c) { return kClasses.of[uint8_t(c)]; }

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
    // Names are a few bytes long: compared in place rather than by a call.
    static bool sameName(std::string_view a, std::string_view b) {
        if (a.size() != b.size()) return false;
        for (size_t i = 0; i < a.size(); ++i)
            if (a[i] != b[i]) return false;
        return true;
    }

    size_t badName(std::string_view tag) {
        // A reference in a name is reported as the sheet reader reports it.
        if (tag.find('&') != npos && !references(tag)) return npos;
        return failed("XML 结构错误（元素名无效：" + std::string(tag.substr(0, 40)) + "）");
    }

    // The XML declaration: name="value" pairs.
    bool declaration(std::string_view body) {
        size_t i = 0;
        while (true) {
            while (i < body.size() && isSpace(body[i])) ++i;
            if (i >= body.size()) return true;
            size_t eq = body.find('=', i);
            if (eq == npos || eq == i) return fail("XML 声明格式错误");
            for (size_t k = i; k < eq; ++k)
                if (classOf(body[k]) & (kNotName | kSpace)) return fail("XML 声明格式错误");
            i = eq + 1;
            if (i >= body.size() || (body[i] != '"' && body[i] != '\'')) return fail("XML 声明格式错误");
            size_t close = body.find(body[i], i + 1);
            if (close == npos) return fail("XML 声明格式错误");
            i = close + 1;
            if (i < body.size() && !isSpace(body[i])) return fail("XML 声明格式错误");
        }
    }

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
            if (b[p] != '<') {
                // Character data up to the next tag.
                size_t lt = p;
                bool amp = false;
                while (lt < n && b[lt] != '<') amp |= b[lt++] == '&';
                if (lt >= n && !final) return p;  // the text may go on in the next piece
                std::string_view text = s.substr(p, lt - p);
                if (amp && !references(text)) return npos;
                if (!starts_.empty() && !rules_.text(text, why_)) return npos;
                p = lt;
                if (p >= n) break;
            }
            if (p + 1 >= n) return more(p);
            const char c = b[p + 1];
            if (c == '/') {
                size_t gt = p + 2;
                while (gt < n && b[gt] != '>') ++gt;
                if (gt >= n) return more(p);
                std::string_view name = s.substr(p + 2, gt - p - 2);
                const size_t written = name.size();
                while (!name.empty() && isSpace(name.back())) name.remove_suffix(1);
                if (starts_.empty() || !sameName(name, top()))
                    return failed("结束标记与开始标记不匹配（</" + std::string(name) + ">）");
                if (!rules_.end(name, starts_.size(), written != name.size(), why_)) return npos;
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
                // Its target is a name.
                size_t t = p + 2;
                while (t < e && !isSpace(b[t])) {
                    if (classOf(b[t]) & kNotName) return failed("XML 结构错误（处理指令无效）");
                    ++t;
                }
                if (t == p + 2) return failed("XML 结构错误（处理指令无效）");
                if (s.compare(p, 5, "<?xml") == 0 && e > p + 5 && isSpace(b[p + 5]) && !declaration(s.substr(p + 6, e - p - 6)))
                    return npos;
                p = e + 2;
                continue;
            }
            // The rules may read a whole common element at once (a sheet's plain cells).
            if constexpr (requires { rules_.shortcut(s, starts_.size()); }) {
                if (size_t used = rules_.shortcut(s.substr(p), starts_.size())) {
                    p += used;
                    continue;
                }
            }
            // A start tag.
            size_t i = p + 1;
            uint8_t inName = 0;
            while (i < n && !(classOf(b[i]) & kNameEnd)) inName |= classOf(b[i++]);
            if (i >= n) return more(p);
            if (i == p + 1 || b[i] == '<' || (inName & kNotName)) return badName(s.substr(p, i - p));
            const std::string_view name = s.substr(p + 1, i - p - 1);
            attributes_.clear();
            bool empty = false;
            while (true) {
                while (i < n && (classOf(b[i]) & kSpace)) ++i;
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
                inName = 0;
                while (i < n && b[i] != '=' && !(classOf(b[i]) & (kNameEnd | kQuot | kApos))) inName |= classOf(b[i++]);
                if (i >= n) return more(p);
                if (i == an || (inName & kNotName)) {
                    if ((inName & kAmp) && !references(s.substr(an, i - an))) return npos;
                    return failed("元素“" + std::string(name) + "”的属性格式错误");
                }
                const std::string_view attr = s.substr(an, i - an);
                while (i < n && (classOf(b[i]) & kSpace)) ++i;
                if (i >= n) return more(p);
                if (b[i] != '=') return failed("元素“" + std::string(name) + "”的属性格式错误");
                ++i;
                while (i < n && (classOf(b[i]) & kSpace)) ++i;
                if (i >= n) return more(p);
                const uint8_t quote = classOf(b[i]) & (kQuot | kApos);
                if (!quote) return failed("元素“" + std::string(name) + "”的属性格式错误");
                size_t ve = ++i;
                uint8_t seen = 0;
                while (ve < n && !(classOf(b[ve]) & quote)) seen |= classOf(b[ve++]);
                if (ve >= n) return more(p);
                const std::string_view value = s.substr(i, ve - i);
                if (seen & kLt) return failed("元素“" + std::string(name) + "”的属性值中含有“<”");
                if ((seen & kAmp) && !references(value)) return npos;
                attributes_.push_back({attr, value});
                i = ve + 1;
            }
            if (starts_.empty() && sawRoot_) return failed("根元素之后还有元素");
            sawRoot_ = true;
            const size_t depth = starts_.size() + 1;
            if (!rules_.start(name, attributes_, depth, why_)) return npos;
            if (empty) {
                if (!rules_.end(name, depth, false, why_)) return npos;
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
    bool end(std::string_view, size_t, bool, std::string&) { return true; }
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

    bool end(std::string_view qname, size_t depth, bool spaced, std::string& why) {
        // The reader finds the end of a row, and of a cell's value, formula and inline
        // string, by its exact text ("</row>"): one written with blanks is not found.
        if (spaced && depth == 3 && inRow_) return refuse(why, "sheetData 不完整");
        if (spaced && depth == 5 && inCell_) {
            const std::string_view name = localName(qname);
            if (name == "v" || name == "f" || name == "is") return refuse(why, "单元格 XML 不完整");
        }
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

    // A plain cell inside a row, as most writers write nearly all of them, read in one go:
    // <c r=".." s=".." t=".."/>, or with "></c>", or with "><v>text</v></c>"; no prefix,
    // no other attribute, nothing to decode. Gives the length it took, or 0 (having
    // changed nothing) for anything else, which the general path then reads.
    size_t shortcut(std::string_view s, size_t depth) {
        if (depth != 3 || !inRow_ || s.size() < 4 || s[1] != 'c' || s[2] != ' ') return 0;
        const size_t n = s.size();
        size_t i = 3;
        int32_t col = lastCol_ + 1;
        bool shared = false;
        while (true) {
            while (i < n && s[i] == ' ') ++i;
            if (i + 1 >= n) return 0;
            if (s[i] == '>') {
                ++i;
                break;
            }
            if (s[i] == '/') {
                if (s[i + 1] != '>') return 0;
                lastCol_ = col;
                return i + 2;
            }
            const char name = s[i];
            if (i + 3 >= n || s[i + 1] != '=' || s[i + 2] != '"') return 0;
            const size_t v = i + 3;
            size_t q = v;
            while (q < n && s[q] != '"') {
                if (classOf(s[q]) & (kLt | kAmp | kSpace)) return 0;
                ++q;
            }
            if (q >= n) return 0;
            const std::string_view value = s.substr(v, q - v);
            if (name == 'r') {
                if (!cellColumn(value, col)) return 0;
            } else if (name == 't') {
                shared = value == "s";
            } else if (name != 's') {
                return 0;
            }
            i = q + 1;
        }
        if (col < 1 || col > kMaxCols) return 0;
        auto at = [&](size_t pos, std::string_view text) {
            if (pos + text.size() > n) return false;
            for (size_t k = 0; k < text.size(); ++k)
                if (s[pos + k] != text[k]) return false;
            return true;
        };
        if (at(i, "</c>")) {
            lastCol_ = col;
            return i + 4;
        }
        if (!at(i, "<v>")) return 0;
        size_t e = i + 3;
        while (e < n && s[e] != '<') {
            if (s[e] == '&' || s[e] == '\r') return 0;
            ++e;
        }
        if (!at(e, "</v></c>")) return 0;
        if (shared) {
            value_.assign(s.substr(i + 3, e - i - 3));
            std::string why;
            if (!stringIndex(why)) return 0;
        }
        lastCol_ = col;
        return e + 8;
    }

    bool text(std::string_view raw, std::string& why) {
        if (!capturing_) return true;
        if (raw.find_first_of("&\r") != std::string_view::npos) return appendCharData(value_, raw, why);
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
        bool plain = true;
        for (char c : a.value)
            if (classOf(c) & (kAmp | kSpace)) plain &= c == ' ';
        if (plain) return a.value;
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

// Inflating a large part takes about as long as scanning it: the part inflates on a
// helper thread a few chunks ahead of the scan on this one. Gives what the last call of
// sink gave; a failure to inflate is thrown here.
bool streamed(const zip::Archive& archive, const zip::Entry& entry, const std::function<bool(std::string_view)>& sink) {
    constexpr size_t kAhead = 4;
    struct Pipe {
        std::mutex mutex;
        std::condition_variable changed;
        std::deque<std::string> ready;
        bool done = false, stop = false;
        std::exception_ptr failure;
    } pipe;
    auto inflate = [&] {
        try {
            archive.stream(entry, [&](std::string_view chunk) {
                std::unique_lock lock(pipe.mutex);
                pipe.changed.wait(lock, [&] { return pipe.stop || pipe.ready.size() < kAhead; });
                if (pipe.stop) return false;
                pipe.ready.emplace_back(chunk);
                pipe.changed.notify_all();
                return true;
            });
        } catch (...) {
            std::lock_guard lock(pipe.mutex);
            pipe.failure = std::current_exception();
        }
        std::lock_guard lock(pipe.mutex);
        pipe.done = true;
        pipe.changed.notify_all();
    };
    std::thread helper;
    try {
        helper = std::thread(inflate);
    } catch (const std::system_error&) {
        bool ok = true;
        archive.stream(entry, [&](std::string_view chunk) { return ok = sink(chunk); });
        return ok;
    }
    struct Join {
        Pipe& pipe;
        std::thread& helper;
        ~Join() {
            {
                std::lock_guard lock(pipe.mutex);
                pipe.stop = true;
                pipe.changed.notify_all();
            }
            helper.join();
        }
    };
    bool ok = true;
    {
        Join join{pipe, helper};
        while (ok) {
            std::string chunk;
            {
                std::unique_lock lock(pipe.mutex);
                pipe.changed.wait(lock, [&] { return !pipe.ready.empty() || pipe.done; });
                if (pipe.ready.empty()) break;
                chunk = std::move(pipe.ready.front());
                pipe.ready.pop_front();
                pipe.changed.notify_all();
            }
            ok = sink(chunk);
        }
    }
    if (ok && pipe.failure) std::rethrow_exception(pipe.failure);
    return ok;
}

template <class Rules>
std::string scan(const zip::Archive& archive, const zip::Entry& entry, Rules& rules) {
    XmlScan<Rules> xml(rules);
    bool ok = true;
    try {
        if (entry.size <= kWholeLimit) {
            ok = xml.feed(archive.read(entry));
        } else {
            ok = streamed(archive, entry, [&](std::string_view chunk) { return xml.feed(chunk); });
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
