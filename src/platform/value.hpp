// Plain data that crosses threads and script boundaries.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace qv::platform {

// A framework object shared between threads (image, font, shader, sound buffer, ...).
class Handle {
public:
    virtual ~Handle() = default;
    virtual std::string_view type_name() const = 0;
};

struct Table;
class Value;

struct ValueLess {
    bool operator()(const Value& a, const Value& b) const;
};

class Value {
public:
    using TablePtr = std::shared_ptr<Table>;
    using HandlePtr = std::shared_ptr<Handle>;
    using Storage = std::variant<std::monostate, bool, double, std::uint64_t, std::string, TablePtr, HandlePtr>;
    enum class Type { nil, boolean, number, uint64, string, table, handle };

    Value() = default;
    Value(std::nullptr_t) {}
    Value(bool b) : v_(b) {}
    Value(double d) : v_(d) {}
    Value(int i) : v_(static_cast<double>(i)) {}
    Value(long i) : v_(static_cast<double>(i)) {}
    Value(long long i) : v_(static_cast<double>(i)) {}
    Value(unsigned i) : v_(static_cast<double>(i)) {}
    Value(std::uint64_t u) : v_(u) {}
    Value(const char* s) : v_(std::string(s)) {}
    Value(std::string s) : v_(std::move(s)) {}
    Value(std::string_view s) : v_(std::string(s)) {}
    Value(TablePtr t) : v_(std::move(t)) {}
    Value(HandlePtr h) : v_(std::move(h)) {}
    Value(Table t);

    static Value table();  // a new empty table

    Type type() const { return static_cast<Type>(v_.index()); }
    bool is_nil() const { return type() == Type::nil; }
    bool is_bool() const { return type() == Type::boolean; }
    bool is_number() const { return type() == Type::number; }
    bool is_uint64() const { return type() == Type::uint64; }
    bool is_string() const { return type() == Type::string; }
    bool is_table() const { return type() == Type::table; }
    bool is_handle() const { return type() == Type::handle; }
    // Lua truthiness: everything but nil and false.
    bool truthy() const { return !is_nil() && !(is_bool() && !std::get<bool>(v_)); }

    // Typed access; throws std::runtime_error naming the expected type on a mismatch.
    bool as_bool() const;
    double as_number() const;
    std::uint64_t as_uint64() const;
    const std::string& as_string() const;
    Table& as_table() const;
    const HandlePtr& as_handle() const;
    template <class T> std::shared_ptr<T> handle_as() const { return std::dynamic_pointer_cast<T>(as_handle()); }

    // Copies tables recursively; handles stay shared. Channels store deep copies.
    Value deep_copy() const;

    // Table conveniences (the value must be a table).
    const Value& get(const Value& key) const;  // nil when absent
    void set(const Value& key, Value v);

    const Storage& storage() const { return v_; }
    bool operator==(const Value& o) const;  // tables compare by content

private:
    Storage v_;
};

// Array part (Lua indices 1..n) plus keyed part in a defined order.
struct Table {
    std::vector<Value> array;
    std::map<Value, Value, ValueLess> hash;

    const Value& get(const Value& key) const;
    void set(const Value& key, Value v);
    std::size_t length() const { return array.size(); }
    // GCC 12 takes the moved variant's inactive alternatives for uninitialized once this is
    // inlined (a known false positive of its std::variant).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
    void push_back(Value v) { array.push_back(std::move(v)); }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
    bool operator==(const Table& o) const { return array == o.array && hash == o.hash; }
};

const char* type_name(Value::Type t);

}  // namespace qv::platform
