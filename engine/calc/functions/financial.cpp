#include "engine/calc/functions.h"

namespace korvane::engine::calc {

void addFinancialFunctions(std::vector<Function>& out) { (void)out; }

}  // namespace korvane::engine::calc
