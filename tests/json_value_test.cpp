/*
 * Checks the JSON writer and reader for Value: the exact text written for each kind of value, the
 * values read from text, and the messages for bad input. A table with keys 1 to n becomes an
 * array; one with other keys or with holes becomes an object with text keys, and so does an empty
 * one. Strings pass through as raw bytes by default, with a stricter mode for readers that need
 * valid UTF-8. Both directions share one nesting limit and report failure by throwing Error.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "json_value.hpp"

namespace qv::json_value {
namespace {

using platform::Value;

// Items are stored under 1, 2, 3 and so on, which makes the table array-like; no items give an
// empty table.
Value list(std::initializer_list<Value> items) {
    Value t = Value::table();
    for (const auto& v : items) t.as_table().push_back(v);
    return t;
}

// Wraps the number 1 in that many one-item lists: depth 0 is the bare number, depth 2 writes as
// [[1]].
Value nested(int depth) {
    Value v(1);
    for (int i = 0; i < depth; ++i) v = list({v});
    return v;
}

TEST(JsonValue, WritesEachKindOfValue) {
    // "b" goes in before "a", yet the expected text has "a" first: the writer sorts keys instead
    // of keeping insertion order.
    Value object = Value::table();
    object.set("b", Value(1));
    object.set("a", list({Value("x")}));
    // A single text key turns the whole table into an object, and index 1 becomes the key "1".
    Value mixed = list({Value("one")});
    mixed.set("key", Value(true));
    Value text_order = Value::table();  // keys ordered by their text: "10" before "9"
    text_order.set(Value(9.0), Value(9.0));
    text_order.set(Value(10.0), Value(10.0));
    const double inf = std::numeric_limits<double>::infinity();
    // JSON has no NaN or infinity, so both are written as null. The 64-bit maximum keeps all its
    // digits. Control bytes below 0x20 are escaped while 0x7f is not, and the string that starts
    // with a zero byte needs its explicit length of 4, since a plain literal would end there.
    struct Case {
        Value value;
        std::string json;
    } cases[] = {
        {Value(), "null"},
        {Value(true), "true"},
        {Value(false), "false"},
        {Value(1), "1"},
        {Value(100000), "100000"},
        {Value(0.1), "0.1"},
        {Value(1.0 / 3), "0.3333333333333333"},
        {Value(1e20), "1e+20"},
        {Value(-0.0), "-0"},
        {Value(std::nan("")), "null"},
        {Value(-inf), "null"},
        {Value(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615"},
        {Value("plain"), "\"plain\""},
        {Value("q\"b\\s/"), R"("q\"b\\s/")"},
        {Value("\b\f\n\r\t"), R"("\b\f\n\r\t")"},
        {Value(std::string("\x00\x01\x1f\x7f", 4)), "\"\\u0000\\u0001\\u001f\x7f\""},
        {Value("caf\xc3\xa9 \xff"), "\"caf\xc3\xa9 \xff\""},  // bytes pass unchanged, UTF-8 or not
        {Value::table(), "{}"},
        {list({Value(1), Value("two"), list({})}), "[1,\"two\",{}]"},
        {object, R"({"a":["x"],"b":1})"},
        {mixed, R"({"1":"one","key":true})"},
        {text_order, R"({"10":10,"9":9})"},
    };
    for (const auto& c : cases) EXPECT_EQ(write(c.value), c.json) << c.json;
}

TEST(JsonValue, StringsForReadersThatRequireUtf8) {
    struct Case {
        std::string bytes;
        std::string json;
    } cases[] = {
        {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
        {"\xf0\x9f\x8e\xb5", "\"\xf0\x9f\x8e\xb5\""},  // four-byte sequence
        {"a\xff", "\"a\\u00ff\""},
        {"\xc3", "\"\\u00c3\""},                        // cut short at the end
        {"\xc3(", "\"\\u00c3(\""},                      // continuation byte missing
        {"\xc0\xaf", "\"\\u00c0\\u00af\""},             // overlong form
        {"\xed\xa0\x80", "\"\\u00ed\\u00a0\\u0080\""},  // surrogate
        {"\xf4\x90\x80\x80", "\"\\u00f4\\u0090\\u0080\\u0080\""},  // past U+10FFFF
        {"\"\n", "\"\\\"\\n\""},
    };
    for (const auto& c : cases) {
        std::string out;
        write_string(c.bytes, out, Bytes::valid_utf8);
        EXPECT_EQ(out, c.json) << c.json;
    }
}

TEST(JsonValue, NestingBeyondTheLimitIsRefusedBothWays) {
    EXPECT_NO_THROW(write(nested(max_depth)));
    EXPECT_THROW(write(nested(max_depth + 1)), Error);
    // Read: the innermost value may sit max_depth levels down, as in what write accepts.
    std::string deep = std::string(max_depth + 1, '[') + std::string(max_depth + 1, ']');
    // The outermost list is level 0, so with max_depth + 1 brackets the empty innermost list sits
    // max_depth levels down. That matches nested(max_depth), whose number lies inside max_depth
    // lists.
    EXPECT_NO_THROW(read(deep));
    EXPECT_THROW(read("[" + deep + "]"), Error);
}

TEST(JsonValue, ReadsWhatItWritesAndOtherWritersText) {
    Value object = Value::table();
    object.set("k", list({Value(1.5), Value("\xe2\x82\xac")}));
    struct Case {
        std::string json;
        Value value;
        // Turned off for a value whose written form reads back differently, because its number
        // keys become text keys.
        bool round_trip = true;
    } cases[] = {
        {" true ", Value(true)},
        {"-12.5e1", Value(-125.0)},
        {"\"\\u00e9\\ud83c\\udfb5\\/\"", Value("\xc3\xa9\xf0\x9f\x8e\xb5/")},
        {"\"\\ud800x\"", Value("\xed\xa0\x80x")},  // a lone surrogate stays as its bytes
        {"[1, null, 3]", [] {
             // The null leaves index 2 unset, so the expected table has the keys 1 and 3 and a
             // hole between them.
             Value t = Value::table();
             t.set(Value(1.0), Value(1.0));
             t.set(Value(3.0), Value(3.0));
             return t;
         }(),
         false},  // written back as an object: {"1":1,"3":3}
        {"{\"k\": [1.5, \"\\u20ac\"]}", object},
        {"{}", Value::table()},
    };
    for (const auto& c : cases) EXPECT_EQ(read(c.json), c.value) << c.json;
    // Compares values and not texts, because spacing and escapes differ: " true " is written back
    // without its spaces.
    for (const auto& c : cases) {
        if (c.round_trip) EXPECT_EQ(read(write(c.value)), c.value) << c.json;
    }
}

TEST(JsonValue, BadTextSaysWhatAndWhere) {
    // Offsets count bytes from 0. In "1 2" the stray number is at 2; a bad escape is reported just
    // past its letter, so with the quote at 0, the backslash at 1 and q at 2 the offset is 3. A
    // bad word or number is reported at its start, and 1e999 is refused because it exceeds the
    // range of a double.
    struct Case {
        std::string json;
        std::string error;
    } cases[] = {
        {"", "invalid JSON: unexpected end at offset 0"},
        {"1 2", "invalid JSON: trailing characters at offset 2"},
        {"[1,", "invalid JSON: unexpected end at offset 3"},
        {"[1 2]", "invalid JSON: expected ',' or ']' at offset 3"},
        {"{1:2}", "invalid JSON: expected a key at offset 1"},
        {"{\"a\" 2}", "invalid JSON: expected ':' at offset 5"},
        {"{\"a\":2", "invalid JSON: expected ',' or '}' at offset 6"},
        {"\"abc", "invalid JSON: unterminated string at offset 4"},
        {"\"\\q\"", "invalid JSON: bad escape at offset 3"},
        {"\"\\u12\"", "invalid JSON: short \\u escape at offset 3"},
        {"\"\\u12zz\"", "invalid JSON: bad \\u escape at offset 6"},
        {"nul", "invalid JSON: bad value at offset 0"},
        {"1e999", "invalid JSON: bad value at offset 0"},
    };
    for (const auto& c : cases) {
        try {
            read(c.json);
            // Records the failure without leaving the function, so the remaining cases still run.
            ADD_FAILURE() << "read: " << c.json;
        } catch (const Error& e) {
            EXPECT_EQ(e.what(), c.error) << c.json;
        }
    }
}

}  // namespace
}  // namespace qv::json_value
