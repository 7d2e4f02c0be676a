#pragma once
// How values turn into one another and compare, as the spreadsheet program does it.

#include <optional>
#include <string>
#include <string_view>

#include "engine/calc/value.h"

namespace korvane::engine::calc {

// A number as text in a formula ("1/3" & "" gives 0.333333333333333): up to 15
// significant digits, scientific notation for very large and very small magnitudes.
std::string numberToText(double v);

// Text read as a number where a formula needs one: "12", " -1.5e3 ", "1,234", "50%",
// "$12", "(5)", dates ("2024-05-17", "5/17/2024", "17-May-2024", "May 17, 2024") and
// times ("13:45", "1:45 PM", "13:45:10"), as serials of the workbook's date system.
std::optional<double> textToNumber(std::string_view text, bool date1904);

// Two numbers the program takes as equal: they show the same 15 significant digits.
bool approxEqual(double a, double b);
// a + b, a - b with a result that only differs from zero by rounding noise made zero.
double approxAdd(double a, double b);
double approxSub(double a, double b);

// The order of two scalar values for = < > (neither an error): numbers before texts
// before logical values; texts ignore letter case; an empty cell is 0, "" or FALSE to
// match the other side. -1, 0 or 1.
int compareScalars(const Val& a, const Val& b);

// Upper-cases text for comparisons that ignore letter case.
std::string foldCase(std::string_view text);

}  // namespace korvane::engine::calc
