// Date and time functions, over the serial numbers of the workbook's date system.

#include <algorithm>
#include <array>
#include <set>

#include "engine/calc/dates.h"
#include "engine/calc/engine.h"
#include "engine/calc/functions.h"
#include "engine/calc/interpreter.h"
#include "engine/calc/math_support.h"

namespace korvane::engine::calc {

namespace {

// A date argument: its whole days; negative serials are #NUM!.
double dayArg(Call& c, size_t i) {
    // The sign is tested before rounding down, so -0.5 is refused, while 45000.75 gives day 45000.
    double d = c.number(i);
    if (d < 0) fail(ErrorCode::Num);
    return std::floor(d);
}

// Turns a serial that dateOf can't place in the calendar into #NUM!, so callers can use the parts
// without checking.
Ymd ymdOf(Call& c, double serial) {
    Ymd y;
    if (!dateOf(serial, c.date1904(), y)) fail(ErrorCode::Num);
    return y;
}

// The reverse of ymdOf, with the same rule: a date without a serial is #NUM!.
double serial(Call& c, int64_t y, int64_t m, int64_t d) {
    double s = 0;
    if (!serialOf(y, m, d, c.date1904(), s)) fail(ErrorCode::Num);
    return s;
}

Val fnDate(Call& c) {
    double y = std::trunc(c.number(0)), m = std::trunc(c.number(1)), d = std::trunc(c.number(2));
    // Month and day are bounded while still doubles, ahead of the conversion to integers. Values
    // outside 1 to 12 or a month's length are passed on to serialOf.
    if (std::fabs(m) > 1e7 || std::fabs(d) > 1e8) fail(ErrorCode::Num);
    return Val::number(serial(c, int64_t(y), int64_t(m), int64_t(d)));
}

Val fnTime(Call& c) {
    double h = std::trunc(c.number(0)), m = std::trunc(c.number(1)), s = std::trunc(c.number(2));
    if (h > 32767 || m > 32767 || s > 32767) fail(ErrorCode::Num);
    // Single parts may be negative as long as the sum is not: TIME(1,-30,0) is 1800 seconds. Whole
    // days are dropped, so TIME(25,0,0) is 3600 / 86400, the same as one o'clock.
    double total = h * 3600 + m * 60 + s;
    if (total < 0) fail(ErrorCode::Num);
    return Val::number(std::fmod(total, 86400) / 86400);
}

Val fnYear(Call& c) { return Val::number(ymdOf(c, c.number(0)).year); }
Val fnMonth(Call& c) { return Val::number(ymdOf(c, c.number(0)).month); }
Val fnDay(Call& c) { return Val::number(ymdOf(c, c.number(0)).day); }

// Seconds into the day, rounded to the nearest second as the clock shows it.
int64_t secondsOf(Call& c) {
    double v = c.number(0);
    if (v < 0) fail(ErrorCode::Num);
    double frac = v - std::floor(v);
    // The tiny addend lifts products that floating point leaves just under a half second. Rounding
    // can reach a full day, which the remainder turns into midnight: 0.999999 is 86399.91 seconds,
    // rounds to 86400 and gives 0.
    int64_t s = int64_t(std::floor(frac * 86400 + 0.5 + 1e-9));
    return s % 86400;
}
// Hour, minute and second all start from the same rounded count, so together they always form one
// consistent clock time.
Val fnHour(Call& c) { return Val::number(double(secondsOf(c) / 3600)); }
Val fnMinute(Call& c) { return Val::number(double(secondsOf(c) / 60 % 60)); }
Val fnSecond(Call& c) { return Val::number(double(secondsOf(c) % 60)); }

Val fnWeekday(Call& c) {
    double s = dayArg(c, 0);
    int type = c.has(1) ? int(std::trunc(c.number(1))) : 1;
    int w = weekdayOf(s, c.date1904());  // 0 = Sunday
    // The type chooses the first day of the week and whether counting starts at 1 or 0. For a
    // Wednesday, w is 3: type 1 gives 4, type 2 gives 3, type 3 gives 2, and type 14, whose week
    // starts on Thursday, gives 7.
    switch (type) {
        case 1: case 17: return Val::number(w + 1);
        case 2: case 11: return Val::number((w + 6) % 7 + 1);
        case 3: return Val::number((w + 6) % 7);
        case 12: case 13: case 14: case 15: case 16: {
            int start = type - 10;  // 2 = Tuesday … 6 = Saturday
            return Val::number((w - start + 7) % 7 + 1);
        }
        default: fail(ErrorCode::Num);
    }
}

int isoWeek(Call& c, double s) {
    // The Thursday of the date's week decides its year.
    int w = (weekdayOf(s, c.date1904()) + 6) % 7;  // 0 = Monday
    // For Friday 1 January 2021, w is 4 and the Thursday is 31 December 2020. That is 365 days
    // after 1 January 2020, and 365 / 7 + 1 gives week 53 of 2020.
    double thursday = s - w + 3;
    // In the first days of the calendar the Thursday can fall before serial 0, so it is clamped to
    // keep ymdOf from getting a negative serial.
    Ymd t = ymdOf(c, std::max(0.0, thursday));
    double jan1 = serial(c, t.year, 1, 1);
    return int((thursday - jan1) / 7) + 1;
}

Val fnWeekNum(Call& c) {
    double s = dayArg(c, 0);
    int type = c.has(1) ? int(std::trunc(c.number(1))) : 1;
    // The ISO numbering can assign a day to the neighbouring year, so it doesn't fit the scheme
    // below, where week 1 is the one containing 1 January.
    if (type == 21) return Val::number(isoWeek(c, s));
    int start = 0;  // 0 = Sunday
    switch (type) {
        case 1: case 17: start = 0; break;
        case 2: case 11: start = 1; break;
        case 12: case 13: case 14: case 15: case 16: start = type - 10; break;
        default: fail(ErrorCode::Num);
    }
    Ymd d = ymdOf(c, s);
    double jan1 = serial(c, d.year, 1, 1);
    // How many days of its week had passed by 1 January. In 2022 that was a Saturday, so with
    // weeks from Sunday the offset is 6: 1 January gives (0 + 6) / 7 + 1 = 1, and 2 January gives
    // 7 / 7 + 1 = 2.
    int offset = (weekdayOf(jan1, c.date1904()) - start + 7) % 7;
    return Val::number(double(int64_t(s - jan1 + offset) / 7 + 1));
}
Val fnIsoWeekNum(Call& c) { return Val::number(isoWeek(c, dayArg(c, 0))); }

Val addMonths(Call& c, bool endOfMonth) {
    double s = dayArg(c, 0);
    double months = std::trunc(c.number(1));
    Ymd d = ymdOf(c, s);
    // Months are counted from year 0 with January as 0, so year changes need no special case. 31
    // January 2024 plus 1 is 24289, which splits into 2024 and February.
    int64_t total = int64_t(d.year) * 12 + (d.month - 1) + int64_t(months);
    int64_t y = total / 12, m = total % 12 + 1;
    if (y < 1900 || y > 9999) fail(ErrorCode::Num);
    int last = daysInMonth(int(y), int(m));
    // EDATE keeps the day unless the target month is shorter: the 31st moved into February 2024
    // becomes the 29th. EOMONTH ignores the start day.
    int day = endOfMonth ? last : std::min(d.day, last);
    if (d.day == 0 && !endOfMonth) day = 0;
    double r = 0;
    if (!serialOf(y, m, day, c.date1904(), r)) fail(ErrorCode::Num);
    return Val::number(r);
}
Val fnEdate(Call& c) { return addMonths(c, false); }
Val fnEomonth(Call& c) { return addMonths(c, true); }

Val fnDatedif(Call& c) {
    double a = dayArg(c, 0), b = dayArg(c, 1);
    std::string unit = foldCase(c.text(2));
    if (a > b) fail(ErrorCode::Num);
    Ymd x = ymdOf(c, a), y = ymdOf(c, b);
    // Counts completed months, so one is taken off when the end day hasn't reached the start day.
    // 15 January 2023 to 10 March 2024 is 12 + 2 - 1 = 13, giving M 13, Y 1 and YM 1.
    int64_t months = (int64_t(y.year) - x.year) * 12 + (y.month - x.month) - (y.day < x.day ? 1 : 0);
    if (unit == "D") return Val::number(b - a);
    if (unit == "M") return Val::number(double(months));
    if (unit == "Y") return Val::number(double(months / 12));
    if (unit == "YM") return Val::number(double(months % 12));
    if (unit == "MD") {
        if (y.day >= x.day) return Val::number(y.day - x.day);
        // Days since the same day of the month before the end date.
        int pm = y.month == 1 ? 12 : y.month - 1, py = y.month == 1 ? y.year - 1 : y.year;
        // The month before the end date supplies the length: from the 15th to 10 March 2024 is 29
        // - 15 + 10 = 24 days. The result is held at 0 when that month is too short, as for the
        // 31st to 1 March 2023, where 28 - 31 + 1 is -2.
        int dim = daysInMonth(py, pm);
        return Val::number(dim - x.day + y.day < 0 ? 0 : dim - x.day + y.day);
    }
    if (unit == "YD") {
        // Finds the last anniversary of the start that is not after the end, stepping back a year
        // if this year's is still to come.
        int64_t yy = y.year;
        if (y.month < x.month || (y.month == x.month && y.day < x.day)) --yy;
        double start = 0;
        // A start on 29 February has its anniversary on the 28th in common years.
        int day = std::min(x.day, daysInMonth(int(yy), x.month));
        if (!serialOf(yy, x.month, day, c.date1904(), start)) fail(ErrorCode::Num);
        return Val::number(b - start);
    }
    fail(ErrorCode::Num);
}

// Doesn't use dayArg and doesn't order the dates, so the result is negative when the first date is
// the earlier one.
Val fnDays(Call& c) { return Val::number(std::floor(c.number(0)) - std::floor(c.number(1))); }

Val fnDays360(Call& c) {
    double a = dayArg(c, 0), b = dayArg(c, 1);
    bool european = c.booleanOr(2, false);
    Ymd x = ymdOf(c, a), y = ymdOf(c, b);
    int d1 = x.day, d2 = y.day;
    if (european) {
        if (d1 == 31) d1 = 30;
        if (d2 == 31) d2 = 30;
    } else {
        // The 1900 date system has a 29 February 1900 that the calendar lacks, hence the extra day
        // for that year.
        bool lastFeb1 = x.month == 2 && d1 == daysInMonth(x.year, 2) + (x.year == 1900 ? 1 : 0);
        if (lastFeb1 || d1 == 31) d1 = 30;
        // Depends on d1 as already adjusted: the end day is cut to 30 only if the start is at a
        // month's end. 15 January to 31 March gives 76 days here and 75 by the European rule,
        // which cuts both days independently.
        if (d2 == 31 && d1 >= 30) d2 = 30;
    }
    return Val::number(double((int64_t(y.year) - x.year) * 360 + (y.month - x.month) * 30 + (d2 - d1)));
}

// Which weekdays are days off: a weekend number or a seven-character mask from Monday.
std::array<bool, 7> weekendOf(Call& c, size_t i) {
    // Indexed like the result of weekdayOf, so callers can look a day up directly.
    std::array<bool, 7> off{};  // index 0 = Sunday
    if (!c.has(i)) {
        off[0] = off[6] = true;
        return off;
    }
    Val v = c.interp().scalar(c.value(i), c.ctx());
    check(v);
    if (v.kind == Kind::Text) {
        if (v.s.size() != 7) fail(ErrorCode::Value);
        // The mask starts on Monday but the array on Sunday, so position k goes to k + 1 and the
        // last wraps to 0. "0000011" sets indexes 6 and 0, Saturday and Sunday.
        for (int k = 0; k < 7; ++k) {
            if (v.s[size_t(k)] != '0' && v.s[size_t(k)] != '1') fail(ErrorCode::Value);
            off[size_t((k + 1) % 7)] = v.s[size_t(k)] == '1';
        }
        return off;
    }
    int n = int(std::trunc(toNumber(v)));
    // Two-day weekends wrap around the end of the array: 1 gives first = 6 and marks 6 and 0,
    // while 2 gives 0 and marks 0 and 1.
    if (n >= 1 && n <= 7) {
        // 1: Saturday and Sunday, 2: Sunday and Monday … 7: Friday and Saturday.
        int first = (n + 5) % 7;
        off[size_t(first)] = off[size_t((first + 1) % 7)] = true;
    } else if (n >= 11 && n <= 17) {
        off[size_t(n - 11)] = true;  // 11 Sunday … 17 Saturday
    } else {
        fail(ErrorCode::Num);
    }
    return off;
}

// Holidays are cut to whole days to compare equal with the day counters of the callers, and the
// set makes a repeated date count once. Text found in cells is skipped; text given directly must
// convert to a date.
std::set<double> holidaysOf(Call& c, size_t i) {
    std::set<double> out;
    if (!c.has(i)) return out;
    visitArgument(c, i, [&](const Val& v, bool direct) {
        check(v);
        if (v.kind == Kind::Number) out.insert(std::floor(v.n));
        else if (direct) out.insert(std::floor(toNumber(v, c.date1904())));
    });
    return out;
}

Val networkDays(Call& c, bool intl) {
    double a = dayArg(c, 0), b = dayArg(c, 1);
    // Index 99 lies beyond any argument the plain form accepts, so has() is false and the Saturday
    // and Sunday default applies.
    auto off = intl ? weekendOf(c, 2) : weekendOf(c, 99);
    auto holidays = holidaysOf(c, intl ? 3 : 2);
    const bool d1904 = c.date1904();
    // Both ends are counted, and the sign follows the direction: Monday to Friday without holidays
    // is 5, Friday to Monday is -5.
    double step = a <= b ? 1 : -1, n = 0;
    // The loop below walks day by day, so the span is limited before it starts.
    if (std::fabs(b - a) > 4e6) fail(ErrorCode::Num);
    for (double d = a;; d += step) {
        if (!off[size_t(weekdayOf(d, d1904))] && !holidays.count(d)) n += step;
        // Tested after counting, so the last day is included and equal dates run once. Both are
        // whole numbers, which makes the exact comparison reliable.
        if (d == b) break;
    }
    return Val::number(n);
}
Val fnNetworkDays(Call& c) { return networkDays(c, false); }
Val fnNetworkDaysIntl(Call& c) { return networkDays(c, true); }

Val workday(Call& c, bool intl) {
    double d = dayArg(c, 0);
    double days = std::trunc(c.number(1));
    auto off = intl ? weekendOf(c, 2) : weekendOf(c, 99);
    bool allOff = true;
    for (bool o : off) allOff = allOff && o;
    // With no working day in the week the search below would never count one and so never end
    // going forward.
    if (allOff) fail(ErrorCode::Value);
    auto holidays = holidaysOf(c, intl ? 3 : 2);
    const bool d1904 = c.date1904();
    double step = days >= 0 ? 1 : -1;
    if (std::fabs(days) > 4e6) fail(ErrorCode::Num);
    // The start day itself isn't counted: one workday after a Friday is normally Monday. A count
    // of 0 skips the loop and returns the start even if it is a day off.
    for (double left = std::fabs(days); left > 0;) {
        d += step;
        if (d < 0) fail(ErrorCode::Num);
        if (!off[size_t(weekdayOf(d, d1904))] && !holidays.count(d)) --left;
    }
    return Val::number(d);
}
Val fnWorkday(Call& c) { return workday(c, false); }
Val fnWorkdayIntl(Call& c) { return workday(c, true); }

Val fnDateValue(Call& c) {
    Val v = c.value(0);
    check(v);
    if (v.kind != Kind::Text) fail(ErrorCode::Value);
    auto d = textToNumber(v.s, c.date1904());
    // Text that converts to less than one whole day, such as a time alone, holds no date and is
    // #VALUE!.
    if (!d || *d < 1) fail(ErrorCode::Value);
    return Val::number(std::floor(*d));
}
Val fnTimeValue(Call& c) {
    Val v = c.value(0);
    check(v);
    if (v.kind != Kind::Text) fail(ErrorCode::Value);
    auto d = textToNumber(v.s, c.date1904());
    if (!d) fail(ErrorCode::Value);
    // Keeps only the part of the day, so a date written in front of the time has no effect.
    return Val::number(*d - std::floor(*d));
}

}  // namespace

// Day counts between two dates under a basis (YEARFRAC and the securities functions).
double yearFraction(double a, double b, int basis, bool date1904) {
    // Ordering the dates makes the fraction independent of argument order and never negative.
    if (a > b) std::swap(a, b);
    Ymd x, y;
    dateOf(a, date1904, x);
    dateOf(b, date1904, y);
    switch (basis) {
        case 0: {
            int d1 = x.day, d2 = y.day;
            bool lastFeb1 = x.month == 2 && d1 == daysInMonth(x.year, 2);
            bool lastFeb2 = y.month == 2 && d2 == daysInMonth(y.year, 2);
            // The end day is changed only when both dates close a February, and the last-day flags
            // were taken from the original days, so the adjustments can't disturb them.
            if (lastFeb1 && lastFeb2) d2 = 30;
            if (lastFeb1) d1 = 30;
            // Runs before the start day is cut but accepts 31 through the >= test. 31 January to
            // 31 July becomes 30 to 30, thus 180 / 360 = 0.5.
            if (d2 == 31 && d1 >= 30) d2 = 30;
            if (d1 == 31) d1 = 30;
            return double((y.year - x.year) * 360 + (y.month - x.month) * 30 + (d2 - d1)) / 360;
        }
        case 1: {
            // Actual days over the average length of the years spanned.
            bool withinYear = y.year == x.year || (y.year == x.year + 1 && (y.month < x.month || (y.month == x.month && y.day <= x.day)));
            double days = b - a;
            // Up to one full year, the divisor is a single year length. 1 January 2023 to 1
            // January 2024 contains no 29 February, so 365 / 365 gives exactly 1.
            if (withinYear) {
                bool leap = false;
                if (y.year == x.year) leap = isLeapYear(x.year);
                else {
                    // A 29 February between the two dates.
                    leap = (isLeapYear(x.year) && (x.month < 3)) || (isLeapYear(y.year) && (y.month > 2 || (y.month == 2 && y.day == 29)));
                }
                return days / (leap ? 366 : 365);
            }
            double total = 0;
            // Every calendar year touched counts in full. 1 January 2020 to 1 January 2022 is 731
            // days over (366 + 365 + 365) / 3 = 365.33, about 2.001.
            for (int yr = x.year; yr <= y.year; ++yr) total += isLeapYear(yr) ? 366 : 365;
            return days / (total / double(y.year - x.year + 1));
        }
        // Bases 2 and 3 divide the actual days by a fixed year length; no calendar parts are used.
        case 2: return (b - a) / 360;
        case 3: return (b - a) / 365;
        case 4: {
            // The European 30-day rule: each day is capped on its own, and the end of February
            // gets no special treatment.
            int d1 = std::min(x.day, 30), d2 = std::min(y.day, 30);
            return double((y.year - x.year) * 360 + (y.month - x.month) * 30 + (d2 - d1)) / 360;
        }
    }
    // An unknown basis gives NaN, which num() turns into #NUM!; YEARFRAC rejects such a basis
    // before it gets here.
    return NAN;
}

namespace {

Val fnYearFrac(Call& c) {
    double a = dayArg(c, 0), b = dayArg(c, 1);
    // The basis is cut toward zero before the range test, so 1.9 counts as 1 and -0.5 as 0.
    int basis = c.has(2) ? int(std::trunc(c.number(2))) : 0;
    if (basis < 0 || basis > 4) fail(ErrorCode::Num);
    return num(yearFraction(a, b, basis, c.date1904()));
}

}  // namespace

void addDateFunctions(std::vector<Function>& out) {
    out.push_back({"DATE", 3, 3, Scalar, fnDate});
    out.push_back({"TIME", 3, 3, Scalar, fnTime});
    out.push_back({"YEAR", 1, 1, Scalar, fnYear});
    out.push_back({"MONTH", 1, 1, Scalar, fnMonth});
    out.push_back({"DAY", 1, 1, Scalar, fnDay});
    out.push_back({"HOUR", 1, 1, Scalar, fnHour});
    out.push_back({"MINUTE", 1, 1, Scalar, fnMinute});
    out.push_back({"SECOND", 1, 1, Scalar, fnSecond});
    out.push_back({"WEEKDAY", 1, 2, Scalar, fnWeekday});
    out.push_back({"WEEKNUM", 1, 2, Scalar, fnWeekNum});
    out.push_back({"ISOWEEKNUM", 1, 1, Scalar, fnIsoWeekNum});
    out.push_back({"EDATE", 2, 2, Scalar, fnEdate});
    out.push_back({"EOMONTH", 2, 2, Scalar, fnEomonth});
    out.push_back({"DATEDIF", 3, 3, Scalar, fnDatedif});
    out.push_back({"DAYS", 2, 2, Scalar, fnDays});
    out.push_back({"DAYS360", 2, 3, Scalar, fnDays360});
    // These four take a holiday list that may be a range, so they are not marked Scalar. The other
    // entries are, which lets an array argument produce one result per element.
    out.push_back({"NETWORKDAYS", 2, 3, 0, fnNetworkDays});
    out.push_back({"NETWORKDAYS.INTL", 2, 4, 0, fnNetworkDaysIntl});
    out.push_back({"WORKDAY", 2, 3, 0, fnWorkday});
    out.push_back({"WORKDAY.INTL", 2, 4, 0, fnWorkdayIntl});
    out.push_back({"DATEVALUE", 1, 1, Scalar, fnDateValue});
    out.push_back({"TIMEVALUE", 1, 1, Scalar, fnTimeValue});
    out.push_back({"YEARFRAC", 2, 3, Scalar, fnYearFrac});
}

}  // namespace korvane::engine::calc
