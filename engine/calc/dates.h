#pragma once
// Serial numbers of the 1900 date system (with its fictitious 29 February 1900,
// serial 60) and of the 1904 system, and the calendar dates they stand for.

#include <cstdint>

namespace korvane::engine::calc {

struct Ymd {
    int year = 1900, month = 1, day = 1;
};

// The serial of a date as DATE(year, month, day) gives it: months and days outside their
// range carry into the next or previous year and month; years 0-1899 are taken as
// 1900-3799. false where DATE gives #NUM! (before the system's first day, after
// 9999-12-31, years outside 0-9999).
bool serialOf(int64_t year, int64_t month, int64_t day, bool date1904, double& serial);

// The date of a serial's whole part; false outside 0 .. 9999-12-31. In the 1900 system
// serial 0 is 1900-01-00 and serial 60 1900-02-29.
bool dateOf(double serial, bool date1904, Ymd& out);

// 0 for Sunday … 6 for Saturday, as the program gives it (serial 1 of 1900 is a Sunday).
int weekdayOf(double serial, bool date1904);

bool isLeapYear(int year);
int daysInMonth(int year, int month);

// Days from 1970-01-01 to a proleptic Gregorian date, and back.
int64_t daysFromCivil(int64_t y, int m, int d);
Ymd civilFromDays(int64_t days);

}  // namespace korvane::engine::calc
