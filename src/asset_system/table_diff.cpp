#include "asset_system/table_diff.hpp"

#include <stdexcept>

namespace qv::asset_system::table_diff {

namespace {

// A difference: an array of entries {op, key[, payload]}; op "s" sets the key to the payload,
// "p" patches the table under the key with the payload (a difference), "r" removes the key.
const Value op_set("s");
const Value op_patch("p");
const Value op_remove("r");

Value entry(const Value& op, const Value& key, Value payload = {}) {
    Value e = Value::table();
    auto& a = e.as_table().array;
    a.push_back(op);
    a.push_back(key);
    if (!payload.is_nil()) a.push_back(std::move(payload));
    return e;
}

void compare(const Value& key, const Value& before, const Value& after, std::vector<Value>& out) {
    if (after.is_nil()) {
        if (!before.is_nil()) out.push_back(entry(op_remove, key));
        return;
    }
    if (before.is_table() && after.is_table()) {
        if (before == after) return;
        out.push_back(entry(op_patch, key, diff(before, after)));
        return;
    }
    if (before == after) return;
    // Tables travel as their own copy; the channel or the patch copies them again where needed.
    out.push_back(entry(op_set, key, after));
}

}  // namespace

Value diff(const Value& old_table, const Value& new_table) {
    const Table& a = old_table.as_table();
    const Table& b = new_table.as_table();
    std::vector<Value> out;
    std::size_t n = std::max(a.array.size(), b.array.size());
    for (std::size_t i = 0; i < n; ++i) {
        const Value key(static_cast<double>(i + 1));
        compare(key, a.get(key), b.get(key), out);
    }
    // Keys of the keyed parts, in their (sorted) order, each once.
    auto ia = a.hash.begin();
    auto ib = b.hash.begin();
    platform::ValueLess less;
    while (ia != a.hash.end() || ib != b.hash.end()) {
        if (ib == b.hash.end() || (ia != a.hash.end() && less(ia->first, ib->first))) {
            compare(ia->first, ia->second, b.get(ia->first), out);
            ++ia;
        } else if (ia == a.hash.end() || less(ib->first, ia->first)) {
            compare(ib->first, a.get(ib->first), ib->second, out);
            ++ib;
        } else {
            compare(ia->first, ia->second, ib->second, out);
            ++ia;
            ++ib;
        }
    }
    Value d = Value::table();
    d.as_table().array = std::move(out);
    return d;
}

bool is_empty(const Value& difference) { return difference.as_table().array.empty(); }

void patch(Value& table, const Value& difference, const std::function<void(const Value&)>& changed) {
    Table& t = table.as_table();
    const auto& entries = difference.as_table().array;
    if (entries.empty()) return;
    for (const auto& e : entries) {
        const auto& f = e.as_table().array;
        if (f.size() < 2) throw std::runtime_error("malformed table difference");
        const Value& op = f[0];
        const Value& key = f[1];
        if (op == op_remove) {
            t.set(key, Value());
        } else if (op == op_set) {
            t.set(key, f.size() > 2 ? f[2].deep_copy() : Value());
        } else if (op == op_patch) {
            Value inner = t.get(key);
            if (!inner.is_table() || f.size() < 3) throw std::runtime_error("table difference does not fit the table");
            patch(inner, f[2], changed);
        } else {
            throw std::runtime_error("malformed table difference");
        }
    }
    if (changed) changed(table);
}

}  // namespace qv::asset_system::table_diff
