/*
 * Turns the XML of a worksheet part into the rows, cells, formulas, columns and merged areas of a
 * Sheet, and keeps the elements around the rows as raw fragments. loadWorksheet() first tries to
 * restore the sheet from the sheet cache; failing that, it feeds the inflated part to a Scanner
 * and calls finish() after the last chunk. The Scanner goes from the head to the rows to the tail,
 * and parses rows as soon as they are complete, straight into the vectors of the Sheet. Most
 * helpers hand out views into the scan buffer, which hold only until the buffer is next changed.
 * Out-of-order rows and cells are merely flagged on the way and put right at the end. Damage found
 * during the scan is thrown as a Corrupt error naming the file and the part.
 */
#include "engine/xlsx/sheet_reader.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "engine/model/error.h"
#include "engine/model/workbook.h"
#include "engine/xlsx/sheet_cache.h"
#include "engine/xlsx/shared_strings_part.h"
#include "engine/xlsx/xml_text.h"
#include "engine/zip/zip_archive.h"

namespace korvane::engine::xlsx {

namespace {

// The four characters XML counts as white space, whatever the locale.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
// The slash counts as an end so that "<c/>" yields the name "c".
bool isNameEnd(char c) { return isSpace(c) || c == '>' || c == '/'; }

// The qualified element name of the tag at text[lt] ('<'); empty when cut off.
std::string_view tagName(std::string_view text, size_t lt) {
    // For "</row>" at lt 0, e moves over the slash to 2 and stops at the '>' at 5, which gives
    // "/row". Callers tell end tags by that leading slash.
    size_t e = lt + 1;
    if (e < text.size() && text[e] == '/') ++e;  // an end tag: "/name"
    while (e < text.size() && !isNameEnd(text[e])) ++e;
    // A name that touches the end of the text may go on in the next chunk, so it is not reported
    // as a name yet.
    if (e >= text.size()) return {};
    return text.substr(lt + 1, e - lt - 1);
}

// End (one past) of the element whose start tag begins at lt, counting nested
// elements of the same name; npos when it does not end within text.
size_t elementEnd(std::string_view text, size_t lt, std::string_view qname) {
    // Works by text search rather than by parsing the content. In "<a><a/><a>x</a></a>" the
    // self-closed <a/> is not counted, the inner <a> raises depth to 2, the first </a> lowers it
    // to 1 and the second to 0, and the position after that one is returned.
    size_t gt = findTagEnd(text, lt);
    if (gt == std::string_view::npos) return gt;
    if (text[gt - 1] == '/') return gt + 1;
    // qname is taken with its prefix, so elements of another prefix do not count as nested.
    std::string open = "<" + std::string(qname);
    std::string close = "</" + std::string(qname);
    int depth = 1;
    size_t pos = gt + 1;
    while (depth > 0) {
        size_t c = text.find(close, pos);
        if (c == std::string_view::npos) return c;
        // Count same-name openings before that close.
        size_t o = text.find(open, pos);
        while (o != std::string_view::npos && o < c) {
            // The character after the name must end it, or "<extLst" would count as a nested
            // "<ext".
            if (o + open.size() < text.size() && isNameEnd(text[o + open.size()])) {
                size_t og = findTagEnd(text, o);
                if (og == std::string_view::npos) return og;
                if (text[og - 1] != '/') ++depth;
            }
            o = text.find(open, o + 1);
        }
        // The end tag may hold blanks before its '>', so the '>' is searched for rather than
        // assumed.
        size_t cg = text.find('>', c);
        if (cg == std::string_view::npos) return cg;
        --depth;
        pos = cg + 1;
    }
    return pos;
}

// Position of the '<' of a start tag with this local name at or after from.
size_t findStartTag(std::string_view text, std::string_view local, size_t from) {
    // Searches for the name and then looks back for the '<', since the prefix is not known. In
    // "<x:sheetData>" the name is found at 3, the colon leads back over "x", and the '<' at 0 is
    // returned.
    while (true) {
        size_t p = text.find(local, from);
        if (p == std::string_view::npos) return p;
        size_t after = p + local.size();
        // This test makes a search for "col" pass over "<cols>", and one for "mergeCell" over
        // "<mergeCells>".
        if (after < text.size() && isNameEnd(text[after])) {
            size_t b = p;
            if (b > 0 && text[b - 1] == ':') {
                --b;
                while (b > 0 && text[b - 1] != '<' && !isSpace(text[b - 1]) && text[b - 1] != '>') --b;
            }
            if (b > 0 && text[b - 1] == '<') return b - 1;
        } else if (after >= text.size()) {
            // The name touches the end of the text and could still turn out longer, so the caller
            // has to ask again with more text.
            return std::string_view::npos;
        }
        from = p + 1;
    }
}

// The '<' of the next "<!" (comment, CDATA section) or "<?" (processing instruction)
// at or after from; the rare second character is what is searched for.
size_t findOpening(std::string_view text, size_t from, char second) {
    // Starting one past from keeps p - 1 at or after from, and so never below zero.
    for (size_t p = text.find(second, from + 1); p != std::string_view::npos; p = text.find(second, p + 1))
        if (text[p - 1] == '<') return p - 1;
    return std::string_view::npos;
}

// The openings of one kind ("<" and `second`) in a text, asked for in increasing
// positions: each part of the text is searched once, and never beyond the limit
// asked about.
class Openings {
public:
    explicit Openings(char second) : second_(second) {}
    // The first opening at or after from and before limit, or npos.
    size_t before(std::string_view text, size_t from, size_t limit) {
        // The last find still lies ahead, so it answers without a search. It may have been found
        // under a larger limit, hence the comparison with this one.
        if (at_ != std::string_view::npos && at_ >= from) return at_ < limit ? at_ : std::string_view::npos;
        // After a failed search, work resumes where that search stopped. If nothing was found up
        // to 100, asking from 20 with limit 100 searches nothing, and with limit 150 it searches
        // from 100 on.
        size_t start = at_ != std::string_view::npos ? from : std::max(from, searchedTo_);
        at_ = start < limit ? findOpening(text.substr(0, limit), start, second_) : std::string_view::npos;
        if (at_ == std::string_view::npos) searchedTo_ = std::max(searchedTo_, limit);
        return at_;
    }

private:
    char second_;
    size_t at_ = std::string_view::npos;  // the last found
    size_t searchedTo_ = 0;               // none before this but at_
};

// Succeeds when the whole text is a number in the range of T. A signed T also takes a minus sign,
// so callers that need a lower bound check it themselves. Text without digits or out of range
// leaves out as it was, which is how attributes with a default keep it; "12x" fails too, but has
// already stored 12.
template <class T>
bool parseUInt(std::string_view s, T& out) {
    auto r = std::from_chars(s.data(), s.data() + s.size(), out);
    return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

// Plain decimals of up to 15 digits ("-12.5", "3"): the integer of the digits divided
// by a power of ten is exact in both operands, so the one division rounds correctly.
bool parseSimpleDecimal(std::string_view s, double& out) {
    // Fifteen digits at most means fraction never exceeds 15, the last index here. The mantissa
    // stays below 2^53, so its conversion to double loses nothing.
    static constexpr double kPow10[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                        1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    // "-12.5" collects mantissa 125 with one digit after the point, and 125 / 10 negated gives
    // -12.5. Exponents, blanks and a leading plus are refused and left to parseDouble().
    size_t i = 0, n = s.size();
    bool negative = n > 0 && s[0] == '-';
    if (negative) ++i;
    if (i >= n) return false;
    uint64_t mantissa = 0;
    int digits = 0, fraction = -1;
    for (; i < n; ++i) {
        char c = s[i];
        if (c >= '0' && c <= '9') {
            mantissa = mantissa * 10 + uint64_t(c - '0');
            // Leading zeros count as digits too, so a value such as 0.000000000000001 (sixteen
            // digits) takes the slower way.
            if (++digits > 15) return false;
            if (fraction >= 0) ++fraction;
        } else if (c == '.' && fraction < 0) {
            // Moves fraction from -1 to 0, which starts the count of decimals and makes a second
            // point fail.
            fraction = 0;
        } else {
            return false;
        }
    }
    // Refuses "." and "-.", which pass the loop without a digit.
    if (digits == 0) return false;
    double v = double(mantissa);
    if (fraction > 0) v /= kPow10[fraction];
    out = negative ? -v : v;
    return true;
}

// The quick way comes first because it settles ordinary cell values. It writes out only on
// success, so the general way below starts clean.
bool parseDouble(std::string_view s, double& out) {
    if (parseSimpleDecimal(s, out)) return true;
    while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
    // std::from_chars takes neither leading white space nor a plus sign, so both have to be
    // stripped before the call.
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    auto r = std::from_chars(s.data(), s.data() + s.size(), out);
    // std::from_chars also reads "inf" and "nan", which are no cell values; the finite test turns
    // them away.
    return r.ec == std::errc() && r.ptr == s.data() + s.size() && std::isfinite(out);
}

// The two ways XML Schema writes a true boolean; other text, an empty value included, counts as
// false.
bool flagValue(std::string_view v) { return v == "1" || v == "true"; }

// "B7" -> col 2 (the row digits are checked against the row by the caller).
bool parseRef(std::string_view r, int32_t& col, int32_t& row) {
    // Letters are base 26 without a zero digit: in "AB12" A gives 1, B gives 1 * 26 + 2 = 28, and
    // the row is 12. A '$' is not accepted.
    size_t i = 0;
    int32_t c = 0;
    while (i < r.size() && ((r[i] >= 'A' && r[i] <= 'Z') || (r[i] >= 'a' && r[i] <= 'z'))) {
        c = c * 26 + ((r[i] | 0x20) - 'a' + 1);
        // Stops long runs of letters before the 32-bit sum can overflow. The exact column limit is
        // tested by the callers.
        if (c > kMaxCols * 26) return false;
        ++i;
    }
    // A reference needs both parts: "7" has no letters and "B" has no digits.
    if (i == 0 || i == r.size()) return false;
    int64_t rw = 0;
    for (; i < r.size(); ++i) {
        if (r[i] < '0' || r[i] > '9') return false;
        rw = rw * 10 + (r[i] - '0');
        // Bounds the sum in the loop, so that it fits the 32-bit row it is narrowed to below.
        if (rw > int64_t(kMaxRows) * 10) return false;
    }
    col = c;
    row = int32_t(rw);
    return true;
}

// ISO 8601 date/time of a t="d" cell as a serial number.
bool isoToSerial(std::string_view s, bool date1904, double& out) {
    // Reads by fixed positions, as in "2024-01-15T18:00:00". That text becomes 45306.75 with the
    // 1900 epoch: 45306 days and 64800 / 86400 of a day.
    int y = 0, mo = 0, d = 0, h = 0, mi = 0;
    double sec = 0;
    if (s.size() < 10 || s[4] != '-' || s[7] != '-') return false;
    if (!parseUInt(s.substr(0, 4), y) || !parseUInt(s.substr(5, 2), mo) || !parseUInt(s.substr(8, 2), d)) return false;
    // A bare date leaves the time at zero and so gives a whole number.
    if (s.size() >= 16 && (s[10] == 'T' || s[10] == ' ')) {
        if (!parseUInt(s.substr(11, 2), h) || !parseUInt(s.substr(14, 2), mi)) return false;
        if (s.size() >= 19) {
            // Seconds start at position 17 and may have decimals. The scan stops at the first
            // other character, so a trailing "Z" or offset is ignored and the written time is
            // taken as it stands.
            std::string_view rest = s.substr(17);
            size_t e = 0;
            while (e < rest.size() && (std::isdigit(static_cast<unsigned char>(rest[e])) || rest[e] == '.')) ++e;
            if (!parseDouble(rest.substr(0, e), sec)) return false;
        }
    }
    // Days from civil (proleptic Gregorian), then shifted to the workbook's epoch.
    auto days = [](int yy, int mm, int dd) {
        // Counts years from March, so that the leap day is the last day of a year. For 1970-01-01
        // this gives year 1969, era 4, year of era 369, day of year 306 and day of era 135080; 4 *
        // 146097 + 135080 - 719468 is 0.
        yy -= mm <= 2;
        int era = (yy >= 0 ? yy : yy - 399) / 400;
        int yoe = yy - era * 400;
        int doy = (153 * (mm + (mm > 2 ? -3 : 9)) + 2) / 5 + dd - 1;
        int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
        return era * 146097 + doe - 719468;
    };
    double serial;
    if (date1904) {
        // In the 1904 system the first day, 1904-01-01, is serial 0.
        serial = days(y, mo, d) - days(1904, 1, 1);
    } else {
        // Counting from 1899-12-30 makes 1900-03-01 serial 61, which is right from that day on.
        // Earlier dates come out one too high: 1900-02-28 is 60 days away but has serial 59, and
        // 1900-01-01 goes from 2 to 1.
        serial = days(y, mo, d) - days(1899, 12, 30);
        if (serial < 61) serial -= 1;  // before the phantom 1900-02-29
        if (y == 1899 && mo == 12 && d == 31) serial = 0;
    }
    out = serial + (h * 3600 + mi * 60 + sec) / 86400.0;
    return true;
}

// Gives one attribute with a blank before it, so that results can be joined and put behind an
// element name. References in raw stay as they are and are not escaped again; a bare quote such as
// in a"b becomes a&quot;b.
std::string attrText(std::string_view name, std::string_view raw) {
    std::string s;
    s.reserve(name.size() + raw.size() + 4);
    s += ' ';
    s += name;
    s += "=\"";
    // Values are kept as written; a value quoted with ' may hold a bare ".
    for (char c : raw) {
        if (c == '"') s += "&quot;";
        else s += c;
    }
    s += '"';
    return s;
}

// Reads one worksheet part: feed() any number of times, then finish() once. It holds references to
// the sheet, the codec data and the file name, which must outlive it. Rows go into the sheet while
// scanning, before later parts of the XML have been looked at.
class Scanner {
public:
    Scanner(Sheet& sheet, XlsxSheetData& data, const std::string& file)
        : sheet_(sheet), data_(data), file_(file), date1904_(sheet.workbook().date1904),
          strings_(sheet.workbook().strings), rows_(sheet.mutableRows()),
          formulas_(sheet.mutableFormulas()), stringLimit_(stringLimit(sheet, data)) {}

    // The chunk is copied, so the caller's memory is needed just for the call, and a chunk may end
    // anywhere, even inside a tag.
    void feed(std::string_view chunk) {
        buf_.append(chunk);
        process(false);
    }

    // What state_ is after the last pass tells how far the part got. Head means there was no
    // <sheetData>, Rows that its end tag was missing, and Tail that the rest of the buffer is the
    // XML after it.
    void finish() {
        process(true);
        if (state_ == State::Head) {
            // No <sheetData>: everything is head; elements that belong after it go there.
            splitHead(buf_.size());
            // splitHead() put every element into before. Those named in kAfterSheetDataOrder move
            // to after, and both lists keep the order of the file.
            std::vector<XmlFragment> kept;
            for (auto& f : data_.before) {
                bool isAfter = std::find(std::begin(kAfterSheetDataOrder), std::end(kAfterSheetDataOrder), f.name) !=
                               std::end(kAfterSheetDataOrder);
                (isAfter ? data_.after : kept).push_back(std::move(f));
            }
            data_.before = std::move(kept);
        } else if (state_ == State::Rows) {
            corrupt("sheetData 不完整");
        } else {
            // The last pass did not cut the buffer, so pos_ still marks where the tail begins.
            std::string_view tail = std::string_view(buf_).substr(pos_);
            size_t close = tail.rfind("</");
            // Starting one past the '<' makes tagName() return the name without its slash, ready
            // to compare with the root's.
            if (close == std::string_view::npos || localName(tagName(tail, close + 1).substr(0)) != rootLocal())
                corrupt("缺少工作表结束标记");
            checkText(tail);
            if (!splitFragments(tail.substr(0, close), data_.after)) corrupt("工作表 XML 结构不完整");
            // Holds the root's end tag and whatever follows it, as the counterpart of prolog.
            data_.epilog = std::string(tail.substr(close));
        }
        buf_.clear();
        // Gives the memory back before finishModel(), which may build sorted copies of rows and
        // cells.
        buf_.shrink_to_fit();
        finishModel();
    }

private:
    enum class State { Head, Rows, Tail };

    // Declared noreturn, so the checks that call it need no return or else after them.
    [[noreturn]] void corrupt(const std::string& why) const {
        throw Error(ErrorKind::Corrupt, "文件已损坏：" + file_ + "（" + data_.part + "：" + why + "）");
    }

    std::string_view rootLocal() const { return "worksheet"; }

    // XML the scanner keeps or passes over without decoding it is still checked as an
    // XML parser checks it: a reference that is not well formed makes the part damaged.
    void checkText(std::string_view xml) const {
        // Without an ampersand there is no reference to check, which spares most text the full
        // check.
        if (xml.find('&') == std::string_view::npos) return;
        std::string why;
        if (!checkReferences(xml, why)) corrupt(why);
    }

    // Text as a reader gets it: raw itself when it holds nothing to decode, else its
    // decoded form in buf (element content, or an attribute value when `attribute`).
    std::string_view decoded(std::string_view raw, std::string& buf, bool attribute = false) const {
        // The result is a view of raw or of buf and is good until that buffer is used again.
        // Values needed at the same time therefore need a buffer each.
        bool plain = true;
        // None of the characters that need work lies above '<', so letters pass with one
        // comparison. A carriage return counts because XML turns line ends into a line feed; in
        // content a '<' can open a CDATA section or a comment, and in attributes tabs and line
        // feeds become blanks.
        for (char c : raw)
            if (static_cast<unsigned char>(c) <= '<' &&
                (c == '&' || c == '\r' || (attribute ? c == '\t' || c == '\n' : c == '<'))) {
                plain = false;
                break;
            }
        if (plain) return raw;
        buf.clear();
        std::string why;
        if (!(attribute ? appendAttributeValue(buf, raw, why) : appendContent(buf, raw, why))) corrupt(why);
        return buf;
    }
    std::string_view attrValue(std::string_view raw, std::string& buf) const { return decoded(raw, buf, true); }

    // Fills prolog and `before` from buf_[0, end).
    void splitHead(size_t end) {
        // Runs before the head is cut from buf_, because head and rest are views into it. What it
        // stores in the codec data is copied.
        std::string_view head = std::string_view(buf_).substr(0, end);
        checkText(head);
        size_t pos = 0;
        while (true) {
            size_t lt = head.find('<', pos);
            if (lt == std::string_view::npos) corrupt("缺少根元素");
            if (head.compare(lt, 9, "<!DOCTYPE") == 0 || head.compare(lt, 9, "<!ENTITY") == 0)
                corrupt("含有文档类型或实体声明");
            if (head[lt + 1] == '?' || head[lt + 1] == '!') {
                // For a comment, e is the start of "-->". Going on from e + 1 is still inside that
                // mark, which holds no '<', so the next search finds what follows the comment.
                size_t e = head[lt + 1] == '!' && head.compare(lt, 4, "<!--") == 0 ? head.find("-->", lt) : findTagEnd(head, lt);
                if (e == std::string_view::npos) corrupt("XML 不完整");
                pos = e + 1;
                continue;
            }
            std::string_view q = tagName(head, lt);
            if (localName(q) != "worksheet") corrupt("根元素不是 worksheet");
            rootQName_ = std::string(q);
            size_t gt = findTagEnd(head, lt);
            if (gt == std::string_view::npos) corrupt("XML 不完整");
            // Keeps everything up to and including the root's start tag, and with it the namespace
            // declarations that the raw fragments rely on.
            data_.prolog = std::string(head.substr(0, gt + 1));
            std::string_view rest = head.substr(gt + 1);
            // Both callers arrive in this state. When the head ends at sheetData, a well-formed
            // part has no end tag of the root in it, and the name test below then leaves rest
            // alone.
            if (state_ == State::Head) {
                // Without sheetData the head also holds the closing tag of the root.
                size_t close = rest.rfind("</");
                if (close != std::string_view::npos && localName(tagName(rest, close + 1)) == "worksheet") {
                    data_.epilog = std::string(rest.substr(close));
                    rest = rest.substr(0, close);
                }
            }
            if (!splitFragments(rest, data_.before)) corrupt("工作表 XML 结构不完整");
            return;
        }
    }

    // Takes what is complete in buf_ and keeps the rest for the next chunk. A break out of the row
    // loop leaves pos_ at the first thing that is cut off, so the next call starts with that
    // again. With final set the buffer is not cut, since finish() still reads from it.
    void process(bool final) {
        while (true) {
            if (state_ == State::Head) {
                // Only the text added since the last look is searched (a tag may straddle the seam).
                size_t from = headScanned_ > 16 ? headScanned_ - 16 : 0;
                // Sixteen characters back are enough: "<!DOCTYPE" and "sheetData" have nine each,
                // and findStartTag() looks for the '<' before a name in the whole buffer, so a
                // long prefix need not fit in.
                if (buf_.find("<!DOCTYPE", from) != std::string::npos || buf_.find("<!ENTITY", from) != std::string::npos)
                    corrupt("含有文档类型或实体声明");
                size_t lt = findStartTag(buf_, "sheetData", from);
                if (lt == std::string::npos) {
                    headScanned_ = buf_.size();
                    // Limits how much text is gathered, at 64 MiB, when no sheetData turns up.
                    if (buf_.size() > (size_t(64) << 20)) corrupt("找不到 sheetData");
                    return;
                }
                size_t gt = findTagEnd(buf_, lt);
                // headScanned_ is left as it was, so the next call finds this tag again, by then
                // with more of its attributes.
                if (gt == std::string::npos) return;
                splitHead(lt);
                std::string_view q = tagName(buf_, lt);
                // "sheetData" has nine letters: "x:sheetData" leaves "x:", colon included, and an
                // unprefixed name leaves nothing.
                prefix_ = std::string(q.substr(0, q.size() - 9));
                data_.prefix = prefix_;
                // Built once, so that the row and cell code can compare whole end tags instead of
                // taking names apart.
                closeRow_ = "</" + prefix_ + "row>";
                closeCell_ = "</" + prefix_ + "c>";
                closeV_ = "</" + prefix_ + "v>";
                closeF_ = "</" + prefix_ + "f>";
                closeIs_ = "</" + prefix_ + "is>";
                bool empty = buf_[gt - 1] == '/';
                // q is a view into buf_ and ends here, which is why the prefix and the
                // self-closing test are taken first.
                buf_.erase(0, gt + 1);
                pos_ = 0;
                state_ = empty ? State::Tail : State::Rows;
                continue;
            }
            // The tail is not scanned as it arrives: feed() keeps adding it to buf_, and finish()
            // splits it in one go.
            if (state_ == State::Tail) return;
            // Rows. Rows that end before the last complete row end tag of the buffer
            // are parsed without first searching for their end.
            size_t lastClose = buf_.rfind(closeRow_);
            // For "<row>A</row><row>B</row><row>C" this is the end of the second row. The first
            // two rows are parsed without looking for their ends; the third starts past it, has no
            // end yet and waits. Zero, when no row ends here, sends each row through the search.
            size_t completeEnd = lastClose == std::string::npos ? 0 : lastClose + closeRow_.size();
            // Comments, CDATA sections and processing instructions may hold the text of a
            // row's end tag: a row from the first of them on finds its end past them.
            Openings bangs('!'), queries('?');
            // pos_ is read afresh at each call and grows, as Openings requires. npos is the
            // largest value, so min() gives the nearer opening or npos when there is neither. The
            // two objects live for one pass, because cutting buf_ shifts the positions they
            // remember.
            auto markupBefore = [&](size_t limit) {
                return std::min(bangs.before(buf_, pos_, limit), queries.before(buf_, pos_, limit));
            };
            while (true) {
                size_t lt = buf_.find('<', pos_);
                if (lt == std::string::npos) {
                    pos_ = buf_.size();
                    break;
                }
                if (lt > pos_) checkText(std::string_view(buf_).substr(pos_, lt - pos_));
                pos_ = lt;
                std::string_view q = tagName(buf_, pos_);
                if (q.empty()) break;  // cut off
                // parseRow() takes a row's end tag along with the row, so the one end tag expected
                // at this level is that of sheetData.
                if (q[0] == '/') {
                    size_t gt = buf_.find('>', pos_);
                    if (gt == std::string::npos) break;
                    if (localName(q.substr(1)) != "sheetData") corrupt("sheetData 结构错误");
                    pos_ = gt + 1;
                    state_ = State::Tail;
                    return;
                }
                if (q[0] == '!' || q[0] == '?') {
                    size_t e = markupEnd(buf_, pos_);
                    if (e == std::string::npos) break;
                    pos_ = e;
                    continue;
                }
                size_t gt = findTagEnd(buf_, pos_);
                if (gt == std::string::npos) break;
                if (localName(q) == "row") {
                    std::string_view attrs = std::string_view(buf_).substr(pos_ + 1 + q.size(), gt - pos_ - 1 - q.size());
                    if (buf_[gt - 1] == '/') {
                        // Drops the slash of "<row .../>" from the attributes. The empty body
                        // tells parseRow() that there are no cells.
                        attrs.remove_suffix(1);
                        parseRow(attrs, {});
                        pos_ = gt + 1;
                    } else {
                        size_t end = completeEnd;
                        // True when this start tag lies past the last complete row, or when a
                        // comment or the like ahead could hold a false end tag that completeEnd
                        // was taken from.
                        if (gt >= completeEnd || markupBefore(completeEnd) != std::string::npos) {
                            size_t c = buf_.find(closeRow_, gt + 1);
                            // The plain search comes first. Markup before its hit may be what
                            // contains it, and then the end tag is searched again with
                            // findEndTag().
                            if (c != std::string::npos && markupBefore(c) != std::string::npos)
                                c = findEndTag(buf_, gt + 1, closeRow_);
                            if (c == std::string::npos) break;
                            end = c + closeRow_.size();
                        }
                        // parseRow() may be given the text of many rows; what it returns says
                        // where this one ended.
                        pos_ = gt + 1 + parseRow(attrs, std::string_view(buf_).substr(gt + 1, end - gt - 1));
                    }
                } else {
                    // Another element between the rows is passed over. Its references are still
                    // checked, but nothing of it is kept.
                    size_t e = elementEnd(buf_, pos_, q);
                    if (e == std::string::npos) break;
                    checkText(std::string_view(buf_).substr(pos_, e - pos_));
                    pos_ = e;
                }
            }
            if (final) return;
            // What stays is the unfinished piece at the end, so during the rows the buffer grows
            // with the longest row and not with the sheet.
            buf_.erase(0, pos_);
            pos_ = 0;
            return;
        }
    }

    // The children of a <c> element, as written.
    struct CellParts {
        // Views into the row's text, which are used by parseCell() before buf_ changes.
        std::string_view attrs, vText, fAttrs, fText, isInner;
        // The has flags tell an empty element such as <v/> from a missing one, which the empty
        // view alone cannot.
        bool hasV = false, hasF = false, hasIs = false, vPreserve = false;
    };

    // Parses the row's attributes and its cells from body (which holds at least the
    // whole row); returns the length of body the row took, end tag included.
    size_t parseRow(std::string_view attrs, std::string_view body) {
        Row row;
        // The number of a row without an r attribute: after row 5 it is 6.
        row.index = lastRow_ + 1;
        std::string extra, buf;
        // One buffer serves all attributes, as each value is used up before the next is read.
        bool ok = forEachAttribute(attrs, [&](std::string_view n, std::string_view raw) {
            std::string_view v = attrValue(raw, buf);
            if (n == "r") {
                int64_t r = 0;
                // Read as 64 bits, so a number too large for a row reaches the range test instead
                // of being cut down to a valid one.
                if (!parseUInt(v, r) || r < 1 || r > kMaxRows) corrupt("行号超出范围（" + std::string(v) + "）");
                row.index = int32_t(r);
            } else if (n == "s") {
                // The result is not tested: text that is no number leaves the default style.
                parseUInt(v, row.style);
            } else if (n == "ht") {
                double h = 0;
                if (parseDouble(v, h)) { row.height = float(h); row.flags |= Row::HasHeight; }
            } else if (n == "customHeight") {
                if (flagValue(v)) row.flags |= Row::CustomHeight;
            } else if (n == "customFormat") {
                if (flagValue(v)) row.flags |= Row::CustomFormat;
            } else if (n == "hidden") {
                if (flagValue(v)) row.flags |= Row::Hidden;
            } else if (n == "collapsed") {
                if (flagValue(v)) row.flags |= Row::Collapsed;
            } else if (n == "thickTop") {
                if (flagValue(v)) row.flags |= Row::ThickTop;
            } else if (n == "thickBot") {
                if (flagValue(v)) row.flags |= Row::ThickBottom;
            } else if (n == "ph") {
                if (flagValue(v)) row.flags |= Row::Phonetic;
            } else if (n == "outlineLevel") {
                int o = 0;
                parseUInt(v, o);
                // Outline levels run from 0 to 7; others are drawn to the nearer end, so that a
                // value like 300 does not wrap in eight bits.
                row.outlineLevel = uint8_t(std::clamp(o, 0, 7));
            } else if (n == "spans") {
                // A loading hint only; it goes stale when cells move, so it is not kept.
            } else {
                extra += attrText(n, raw);
            }
        });
        if (!ok) corrupt("行属性格式错误");
        if (!extra.empty()) {
            // The size before the push is the index the new entry will have.
            row.extra = uint32_t(sheet_.extras().size());
            sheet_.extras().push_back(std::move(extra));
        }
        // Equal counts as well: a row number given twice needs the merge in finishModel() as much
        // as a smaller one needs the sort.
        if (row.index <= lastRow_) unordered_ = true;
        lastRow_ = row.index;
        // A list shared by all rows, so its memory is reused; the row then gets a copy of the
        // right size.
        cells_.clear();
        size_t used = body.empty() ? 0 : parseCells(row.index, body);
        row.cells.assign(cells_.begin(), cells_.end());
        rows_.push_back(std::move(row));
        return used;
    }

    // Content of a child (<v>, <f>) up to its end tag, which must be `close`, as
    // written (decoded() reads it).
    std::string_view textUntil(std::string_view s, size_t gt, const std::string& close, size_t& pos) {
        // In "<v>12</v>" the first '<' after the start tag is already the end tag, so "12" is
        // returned and pos becomes 9. The longer search is needed just when a comment or a CDATA
        // section comes first.
        size_t e = s.find('<', gt + 1);
        if (e != std::string_view::npos && s.compare(e, close.size(), close) != 0 && e + 1 < s.size() &&
            (s[e + 1] == '!' || s[e + 1] == '?'))
            e = findEndTag(s, e, close);  // a CDATA section or a comment inside the text
        // Also reached when a child element stands inside the text, which <v> and <f> do not have.
        if (e == std::string_view::npos || s.compare(e, close.size(), close) != 0) corrupt("单元格 XML 不完整");
        pos = e + close.size();
        return s.substr(gt + 1, e - gt - 1);
    }

    // The '<' of the next tag at or after pos; text skipped on the way is checked.
    size_t nextTag(std::string_view s, size_t pos) const {
        if (pos < s.size() && s[pos] == '<') return pos;  // tags next to each other, the usual case
        size_t lt = s.find('<', pos);
        if (lt != std::string_view::npos && lt > pos) checkText(s.substr(pos, lt - pos));
        return lt;
    }

    // The common cell in one pass: <c r=".." s=".." t="s|n|b"> with one <v> or none,
    // no prefix, no other attribute or child. Returns false, having changed nothing,
    // for anything else, which the general path then reads.
    bool fastCell(std::string_view s, size_t lt, int32_t& lastCol, size_t& pos) {
        // The caller has seen "<c " at lt, so the scan starts at the blank. Nothing is stored in
        // members or in lastCol until the cell has been read to its end; this is what lets the
        // general path start over from the same place.
        const size_t n = s.size();
        size_t i = lt + 2;
        int32_t col = lastCol + 1;
        uint32_t style = 0;
        char type = 'n';
        bool selfClose = false;
        while (true) {
            while (i < n && s[i] == ' ') ++i;
            // Makes sure that s[i + 1] exists for the tests that follow.
            if (i + 1 >= n) return false;
            if (s[i] == '>') { ++i; break; }
            if (s[i] == '/') {
                if (s[i + 1] != '>') return false;
                i += 2;
                selfClose = true;
                break;
            }
            char name = s[i];
            // Accepts just a one-letter name, an equals sign and a double quote; a longer name
            // such as "cm" fails at its second letter.
            if (i + 3 >= n || s[i + 1] != '=' || s[i + 2] != '"') return false;
            size_t q = s.find('"', i + 3);
            if (q == std::string_view::npos) return false;
            // Taken without decoding. A value with a reference in it does not parse as an address,
            // number or type letter, so such a cell falls back to the path that decodes.
            std::string_view v = s.substr(i + 3, q - i - 3);
            if (name == 'r') {
                int32_t r = 0;
                if (!parseRef(v, col, r)) return false;
            } else if (name == 's') {
                if (!parseUInt(v, style)) return false;
            } else if (name == 't') {
                // The types "e", "d", "str" and "inlineStr" need more work and are left to
                // parseCell().
                if (v.size() != 1 || (v[0] != 's' && v[0] != 'n' && v[0] != 'b')) return false;
                type = v[0];
            } else {
                return false;
            }
            i = q + 1;
        }
        if (col < 1 || col > kMaxCols) return false;
        Cell cell;
        cell.col = uint16_t(col);
        cell.style = style;
        if (!selfClose) {
            if (i + 4 <= n && std::memcmp(s.data() + i, "</c>", 4) == 0) {
                i += 4;
            } else {
                if (i + 3 > n || std::memcmp(s.data() + i, "<v>", 3) != 0) return false;
                size_t e = s.find('<', i + 3);
                // Compares both end tags at once. A comment, a formula after the value or a blank
                // between the tags ends the quick way here.
                if (e == std::string_view::npos || e + 8 > n || std::memcmp(s.data() + e, "</v></c>", 8) != 0) return false;
                std::string_view v = s.substr(i + 3, e - i - 3);
                if (type == 'n') {
                    if (!parseDouble(v, cell.v.number)) return false;
                    cell.kind = CellKind::Number;
                } else if (type == 's') {
                    // An index past the limit is not reported here; the general path reads the
                    // cell again and raises the error with its details.
                    if (!parseUInt(v, cell.v.string) || cell.v.string >= stringLimit_) return false;
                    cell.kind = CellKind::String;
                } else {
                    if (v != "0" && v != "1") return false;
                    cell.kind = CellKind::Boolean;
                    cell.v.boolean = v[0] == '1';
                }
                i = e + 8;
            }
        }
        // From here on the cell is certain to be taken, so the shared state may change.
        if (col <= lastCol) cellsUnordered_ = true;
        lastCol = col;
        cells_.push_back(cell);
        pos = i;
        return true;
    }

    // s starts after the row's start tag and may run on into later rows. The loop ends at the
    // first end tag on its own level, and the returned length includes that tag.
    size_t parseCells(int32_t rowIndex, std::string_view s) {
        size_t pos = 0;
        int32_t lastCol = 0;
        // fastCell() compares tags literally without a prefix, so a sheet written with one has to
        // go the general way.
        const bool plainNames = prefix_.empty();
        while (true) {
            size_t lt = nextTag(s, pos);
            if (lt == std::string_view::npos || lt + 1 >= s.size()) corrupt("行 XML 不完整");
            if (plainNames && s[lt + 1] == 'c' && lt + 2 < s.size() && s[lt + 2] == ' ' && fastCell(s, lt, lastCol, pos))
                continue;
            // Cells and other children are consumed with their own end tags, so an end tag met
            // here closes the row.
            if (s[lt + 1] == '/') {  // the row's end tag
                size_t gt = s.find('>', lt);
                if (gt == std::string_view::npos) corrupt("行 XML 不完整");
                return gt + 1;
            }
            if (s[lt + 1] == '!' || s[lt + 1] == '?') {
                pos = markupEnd(s, lt);
                if (pos == std::string_view::npos) corrupt("行 XML 不完整");
                continue;
            }
            std::string_view q = tagName(s, lt);
            size_t gt = findTagEnd(s, lt);
            if (q.empty() || gt == std::string_view::npos) corrupt("单元格 XML 不完整");
            if (localName(q) != "c") {
                size_t e = elementEnd(s, lt, q);  // extLst of a row: not modelled
                if (e == std::string_view::npos) corrupt("行 XML 不完整");
                checkText(s.substr(lt, e - lt));
                pos = e;
                continue;
            }
            bool selfClose = s[gt - 1] == '/';
            CellParts parts;
            // Cuts out what stands between the name and the '>', less the slash of a self-closed
            // cell.
            parts.attrs = s.substr(lt + 1 + q.size(), gt - lt - 1 - q.size() - (selfClose ? 1 : 0));
            pos = gt + 1;
            while (!selfClose) {
                size_t l2 = nextTag(s, pos);
                if (l2 == std::string_view::npos || l2 + 1 >= s.size()) corrupt("单元格 XML 不完整");
                if (s[l2 + 1] == '/') {  // </c>
                    size_t g2 = s.find('>', l2);
                    if (g2 == std::string_view::npos) corrupt("单元格 XML 不完整");
                    pos = g2 + 1;
                    break;
                }
                if (s[l2 + 1] == '!' || s[l2 + 1] == '?') {
                    pos = markupEnd(s, l2);
                    if (pos == std::string_view::npos) corrupt("单元格 XML 不完整");
                    continue;
                }
                std::string_view q2 = tagName(s, l2);
                size_t g2 = findTagEnd(s, l2);
                if (q2.empty() || g2 == std::string_view::npos) corrupt("单元格 XML 不完整");
                std::string_view ln = localName(q2);
                bool sc = s[g2 - 1] == '/';
                if (ln == "v") {
                    parts.hasV = true;
                    // The attributes of <v> are not decoded anywhere, so their references have to
                    // be checked here.
                    checkText(s.substr(l2, g2 - l2));
                    parts.vPreserve = s.substr(l2, g2 - l2).find("preserve") != std::string_view::npos;
                    if (sc) pos = g2 + 1;
                    else parts.vText = textUntil(s, g2, closeV_, pos);
                } else if (ln == "f") {
                    parts.hasF = true;
                    // The attributes stay raw here; parseCell() decodes them with buffers of its
                    // own.
                    parts.fAttrs = s.substr(l2 + 1 + q2.size(), g2 - l2 - 1 - q2.size() - (sc ? 1 : 0));
                    if (sc) pos = g2 + 1;
                    else parts.fText = textUntil(s, g2, closeF_, pos);
                } else if (ln == "is") {
                    parts.hasIs = true;
                    checkText(s.substr(l2, g2 - l2));
                    if (sc) {
                        pos = g2 + 1;
                    } else {
                        // An inline string holds elements, so its end tag is searched for by name;
                        // the first '<' would be a child.
                        size_t c = findEndTag(s, g2 + 1, closeIs_);
                        if (c == std::string_view::npos) corrupt("单元格 XML 不完整");
                        parts.isInner = s.substr(g2 + 1, c - g2 - 1);
                        pos = c + closeIs_.size();
                    }
                } else {
                    size_t e = elementEnd(s, l2, q2);
                    if (e == std::string_view::npos) corrupt("单元格 XML 不完整");
                    checkText(s.substr(l2, e - l2));
                    pos = e;
                }
            }
            // lastCol goes by reference, so the next cell without an address takes the column
            // after this one.
            parseCell(rowIndex, lastCol, parts);
        }
    }

    // Works in two steps. The type and the text first become a value in cached; then a formula
    // cell stores it as its last result, while a plain cell takes its kind and content from it.
    void parseCell(int32_t rowIndex, int32_t& lastCol, const CellParts& p) {
        Cell cell;
        int32_t col = lastCol + 1;
        std::string_view type;
        std::string extra, buf, typeBuf;
        bool ok = forEachAttribute(p.attrs, [&](std::string_view n, std::string_view raw) {
            // type is still read after the loop, so its text needs a buffer that the next
            // attribute does not overwrite.
            std::string_view v = attrValue(raw, n == "t" ? typeBuf : buf);
            if (n == "r") {
                int32_t c = 0, r = 0;
                if (!parseRef(v, c, r)) corrupt("单元格地址无效（" + std::string(v) + "）");
                col = c;
            } else if (n == "s") {
                parseUInt(v, cell.style);
            } else if (n == "t") {
                type = v;
            } else {
                extra += attrText(n, raw);
            }
        });
        if (!ok) corrupt("单元格属性格式错误");
        if (col < 1 || col > kMaxCols) corrupt("列号超出范围");
        if (col <= lastCol) cellsUnordered_ = true;
        lastCol = col;
        cell.col = uint16_t(col);
        const std::string_view fAttrs = p.fAttrs, isInner = p.isInner;
        const bool hasV = p.hasV, hasF = p.hasF, hasIs = p.hasIs, vPreserve = p.vPreserve;
        std::string vBuf;
        std::string_view vText = p.vText;
        if (type == "str" && !vPreserve) {
            // Without xml:space="preserve" edge whitespace written as such is not part of
            // the text, as LibreOffice reads it; the writer marks it whenever the text has some.
            while (!vText.empty() && isSpace(vText.front())) vText.remove_prefix(1);
            while (!vText.empty() && isSpace(vText.back())) vText.remove_suffix(1);
        }
        // Decoded after the trim, so a blank at the edge written as &#32; stays part of the text.
        vText = decoded(vText, vBuf);

        Value cached;
        if (type.empty() || type == "n") {
            double d = 0;
            if (hasV && parseDouble(vText, d)) cached = Value::fromNumber(d);
        } else if (type == "s") {
            uint32_t idx = 0;
            if (hasV) {
                std::string_view t = vText;
                while (!t.empty() && isSpace(t.back())) t.remove_suffix(1);
                while (!t.empty() && isSpace(t.front())) t.remove_prefix(1);
                if (!parseUInt(t, idx)) corrupt("共享字符串索引无效");
                // Checked while reading, so that the lookups by index further down stay within the
                // table's entries from the file.
                if (idx >= stringLimit_)
                    corrupt("共享字符串索引超出范围（" + std::to_string(idx) + "，共享字符串表只有 " +
                            std::to_string(stringLimit_) + " 项）");
                cached.type = ValueType::String;  // marker: the index is in idx
                stringIndex_ = idx;
            }
        } else if (type == "b") {
            if (hasV) cached = Value::fromBool(vText == "1" || vText == "true");
        } else if (type == "e") {
            if (hasV) {
                // Errors newer than the model's set (#SPILL!, #CALC! …) stay visible as their
                // text rather than turning into a different error.
                if (auto code = parseErrorText(vText)) cached = Value::fromError(*code);
                else cached = Value::fromString(std::string(vText));
            }
        } else if (type == "str") {
            cached = Value::fromString(std::string(vText));
            // With neither value nor formula the cell becomes blank. With a formula and no <v>,
            // the empty string stays as its result.
            if (!hasV && !hasF) cached = Value{};
        } else if (type == "inlineStr") {
            if (hasIs) {
                SharedString item = parseStringItem(isInner, file_, data_.part);
                cached = Value::fromString(item.text);
                // Below a formula the inline text serves just as the result, so it gets no entry
                // in the string table.
                if (!hasF) {
                    cell.flags |= Cell::InlineString;
                    // Setting the kind here makes the conversion at the end skip this cell, which
                    // would otherwise intern the text a second time.
                    cell.kind = CellKind::String;
                    // An item with runs or kept XML is stored whole through addRich(), plain text
                    // through intern(). cached copied the text before, since item may be moved
                    // from here.
                    cell.v.string = item.isRich() || !item.sourceXml.empty() ? strings_.addRich(std::move(item))
                                                                            : strings_.intern(item.text);
                }
            } else if (hasV) {
                cached = Value::fromString(std::string(vText));
            }
        } else if (type == "d") {
            double d = 0;
            if (hasV && isoToSerial(vText, date1904_, d)) cached = Value::fromNumber(d);
        }

        if (hasF) {
            FormulaCell f;
            std::string fBuf;
            f.text = std::string(decoded(p.fText, fBuf));
            std::string_view ft, ref, si;
            // ft, ref and si are all read after the loop, so each has its own buffer.
            std::string fExtra, ftBuf, refBuf, siBuf, scratch;
            forEachAttribute(fAttrs, [&](std::string_view n, std::string_view raw) {
                if (n == "t") ft = attrValue(raw, ftBuf);
                else if (n == "ref") ref = attrValue(raw, refBuf);
                else if (n == "si") si = attrValue(raw, siBuf);
                else {
                    attrValue(raw, scratch);  // checked, then kept as written
                    fExtra += attrText(n, raw);
                }
            });
            if (ft == "shared") {
                // The cell that has a ref defines the shared formula and the others point to it.
                // With si="0", <f t="shared" ref="B1:B9" si="0"> is the master and <f t="shared"
                // si="0"/> a child.
                f.kind = ref.empty() ? FormulaCell::Kind::SharedChild : FormulaCell::Kind::SharedMaster;
                int32_t idx = -1;
                // Set back to -1 because a failed parse may have stored the leading digits, as 3
                // from "3x".
                if (!parseUInt(si, idx)) idx = -1;
                f.sharedIndex = idx;
            } else if (ft == "array") {
                f.kind = FormulaCell::Kind::Array;
            } else if (ft == "dataTable") {
                f.kind = FormulaCell::Kind::DataTable;
            }
            if (!ref.empty()) {
                // A ref that names a single cell, such as "B2", becomes an area of one row and one
                // column.
                if (auto a = parseAreaRef(ref)) f.ref = *a;
                else if (auto c = parseCellRef(ref)) f.ref = Area{c->row, c->col, c->row, c->col};
            }
            f.extra = std::move(fExtra);
            // Up to here the value is just the marker, with the index in stringIndex_. A formula
            // keeps its result as text, so it is looked up now.
            if (cached.type == ValueType::String && type == "s")
                cached = Value::fromString(strings_.at(stringIndex_).text);
            f.cached = std::move(cached);
            cell.kind = CellKind::Formula;
            // The index is taken before the push, so it points at the entry added next.
            cell.v.formula = uint32_t(formulas_.size());
            formulas_.push_back(std::move(f));
        } else if (cell.kind != CellKind::String) {
            switch (cached.type) {
                case ValueType::Empty: cell.kind = CellKind::Blank; break;
                case ValueType::Number: cell.kind = CellKind::Number; cell.v.number = cached.number; break;
                case ValueType::String:
                    cell.kind = CellKind::String;
                    // A shared string keeps the index from the file, without looking up its text;
                    // text from other types is entered into the table first.
                    cell.v.string = type == "s" ? stringIndex_ : strings_.intern(cached.text);
                    break;
                case ValueType::Boolean: cell.kind = CellKind::Boolean; cell.v.boolean = cached.boolean; break;
                case ValueType::Error: cell.kind = CellKind::Error; cell.v.error = uint8_t(cached.error); break;
            }
        }
        if (!extra.empty()) {
            cell.flags |= Cell::HasExtra;
            // Ties the position to the entry added next. The column is the one worked out above,
            // so cells without an address are recorded correctly too.
            data_.cellExtras.push_back({rowIndex, col, uint32_t(sheet_.extras().size())});
            sheet_.extras().push_back(std::move(extra));
        }
        cells_.push_back(cell);
    }

    void finishModel() {
        // One flag covers the whole sheet, so a single disorder sends every row through this. For
        // B1=1, A1=2, B1=3 the stable sort gives A1=2, B1=1, B1=3, and the last B1 replaces the
        // one before it.
        if (cellsUnordered_)
            for (Row& r : rows_) {
                std::stable_sort(r.cells.begin(), r.cells.end(), [](const Cell& a, const Cell& b) { return a.col < b.col; });
                // A column written twice: the later record wins.
                std::vector<Cell> uniq;
                for (const Cell& c : r.cells) {
                    if (!uniq.empty() && uniq.back().col == c.col) uniq.back() = c;
                    else uniq.push_back(c);
                }
                r.cells = std::move(uniq);
            }
        if (unordered_) {
            std::stable_sort(rows_.begin(), rows_.end(), [](const Row& a, const Row& b) { return a.index < b.index; });
            std::vector<Row> merged;
            for (Row& r : rows_) {
                // A row number that comes again adds its cells to the first such row, whose
                // height, style and flags are the ones that stay.
                if (!merged.empty() && merged.back().index == r.index) {
                    for (const Cell& c : r.cells) merged.back().cells.push_back(c);
                    std::stable_sort(merged.back().cells.begin(), merged.back().cells.end(),
                                     [](const Cell& a, const Cell& b) { return a.col < b.col; });
                } else {
                    merged.push_back(std::move(r));
                }
            }
            rows_ = std::move(merged);
        }
        // The extras were recorded in file order, which need not be the order of rows and columns.
        std::sort(data_.cellExtras.begin(), data_.cellExtras.end(), [](const CellExtra& a, const CellExtra& b) {
            return a.row != b.row ? a.row < b.row : a.col < b.col;
        });

        // <cols> and <mergeCells> move into the model.
        if (XmlFragment* cols = data_.findBefore("cols")) readColumns(cols->xml);
        auto m = std::find_if(data_.after.begin(), data_.after.end(), [](const XmlFragment& f) { return f.name == "mergeCells"; });
        if (m != data_.after.end()) {
            // Read before the erase, since the function gets a view into the fragment's text.
            readMerges(m->xml);
            data_.after.erase(m);
        }
        // Set last, so a load that throws does not get here.
        data_.loaded = true;
    }

    void readColumns(std::string_view xml) {
        auto& cols = sheet_.mutableColumns();
        size_t pos = 0;
        while ((pos = findStartTag(xml, "col", pos)) != std::string_view::npos) {
            std::string_view q = tagName(xml, pos);
            size_t gt = findTagEnd(xml, pos);
            if (gt == std::string_view::npos) break;
            ColumnInfo ci;
            std::string buf;
            forEachAttribute(xml.substr(pos + 1 + q.size(), gt - pos - 1 - q.size()), [&](std::string_view n, std::string_view raw) {
                std::string_view v = attrValue(raw, buf);
                if (n == "min") parseUInt(v, ci.first);
                else if (n == "max") parseUInt(v, ci.last);
                else if (n == "width") ci.hasWidth = parseDouble(v, ci.width);
                else if (n == "style") parseUInt(v, ci.style);
                else if (n == "hidden") ci.hidden = flagValue(v);
                else if (n == "bestFit") ci.bestFit = flagValue(v);
                else if (n == "customWidth") ci.customWidth = flagValue(v);
                else if (n == "collapsed") ci.collapsed = flagValue(v);
                else if (n == "phonetic") ci.phonetic = flagValue(v);
                else if (n == "outlineLevel") { int o = 0; parseUInt(v, o); ci.outlineLevel = uint8_t(std::clamp(o, 0, 7)); }
            });
            // first is brought into range before last, because last must not fall below it:
            // min="5" max="2" becomes 5 to 5, and a max past the sheet ends at kMaxCols.
            ci.first = std::clamp(ci.first, 1, kMaxCols);
            ci.last = std::clamp(ci.last, ci.first, kMaxCols);
            cols.push_back(ci);
            pos = gt + 1;
        }
        // Entries may come in any order in the XML; the model gets them by first column.
        std::sort(cols.begin(), cols.end(), [](const ColumnInfo& a, const ColumnInfo& b) { return a.first < b.first; });
    }

    void readMerges(std::string_view xml) {
        auto& merges = sheet_.mutableMerges();
        size_t pos = 0;
        while ((pos = findStartTag(xml, "mergeCell", pos)) != std::string_view::npos) {
            std::string_view q = tagName(xml, pos);
            size_t gt = findTagEnd(xml, pos);
            if (gt == std::string_view::npos) break;
            std::string buf;
            forEachAttribute(xml.substr(pos + 1 + q.size(), gt - pos - 1 - q.size()), [&](std::string_view n, std::string_view raw) {
                if (n != "ref") return;
                std::string_view v = attrValue(raw, buf);
                // A ref that does not read as an area is passed over, while one that reaches past
                // the sheet counts as damage.
                if (auto a = parseAreaRef(v)) {
                    if (a->lastRow > kMaxRows || a->lastCol > kMaxCols) corrupt("合并区域超出范围");
                    merges.push_back(*a);
                }
            });
            pos = gt + 1;
        }
    }

    Sheet& sheet_;
    XlsxSheetData& data_;
    const std::string& file_;
    bool date1904_;
    StringTable& strings_;
    // The vector of the sheet itself, not a copy; finishModel() replaces its content when rows
    // have to be merged.
    std::vector<Row>& rows_;
    std::vector<FormulaCell>& formulas_;
    std::vector<Cell> cells_;
    State state_ = State::Head;
    std::string buf_;
    // First character of buf_ that has not been consumed.
    size_t pos_ = 0;
    size_t headScanned_ = 0;
    std::string prefix_, rootQName_;
    std::string closeRow_, closeCell_, closeV_, closeF_, closeIs_;
    int32_t lastRow_ = 0;
    // Meaningful just for a cell of type "s" with a value, from the moment parseCell() has read
    // it.
    uint32_t stringIndex_ = 0;
    // Cells name entries of the package's shared-string part: an index past it is
    // damage (entries the table gained since, from inline strings, are not the file's).
    uint64_t stringLimit_;
    static uint64_t stringLimit(const Sheet& sheet, const XlsxSheetData& data) {
        auto* book = dynamic_cast<const XlsxBookData*>(sheet.workbook().codecData.get());
        // The count belongs to the package the book was read from. For a sheet from another
        // archive, or a workbook with other codec data or none, there is no limit to check
        // against.
        return book && book->archive == data.archive ? book->sharedStringCount : UINT64_MAX;
    }
    bool unordered_ = false, cellsUnordered_ = false;
};

// Lets the reading wait until load() is called. It shares ownership of the codec data and has its
// own copy of the file name, so both are still there at that time.
class WorksheetLoader : public SheetLoader {
public:
    WorksheetLoader(std::shared_ptr<XlsxSheetData> data, std::string file) : data_(std::move(data)), file_(std::move(file)) {}
    void load(Sheet& sheet) override { loadWorksheet(sheet, *data_, file_); }

private:
    std::shared_ptr<XlsxSheetData> data_;
    std::string file_;
};

}  // namespace

// Splits XML into its top-level elements, each stored under its local name with its text as
// written, prefix included. Comments, processing instructions and stray end tags are dropped. On
// false, out may already hold the elements before the broken one.
bool splitFragments(std::string_view text, std::vector<XmlFragment>& out) {
    size_t pos = 0;
    while (true) {
        size_t lt = text.find('<', pos);
        if (lt == std::string_view::npos) return true;
        if (text.compare(lt, 4, "<!--") == 0) {
            size_t e = text.find("-->", lt);
            if (e == std::string_view::npos) return false;
            pos = e + 3;
            continue;
        }
        if (lt + 1 < text.size() && text[lt + 1] == '?') {
            pos = markupEnd(text, lt);
            if (pos == std::string_view::npos) return false;
            continue;
        }
        if (lt + 1 < text.size() && text[lt + 1] == '/') {
            size_t e = findTagEnd(text, lt);
            if (e == std::string_view::npos) return false;
            pos = e + 1;
            continue;
        }
        std::string_view q = tagName(text, lt);
        if (q.empty()) return false;
        size_t e = elementEnd(text, lt, q);
        if (e == std::string_view::npos) return false;
        out.push_back({std::string(localName(q)), std::string(text.substr(lt, e - lt))});
        // Going on after the element's end keeps its children from being listed as fragments of
        // their own.
        pos = e;
    }
}

void loadWorksheet(Sheet& sheet, XlsxSheetData& data, const std::string& file) {
    const zip::Entry* e = data.archive->find(data.part);
    if (!e) throw Error(ErrorKind::Corrupt, "文件已损坏：" + file + "（缺少工作表部件 " + data.part + "）");
    // The scanner and splitFragments() append, so lists left from an earlier load would otherwise
    // show up twice.
    data.before.clear();
    data.after.clear();
    data.cellExtras.clear();
    // Inline strings are interned into the table while loading. When nothing else
    // was added, those entries count as loaded too: they come from the file, and
    // the shared-string part need not be rewritten for them (cells that use them
    // stay inline, and any edit rewrites the part anyway).
    StringTable& strings = sheet.workbook().strings;
    // Has to be asked before the restore and the scan, both of which come ahead of markLoaded().
    bool stringsClean = strings.size() == strings.loadedCount();
    SheetCache::Load cached = SheetCache::instance().begin(sheet, data, *e);
    // When this succeeds, the XML of the part is not read at all.
    if (cached.restore(sheet, data)) {
        if (stringsClean) strings.markLoaded();
        return;
    }
    Scanner scanner(sheet, data, file);
    // Small parts inflate faster in one go; large ones stream so the XML never sits whole in memory.
    if (e->size <= (size_t(4) << 20)) {
        scanner.feed(data.archive->read(*e));
    } else {
        data.archive->stream(*e, [&](std::string_view chunk) {
            scanner.feed(chunk);
            return true;
        });
    }
    scanner.finish();
    // Comes after finish(), so a part that turned out damaged has thrown before it could be
    // remembered.
    cached.remember(sheet, data);
    if (stringsClean) strings.markLoaded();
}

// Reads nothing yet; errors in the part show up when the loader is run.
std::unique_ptr<SheetLoader> makeWorksheetLoader(std::shared_ptr<XlsxSheetData> data, std::string file) {
    return std::make_unique<WorksheetLoader>(std::move(data), std::move(file));
}

}  // namespace korvane::engine::xlsx
