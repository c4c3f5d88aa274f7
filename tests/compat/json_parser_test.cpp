/*
 * Checks the JSON parser against a table of texts, each paired with the value it should yield and
 * whether the reading should succeed, then tests negative zero and the nesting limit separately.
 * Small helpers build the expected tables, and another prints a parsed value when a comparison
 * fails. A failed reading is still expected to return what was read before the failure, so value
 * and success flag are checked apart.
 */
#include "compat/json_parser.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "log.hpp"

namespace jp = qv::compat::json_parser;
using qv::platform::Table;
using qv::platform::Value;

namespace {

// Items keep their order. Expected arrays leave nulls out, so [1, null, 2] is written list({1,
// 2}).
Value list(std::initializer_list<Value> items) {
    Table t;
    for (const auto& v : items) t.push_back(v);
    return Value(std::move(t));
}

Value map(std::initializer_list<std::pair<const char*, Value>> members) {
    Table t;
    for (const auto& [k, v] : members) t.set(Value(k), v);
    return Value(std::move(t));
}

// A readable form for failure messages.
std::string show(const Value& v) {
    // The quotes keep the text "1" distinct from the number 1 in a failure message.
    if (v.is_string()) return "\"" + v.as_string() + "\"";
    if (!v.is_table()) return qv::log::to_text(v);
    std::string out = "{";
    // Array items come before keyed members, each followed by a comma: map({{"a", "x"}}) shows as
    // {"a"="x",}.
    for (const auto& item : v.as_table().array) out += show(item) + ",";
    for (const auto& [k, item] : v.as_table().hash) out += show(k) + "=" + show(item) + ",";
    return out + "}";
}

struct Case {
    std::string text;
    Value value;
    // False does not mean an empty value: "[1, 2" expects both numbers. True does not mean that
    // the whole text was used: "1 2" succeeds with 1.
    bool ok;
};

TEST(JsonParser, LegacyReadingRules) {
    // In the raw literals the backslashes reach the parser; in the plain ones C++ resolves them
    // first, so the parser sees the bytes themselves.
    const Case cases[] = {
        // nothing to read
        {"", Value(), false},
        {" \n\t // only a comment\n /* and a block */ ", Value(), false},
        {"\xEF\xBB\xBF{\"a\": 1}", Value(), false},  // a byte-order mark is not a value
        // literals
        {"false", Value(false), true},
        {"true", Value(true), true},
        {"null", Value(), true},
        {"nul", Value(), false},
        {"tru", Value(), false},
        {"fals", Value(), false},
        // numbers
        {"5", Value(5.0), true},
        {"-", Value(0.0), true},
        {".5", Value(), false},
        {"1.2.3", Value(1.2), true},
        {"1e5", Value(100000.0), true},
        {"5.", Value(5.0), true},
        {"-.5", Value(-0.5), true},
        {"+5", Value(5.0), true},
        {"1e", Value(1.0), true},
        {"e5", Value(), false},
        {"0x10", Value(0.0), true},
        {"12/**/34", Value(1234.0), true},
        {"1/2", Value(1.0), true},
        {"1e999", Value(std::numeric_limits<double>::infinity()), true},
        {"1 2", Value(1.0), true},
        // texts
        {R"({"a": "x\u0041y"})", map({{"a", "xAy"}}), true},
        {R"("x\u00zz")", Value("x"), false},
        {R"("x\q")", Value("x"), false},
        {"\"abc", Value("abc"), false},
        {"[\"abc", list({"abc"}), false},
        {R"("\"\\\/\b\f\n\r\t")", Value("\"\\/\b\f\n\r\t"), true},
        {R"("\u00e9\u20AC\ud83d")", Value("\xC3\xA9\xE2\x82\xAC\xED\xA0\xBD"), true},  // surrogate alone
        {"\"tab\there\nnew line\x01\"", Value("tab\there\nnew line\x01"), true},
        {"\"\xFF\xFE raw\"", Value("\xFF\xFE raw"), true},
        {"\"// not a comment\"", Value("// not a comment"), true},
        // arrays
        {"[1, 2", list({1, 2}), false},
        {"[1, 2]", list({1, 2}), true},
        {"[1 2]", list({1}), false},
        {"[1,]", list({1}), false},
        {"[]", list({}), true},
        {"[ /* nothing */ ]", list({}), true},
        {"[null]", list({}), true},
        {"[.5]", list({}), true},  // the failed number ended at the bracket
        {"[1,.5]", list({1}), false},
        {"[0x10]", list({0}), false},
        {"[1, 2] trailing", list({1, 2}), true},
        {"[1}", list({1}), false},
        {"[/ 1]", list({1}), true},  // a stray slash is passed over
        {"[[1, [2]], 3]", list({list({1, list({2})}), 3}), true},
        // objects
        {"// first line\n{\"a\": 1 /* one */, \"b\": [1, /*/ 2]}", map({{"a", 1}, {"b", list({1, 2})}}), true},
        {R"({"a": [1, null, 2]})", map({{"a", list({1, 2})}}), true},
        {R"({"a": 1 2})", map({{"a", 1}}), false},
        {R"({"a": 1,})", map({{"a", 1}}), false},
        {R"({"a": 1, "a": null})", map({}), true},
        {R"({"a": 1, "a": 2})", map({{"a", 2}}), true},
        {R"({"a": .5})", map({}), false},
        {"{}", map({}), true},
        {R"({"a" 1})", map({}), false},
        {R"({a: 1})", map({}), false},
        {R"({"a": {"b": tru}})", map({{"a", map({})}}), false},
        {R"({"a": "open)", map({{"a", "open"}}), false},
    };
    for (const auto& c : cases) {
        jp::Result r = jp::parse_detailed(c.text);
        EXPECT_EQ(r.value, c.value) << "text: " << c.text << "\n got: " << show(r.value);
        EXPECT_EQ(r.ok, c.ok) << "text: " << c.text;
        // The plain call must return the same partial value even where the detailed one reports
        // failure.
        EXPECT_EQ(jp::parse(c.text), c.value) << "text: " << c.text;
    }
}

TEST(JsonParser, NegativeZeroAndSignsSurvive) {
    Value v = jp::parse("-0");
    ASSERT_TRUE(v.is_number());
    // -0.0 == 0.0 holds, so only the sign bit can show that the minus was kept.
    EXPECT_TRUE(std::signbit(v.as_number()));
}

TEST(JsonParser, NestingDeeperThanTheLimitFailsThereKeepingTheRest) {
    const std::size_t depth = jp::max_depth;
    std::string ok_text = std::string(depth, '[') + "7" + std::string(depth, ']');
    jp::Result ok = jp::parse_detailed(ok_text);
    EXPECT_TRUE(ok.ok);
    Value inner = ok.value;
    // Takes depth - 1 steps inwards from the outermost array; with a depth of 3, two steps through
    // [[[7]]] reach {7}.
    for (std::size_t i = 1; i < depth; ++i) inner = inner.get(1);
    EXPECT_EQ(inner, list({7}));

    // Hostile depth: no stack overflow, the levels within the limit are kept.
    std::string deep = "{\"k\": " + std::string(1000000, '[');
    jp::Result bad = jp::parse_detailed(deep);
    EXPECT_FALSE(bad.ok);
    Value level = bad.value.get("k");
    std::size_t levels = 0;
    // Counts the nested arrays that were kept, ending at the first one whose element 1 is not a
    // table.
    while (level.is_table()) {
        ++levels;
        level = level.get(1);
    }
    // The object around "k" uses up one level itself, which leaves depth - 1 for the arrays.
    EXPECT_EQ(levels, depth - 1);
}

}  // namespace
