/*
 * Checks the JSON encoder and decoder used for settings: how numbers and strings are written, the
 * order and indentation of keys, and which input is refused. Most tests encode a value and compare
 * the text, or decode the text again and compare the value.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>

#include "config_json.hpp"
#include "input_schemes.hpp"

using qv::config_json::decode;
using qv::config_json::encode;
using qv::config_json::format_number;
using qv::config_json::ParseError;
using qv::platform::Value;

TEST(ConfigJson, NumberForms) {
    struct Case {
        double value;
        const char* text;
    };
    // Whole numbers are written without a fraction. 9007199254740993 is 2^53 + 1, which a double
    // cannot hold, so the value is already rounded to ...992 before it is formatted. JSON has no
    // NaN or infinity, so both become null.
    const Case cases[] = {
        {1, "1"},
        {0, "0"},
        {-7, "-7"},
        {2147483647.0, "2147483647"},
        {-2147483648.0, "-2147483648"},
        {2147483648.0, "2147483648"},       // whole but outside the 32-bit range
        {9007199254740993.0, "9007199254740992"},
        {7.3, "7.3"},
        {9.45, "9.449999999999999"},        // 16 digits, and they read back
        {4.625, "4.625"},
        {0.05, "0.05"},
        {0.1 + 0.2, "0.30000000000000004"},  // 16 digits do not read back
        {1.0 / 3.0, "0.3333333333333333"},
        {1e300, "1e+300"},
        {-2.5e-10, "-2.5e-10"},
        {std::numeric_limits<double>::quiet_NaN(), "null"},
        {std::numeric_limits<double>::infinity(), "null"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_number(c.value), c.text) << c.text;
}

TEST(ConfigJson, NumbersReadBackExactly) {
    std::mt19937_64 rng(12345);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int i = 0; i < 2000; ++i) {
        // The exponent runs from -100 to 99, so the values cover very small and very large sizes
        // with both signs.
        double d = std::ldexp(unit(rng), static_cast<int>(rng() % 200) - 100) * ((rng() & 1) ? -1 : 1);
        std::string s = format_number(d);
        // The comparison is exact on purpose: a number must not drift when a file is read and
        // saved again.
        EXPECT_EQ(std::strtod(s.c_str(), nullptr), d) << s;
        Value back = decode(s);
        EXPECT_EQ(back.as_number(), d) << s;
    }
}

TEST(ConfigJson, IndentedLayoutAndKeyOrder) {
    Value list = qv::input_schemes::to_value({{"keyboard", {Value("lshift"), Value(2)}}});

    // The keys are added out of order, and the text must list them by byte value: digits,
    // capitals, small letters, then bytes above ASCII.
    Value root = Value::table();
    root.set(Value("b"), list);
    root.set(Value("a"), Value(true));
    root.set(Value("Z"), Value(0.5));
    root.set(Value("3D"), Value::table());
    root.set(Value("\xc3\xa9"), Value(1));  // bytes above ASCII sort last
    EXPECT_EQ(encode(root),
              "{\n"
              "    \"3D\": [],\n"
              "    \"Z\": 0.5,\n"
              "    \"a\": true,\n"
              "    \"b\": [\n"
              "        {\n"
              "            \"ids\": [\n"
              "                \"lshift\",\n"
              "                2\n"
              "            ],\n"
              "            \"scheme\": \"keyboard\"\n"
              "        }\n"
              "    ],\n"
              "    \"\xc3\xa9\": 1\n"
              "}");
    // An empty table does not show whether it is a list or a map, and it is written as a list.
    EXPECT_EQ(encode(Value::table()), "[]");
}

TEST(ConfigJson, StringEscapesStayReadable) {
    struct Case {
        std::string in;
        std::string out;
    };
    // The string with a zero byte needs its length given, as the literal would otherwise end at
    // that byte. The slash stays unescaped.
    const Case cases[] = {
        {"plain", "\"plain\""},
        {"q\"b\\s/", "\"q\\\"b\\\\s/\""},
        {"l\nt\tr\r", "\"l\\nt\\tr\\r\""},
        {std::string("nul\0x", 5), "\"nul\\u0000x\""},
        {"\x01\x1f", "\"\\u0001\\u001f\""},
        {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
        // A byte that is no UTF-8 is kept as the character of that code, so the file parses.
        {"bad\xff", "\"bad\\u00ff\""},
    };
    for (const auto& c : cases) {
        std::string text = encode(Value(c.in));
        EXPECT_EQ(text, c.out);
        EXPECT_NO_THROW(decode(text)) << text;
    }
    EXPECT_EQ(decode(encode(Value("q\"b\\s\n\x01"))).as_string(), "q\"b\\s\n\x01");
}

TEST(ConfigJson, RoundTripOfNestedValues) {
    Value root = Value::table();
    Value inner = Value::table();
    inner.set(Value("x"), Value(-1.25));
    inner.set(Value("y"), Value("text"));
    Value arr = Value::table();
    // as_table() gives access to the table itself, so the push changes arr in place.
    arr.as_table().push_back(inner);
    arr.as_table().push_back(Value(false));
    root.set(Value("list"), arr);
    root.set(Value("n"), Value(123456789.5));
    Value back = decode(encode(root));
    // The decoded tables are new objects, so this holds only if tables compare by content.
    EXPECT_EQ(back, root);
    EXPECT_EQ(encode(back), encode(root));
}

TEST(ConfigJson, BadTextRaisesParseError) {
    // In order: empty text, an unclosed object, a missing value, a trailing comma, a cut-off
    // literal and a missing comma.
    for (const char* text : {"", "{", "{\"a\": }", "{\"a\": 1,}", "nul", "[1 2]"}) {
        EXPECT_THROW(decode(text), ParseError) << text;
    }
    // The brackets balance, so only the nesting depth can be the reason for the error. Without a
    // limit, a recursive parser would run out of stack here.
    std::string deep(100000, '[');
    EXPECT_THROW(decode(deep + std::string(100000, ']')), ParseError);
}

TEST(ConfigJson, CyclicTableIsRefusedNotLooped) {
    Value t = Value::table();
    // Setting a table stores a reference to it, so t now contains itself, and an encoder without a
    // check would never finish.
    t.set(Value("self"), t);
    EXPECT_THROW(encode(t), std::runtime_error);
    t.set(Value("self"), Value());  // break the cycle so the table is freed
}
