/*
 * Splits a link location such as "[2]Rates!A1" into the external book's number and the place
 * inside it, using the formula tokenizer.
 */
#include "engine/formula/linked_place.h"

#include "engine/formula/tokenizer.h"

namespace korvane::engine::formula {

std::optional<LinkedPlace> linkedPlace(std::string_view location) {
    if (location.find('[') == std::string_view::npos) return std::nullopt;
    std::vector<Token> tokens = tokenize(location);
    // The location must be one reference and nothing else; an expression that merely contains one
    // is no place.
    if (tokens.size() != 1) return std::nullopt;
    const Token& t = tokens[0];
    if (t.type != TokenType::ExternalRef || t.sheet.book <= 0 || t.sheet.first.empty()) return std::nullopt;
    return LinkedPlace{t.sheet.book, sheetPrefix(t.sheet.first, t.sheet.last) +
                                         std::string(location.substr(t.partBegin, t.end - t.partBegin))};
}

}  // namespace korvane::engine::formula
