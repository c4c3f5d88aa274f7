/*
 * Implements a dynamically typed value and the table it can hold. Typed accessors check the stored
 * type and throw on a mismatch. Copying a Value shares its table, so deep_copy is what separates
 * two holders. A table looks up whole-number keys in its array part first and falls back to an
 * ordered map, sorted by ValueLess; set moves entries from the map to the array when a gap closes.
 */
#include "platform/value.hpp"

#include <cmath>
#include <stdexcept>

namespace qv::platform {

namespace {
// Table::get returns a reference, so an absent key needs an object that outlives the call.
const Value nil_value;

[[noreturn]] void mismatch(const char* want, Value::Type got) {
    throw std::runtime_error(std::string("expected ") + want + ", got " + type_name(got));
}

// Whole numbers 1..2^53 that a table keeps in its array part.
bool array_index(const Value& key, std::size_t& out) {
    if (!key.is_number()) return false;
    double d = key.as_number();
    // Written as a negated range so that NaN fails too; 3.0 gives index 3, while 0 and 2.5 stay
    // keyed.
    if (!(d >= 1 && d <= 9007199254740992.0) || std::floor(d) != d) return false;
    out = static_cast<std::size_t>(d);
    return true;
}
}  // namespace

const char* type_name(Value::Type t) {
    switch (t) {
        case Value::Type::nil: return "nil";
        case Value::Type::boolean: return "boolean";
        case Value::Type::number: return "number";
        case Value::Type::uint64: return "uint64";
        case Value::Type::string: return "string";
        case Value::Type::table: return "table";
        case Value::Type::handle: return "handle";
    }
    return "?";
}

Value::Value(Table t) : v_(std::make_shared<Table>(std::move(t))) {}

Value Value::table() { return Value(std::make_shared<Table>()); }

bool Value::as_bool() const {
    if (!is_bool()) mismatch("boolean", type());
    return std::get<bool>(v_);
}
double Value::as_number() const {
    if (is_number()) return std::get<double>(v_);
    if (is_uint64()) return static_cast<double>(std::get<std::uint64_t>(v_));
    mismatch("number", type());
}
std::uint64_t Value::as_uint64() const {
    if (!is_uint64()) mismatch("uint64", type());
    return std::get<std::uint64_t>(v_);
}
const std::string& Value::as_string() const {
    if (!is_string()) mismatch("string", type());
    return std::get<std::string>(v_);
}
Table& Value::as_table() const {
    if (!is_table()) mismatch("table", type());
    return *std::get<TablePtr>(v_);
}
const Value::HandlePtr& Value::as_handle() const {
    if (!is_handle()) mismatch("handle", type());
    return std::get<HandlePtr>(v_);
}

// A table reached by two paths becomes two separate tables in the copy. Keys are copied as well,
// so a table used as a key gets a new identity.
Value Value::deep_copy() const {
    if (!is_table()) return *this;
    const Table& src = as_table();
    auto t = std::make_shared<Table>();
    t->array.reserve(src.array.size());
    for (const auto& v : src.array) t->array.push_back(v.deep_copy());
    for (const auto& [k, v] : src.hash) t->hash.emplace(k.deep_copy(), v.deep_copy());
    return Value(std::move(t));
}

const Value& Value::get(const Value& key) const { return as_table().get(key); }
void Value::set(const Value& key, Value v) { as_table().set(key, std::move(v)); }

// Types must match first, so the number 1 and the uint64 1 differ.
bool Value::operator==(const Value& o) const {
    if (type() != o.type()) return false;
    if (is_table()) {
        const auto& a = std::get<TablePtr>(v_);
        const auto& b = std::get<TablePtr>(o.v_);
        return a == b || *a == *b;
    }
    return v_ == o.v_;
}

// Orders by type, then by value. Tables and handles order by address, so a table key is found only
// through the same table object, although == compares contents.
bool ValueLess::operator()(const Value& a, const Value& b) const {
    if (a.type() != b.type()) return a.type() < b.type();
    switch (a.type()) {
        case Value::Type::nil: return false;
        case Value::Type::boolean: return a.as_bool() < b.as_bool();
        case Value::Type::number: return a.as_number() < b.as_number();
        case Value::Type::uint64: return a.as_uint64() < b.as_uint64();
        case Value::Type::string: return a.as_string() < b.as_string();
        case Value::Type::table: return std::get<Value::TablePtr>(a.storage()) < std::get<Value::TablePtr>(b.storage());
        case Value::Type::handle: return std::get<Value::HandlePtr>(a.storage()) < std::get<Value::HandlePtr>(b.storage());
    }
    return false;
}

const Value& Table::get(const Value& key) const {
    std::size_t i;
    if (array_index(key, i)) {
        if (i <= array.size()) return array[i - 1];
    }
    auto it = hash.find(key);
    return it == hash.end() ? nil_value : it->second;
}

void Table::set(const Value& key, Value v) {
    if (key.is_nil()) throw std::runtime_error("table index is nil");
    std::size_t i;
    if (array_index(key, i)) {
        if (i <= array.size()) {
            // Clearing index 3 of {1, nil, 3} leaves only index 1, as the nil at 2 is dropped too.
            array[i - 1] = std::move(v);
            // Like Lua's length, the array part ends before a trailing nil.
            while (!array.empty() && array.back().is_nil()) array.pop_back();
            return;
        }
        // With indices 1 and 2 in the array and 4 and 5 in the map, setting 3 appends it and pulls
        // in 4 and 5, giving length 5.
        if (i == array.size() + 1 && !v.is_nil()) {
            array.push_back(std::move(v));
            // Pull following keys over from the keyed part.
            for (;;) {
                auto it = hash.find(Value(static_cast<double>(array.size() + 1)));
                if (it == hash.end()) break;
                array.push_back(std::move(it->second));
                hash.erase(it);
            }
            return;
        }
    }
    // Reached by other keys and by indices past the end; storing nil removes the entry instead of
    // keeping a nil.
    if (v.is_nil()) hash.erase(key);
    else hash.insert_or_assign(key, std::move(v));
}

}  // namespace qv::platform
