#include "engine/numfmt/date_render.h"

#include <array>
#include <cmath>
#include <iterator>

#include "engine/numfmt/chinese_numerals.h"
#include "engine/numfmt/decimal.h"

namespace korvane::engine::numfmt {

namespace {

constexpr std::array<std::string_view, 12> kMonthFull = {"January", "February", "March", "April", "May", "June",
                                                         "July", "August", "September", "October", "November", "December"};
constexpr std::array<std::string_view, 12> kMonthAbbr = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr std::array<std::string_view, 12> kMonthCn = {"一月", "二月", "三月", "四月", "五月", "六月",
                                                       "七月", "八月", "九月", "十月", "十一月", "十二月"};
constexpr std::array<std::string_view, 7> kDayFull = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
constexpr std::array<std::string_view, 7> kDayAbbr = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 7> kWeekdayCn = {"日", "一", "二", "三", "四", "五", "六"};

// Civil date of a day count from 1970-01-01 (proleptic Gregorian).
void civilFromDays(int64_t z, int& y, int& m, int& d) {
    z += 719468;
    int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    int64_t doe = z - era * 146097;
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    int64_t mp = (5 * doy + 2) / 153;
    d = int(doy - (153 * mp + 2) / 5 + 1);
    m = int(mp < 10 ? mp + 3 : mp - 9);
    y = int(yoe + era * 400 + (m <= 2 ? 1 : 0));
}

// Days from 1970-01-01 to 1899-12-31 and to 1904-01-01.
constexpr int64_t kDays18991231 = -25568;
constexpr int64_t kDays19040101 = -24107;

// v in decimal with at least `width` digits (v >= 0).
std::string padded(int64_t v, int width) {
    char buf[24];
    int n = 0;
    do {
        buf[n++] = char('0' + v % 10);
        v /= 10;
    } while (v > 0 && n < 20);
    while (n < width && n < 20) buf[n++] = '0';
    return std::string(std::make_reverse_iterator(buf + n), std::make_reverse_iterator(buf));
}

std::string twoDigits(int v) { return padded(v, 2); }

// Whether the section shows any part of the time of day or an elapsed time.
bool showsTime(const Section& sec) {
    if (sec.systemLongTime) return true;
    for (const Token& tok : sec.tokens) {
        switch (tok.kind) {
            case TokenKind::Hour: case TokenKind::Hour2:
            case TokenKind::Minute: case TokenKind::Minute2:
            case TokenKind::Second: case TokenKind::Second2: case TokenKind::SubSecond:
            case TokenKind::ElapsedHours: case TokenKind::ElapsedMinutes: case TokenKind::ElapsedSeconds:
            case TokenKind::AmPm:
                return true;
            default: break;
        }
    }
    return false;
}

// The day a serial falls in. The serial is first taken to the 15 significant digits
// the spreadsheet program keeps, so that a sum meant to land on midnight but a binary
// step short of it still counts as the next day.
double dayOf(double serial) {
    const std::string whole = integerDigits(toDecimal(serial));
    return whole.empty() ? 0.0 : std::floor(std::stod(whole));
}

}  // namespace

std::optional<DateTime> splitSerial(double serial, bool date1904, int subDigits) {
    if (!std::isfinite(serial) || serial < 0) return std::nullopt;
    double maxSerial = date1904 ? kMaxDateSerial1900 - 1462 : kMaxDateSerial1900;
    if (serial >= maxSerial + 1) return std::nullopt;
    int64_t unitsPerSecond = 1;
    for (int i = 0; i < subDigits; ++i) unitsPerSecond *= 10;
    int64_t unitsPerDay = 86400 * unitsPerSecond;
    DateTime t;
    t.subDigits = subDigits;
    t.totalUnits = int64_t(std::round(serial * double(unitsPerDay)));
    int64_t days = t.totalUnits / unitsPerDay;
    if (double(days) > maxSerial) return std::nullopt;
    int64_t rem = t.totalUnits % unitsPerDay;
    t.subSecond = rem % unitsPerSecond;
    int64_t secs = rem / unitsPerSecond;
    t.hour = int(secs / 3600);
    t.minute = int(secs / 60 % 60);
    t.second = int(secs % 60);
    if (date1904) {
        civilFromDays(kDays19040101 + days, t.year, t.month, t.day);
        t.weekday = int((days + 5) % 7);
    } else {
        if (days == 0) {
            t.year = 1900, t.month = 1, t.day = 0;
        } else if (days == 60) {
            t.year = 1900, t.month = 2, t.day = 29;
        } else {
            civilFromDays(kDays18991231 + days - (days > 60 ? 1 : 0), t.year, t.month, t.day);
        }
        // The fictitious leap day keeps every later weekday right and every earlier one a day off.
        t.weekday = int((days + 6) % 7);
    }
    return t;
}

std::string renderDate(const Section& sec, double serial, bool date1904) {
    // Rounding to the second (or to the shown fraction of it) belongs to the time of
    // day: a format that shows only a date shows the day the serial falls in, not the
    // next one that 23:59:59.914 rounds into.
    if (!showsTime(sec) && std::isfinite(serial) && serial >= 0) serial = dayOf(serial);
    auto parts = splitSerial(serial, date1904, sec.subSecondDigits);
    if (!parts) return "########";
    const DateTime& t = *parts;
    if (sec.systemLongDate) {
        return std::to_string(t.year) + "年" + std::to_string(t.month) + "月" + std::to_string(t.day) + "日";
    }
    if (sec.systemLongTime) {
        return std::to_string(t.hour) + ":" + twoDigits(t.minute) + ":" + twoDigits(t.second);
    }
    bool cn = sec.chineseLocale;
    int db = sec.dbnum;
    auto number = [&](int v, bool two) {
        std::string s = two ? twoDigits(v) : std::to_string(v);
        return db ? chineseNumber(s, db) : s;
    };
    std::string out;
    for (const Token& tok : sec.tokens) {
        switch (tok.kind) {
            case TokenKind::Literal: out += tok.text; break;
            case TokenKind::Year2: out += db ? chineseDigits(twoDigits(t.year % 100), db) : twoDigits(t.year % 100); break;
            case TokenKind::Year4: out += db ? chineseDigits(std::to_string(t.year), db) : std::to_string(t.year); break;
            case TokenKind::Month: out += number(t.month, false); break;
            case TokenKind::Month2: out += number(t.month, true); break;
            case TokenKind::MonthAbbr:
                out += cn ? std::to_string(t.month) + "月" : std::string(kMonthAbbr[size_t(t.month - 1)]);
                break;
            case TokenKind::MonthFull: out += cn ? kMonthCn[size_t(t.month - 1)] : kMonthFull[size_t(t.month - 1)]; break;
            case TokenKind::MonthLetter:
                if (cn) out += chineseNumber(std::to_string(t.month), 1);
                else out.push_back(kMonthFull[size_t(t.month - 1)][0]);
                break;
            case TokenKind::Day: out += number(t.day, false); break;
            case TokenKind::Day2: out += number(t.day, true); break;
            case TokenKind::DayAbbr:
                out += cn ? "周" + std::string(kWeekdayCn[size_t(t.weekday)]) : std::string(kDayAbbr[size_t(t.weekday)]);
                break;
            case TokenKind::DayFull:
                out += cn ? "星期" + std::string(kWeekdayCn[size_t(t.weekday)]) : std::string(kDayFull[size_t(t.weekday)]);
                break;
            case TokenKind::WeekdayCnShort: out += kWeekdayCn[size_t(t.weekday)]; break;
            case TokenKind::WeekdayCnFull: out += "星期" + std::string(kWeekdayCn[size_t(t.weekday)]); break;
            case TokenKind::Hour:
            case TokenKind::Hour2: {
                int h = t.hour;
                if (sec.twelveHour) h = h % 12 == 0 ? 12 : h % 12;
                out += number(h, tok.kind == TokenKind::Hour2);
                break;
            }
            case TokenKind::Minute: out += number(t.minute, false); break;
            case TokenKind::Minute2: out += number(t.minute, true); break;
            case TokenKind::Second: out += number(t.second, false); break;
            case TokenKind::Second2: out += number(t.second, true); break;
            case TokenKind::SubSecond: {
                std::string digits = padded(t.subSecond, t.subDigits);
                out.push_back('.');
                out += digits.substr(0, tok.width);
                break;
            }
            case TokenKind::ElapsedHours:
            case TokenKind::ElapsedMinutes:
            case TokenKind::ElapsedSeconds: {
                int64_t unitsPerSecond = 1;
                for (int i = 0; i < t.subDigits; ++i) unitsPerSecond *= 10;
                int64_t secs = t.totalUnits / unitsPerSecond;
                int64_t v = tok.kind == TokenKind::ElapsedHours ? secs / 3600
                            : tok.kind == TokenKind::ElapsedMinutes ? secs / 60 : secs;
                std::string s = padded(v, tok.width);
                out += db ? chineseNumber(s, db) : s;
                break;
            }
            case TokenKind::AmPm: {
                bool pm = t.hour >= 12;
                switch (tok.width) {
                    case 0: out += cn ? (pm ? "下午" : "上午") : (pm ? "PM" : "AM"); break;
                    case 1: out += cn ? (pm ? "下午" : "上午") : (pm ? "pm" : "am"); break;
                    case 2: out += pm ? "P" : "A"; break;
                    case 3: out += pm ? "p" : "a"; break;
                    default: out += pm ? "下午" : "上午"; break;
                }
                break;
            }
            default: break;
        }
    }
    return out;
}

}  // namespace korvane::engine::numfmt
