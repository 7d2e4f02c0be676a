/*
 * Converts between serials and calendar dates by way of a plain day count from 1970-01-01.
 * serialOf normalises year and month, takes the serial of the month's first day and adds the day;
 * dateOf goes back through civilFromDays. The 1900 system needs two base days, one on each side of
 * serial 60, and both directions must switch at the same place.
 */
#include "engine/calc/dates.h"

#include <cmath>

namespace korvane::engine::calc {

namespace {

// The 1904 system starts at 0 on 1904-01-01, which is serial 1462 in the 1900 system, hence the
// difference.
constexpr double kLastSerial1900 = 2958465;  // 9999-12-31
constexpr double kLastSerial1904 = 2958465 - 1462;

// Rounds down, not toward zero: floorDiv(-1, 12) is -1, so month 0 falls into the previous year.
int64_t floorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// The serial of the first day of a month (any year, month 1-12), before range checks.
int64_t firstOfMonth(int64_t y, int m, bool date1904) {
    const int64_t days = daysFromCivil(y, m, 1);
    if (date1904) return days - daysFromCivil(1904, 1, 1);
    // January and February 1900 come before the fictitious 29 February.
    if (y < 1900 || (y == 1900 && m <= 2)) return days - daysFromCivil(1899, 12, 31);
    // The base one day earlier leaves serial 60 free: 28 February 1900 is 59, 1 March is 61.
    return days - daysFromCivil(1899, 12, 30);
}

}  // namespace

bool isLeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int daysInMonth(int y, int m) {
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && isLeapYear(y) ? 29 : kDays[m - 1];
}

int64_t daysFromCivil(int64_t y, int m, int d) {
    // Years are counted from March, so the leap day comes last and month lengths follow one
    // formula. For 1970-01-01 the year is 1969, doy 306 and the result 0.
    y -= m <= 2;
    const int64_t era = floorDiv(y, 400);
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

Ymd civilFromDays(int64_t z) {
    z += 719468;
    const int64_t era = floorDiv(z, 146097);
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t y = yoe + era * 400;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int d = int(doy - (153 * mp + 2) / 5 + 1);
    const int m = int(mp < 10 ? mp + 3 : mp - 9);
    return Ymd{int(y + (m <= 2)), m, d};
}

bool serialOf(int64_t year, int64_t month, int64_t day, bool date1904, double& serial) {
    if (year < 0 || year > 9999) return false;
    if (year < 1900) year += 1900;
    // Months beyond 12 or below 1 move the year.
    year += floorDiv(month - 1, 12);
    // Month 14 becomes 2 with a year added, month 0 becomes 12 with a year taken off.
    month = month - 1 - floorDiv(month - 1, 12) * 12 + 1;
    // The limit lies beyond 9999 because a negative day can still bring the date back into range.
    if (year < 0 || year > 20000) return false;
    if (day < -10000000 || day > 10000000) return false;
    const int64_t s = firstOfMonth(year, int(month), date1904) + day - 1;
    if (s < 0 || double(s) > (date1904 ? kLastSerial1904 : kLastSerial1900)) return false;
    serial = double(s);
    return true;
}

bool dateOf(double serial, bool date1904, Ymd& out) {
    if (!std::isfinite(serial) || serial < 0) return false;
    const double whole = std::floor(serial);
    if (whole > (date1904 ? kLastSerial1904 : kLastSerial1900)) return false;
    const int64_t s = int64_t(whole);
    if (date1904) {
        out = civilFromDays(daysFromCivil(1904, 1, 1) + s);
        return true;
    }
    // Serials 0 and 60 have no real calendar day, so civilFromDays cannot give them.
    if (s == 0) { out = Ymd{1900, 1, 0}; return true; }
    if (s == 60) { out = Ymd{1900, 2, 29}; return true; }
    out = civilFromDays((s < 60 ? daysFromCivil(1899, 12, 31) : daysFromCivil(1899, 12, 30)) + s);
    return true;
}

int weekdayOf(double serial, bool date1904) {
    const int64_t s = int64_t(std::floor(serial));
    const int64_t w = (s + (date1904 ? 5 : 6)) % 7;
    return int(w < 0 ? w + 7 : w);
}

}  // namespace korvane::engine::calc
