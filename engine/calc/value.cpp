#include "engine/calc/value.h"

namespace korvane::engine::calc {

Val Val::references(std::vector<SheetArea> areas) {
    Val v;
    v.kind = Kind::Ref;
    if (areas.empty()) return Val::error(ErrorCode::Null);
    v.ref = areas.front();
    if (areas.size() > 1) v.more = std::make_shared<const std::vector<SheetArea>>(std::move(areas));
    return v;
}

Val fromModel(const Value& v) {
    switch (v.type) {
        case ValueType::Empty: return Val{};
        case ValueType::Number: return Val::number(v.number);
        case ValueType::String: return Val::text(v.text);
        case ValueType::Boolean: return Val::boolean(v.boolean);
        case ValueType::Error: return Val::error(v.error);
    }
    return Val{};
}

Value toModel(const Val& v) {
    switch (v.kind) {
        case Kind::Number: return Value::fromNumber(v.n);
        case Kind::Text: return Value::fromString(v.s);
        case Kind::Bool: return Value::fromBool(v.b);
        case Kind::Error: return Value::fromError(v.e);
        // A formula giving an empty cell's value shows 0.
        case Kind::Blank: case Kind::Missing: return Value::fromNumber(0);
        default: return Value::fromError(ErrorCode::Value);
    }
}

}  // namespace korvane::engine::calc
