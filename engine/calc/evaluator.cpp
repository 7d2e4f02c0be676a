/*
 * Hands each public evaluator call to an engine kept behind a pointer, and tells from a function's
 * name alone whether it can be computed.
 */
#include "engine/calc/evaluator.h"

#include "engine/calc/engine.h"
#include "engine/calc/functions.h"

namespace korvane::engine::calc {

size_t Report::count(LeftReason r) const {
    size_t n = 0;
    for (const LeftCell& c : left) n += c.reason == r;
    return n;
}

class Evaluator::Impl : public Engine {
public:
    using Engine::Engine;
};

Evaluator::Evaluator(Workbook& book, Options options) : impl_(std::make_unique<Impl>(book, options)) {}
// Defined here, where Impl is complete, because unique_ptr needs the full type to delete it.
Evaluator::~Evaluator() = default;

Report Evaluator::computeMissing() { return impl_->computeMissing(); }

Evaluator::Result Evaluator::evaluate(Sheet& sheet, int32_t row, int32_t col) { return impl_->evaluate(sheet, row, col); }

Evaluator::Result Evaluator::evaluateText(Sheet& sheet, int32_t row, int32_t col, const std::string& text) {
    return impl_->evaluateText(sheet, row, col, text);
}

Report computeMissing(Workbook& book, Options options) { return Evaluator(book, options).computeMissing(); }

bool computesFunction(const std::string& name) {
    std::string up;
    // Folds ASCII letters only, whatever the locale; other bytes stay as they are.
    for (char c : name) up += (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
    // Prefixes can be stacked: _xlfn._xlws.SORT loses one per pass and is looked up as SORT.
    for (;;) {
        if (up.rfind("_XLFN.", 0) == 0) up.erase(0, 6);
        else if (up.rfind("_XLWS.", 0) == 0) up.erase(0, 6);
        else break;
    }
    return findFunction(up) != nullptr;
}

}  // namespace korvane::engine::calc
