/*
 * Tests the JSON reader. parse yields a document or an error whose display text ends with a line
 * and column, and In reads typed values out of a document. read_sample builds a table of Field
 * entries, each a key, a callback that decodes into a local Sample, and, for some, a flag; it
 * hands the table to In::record. The record cases check how missing, duplicate, unknown and
 * mistyped fields are reported. Further tests cover escapes, 64-bit integers, numbers beyond a
 * double's range and a nesting limit.
 */
#include "platform/json_reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

namespace brenik::json {
namespace {

struct SyntaxCase {
    std::string text;
    std::string error;
};

void PrintTo(const SyntaxCase& c, std::ostream* os) { *os << c.text; }

class SyntaxErrors : public ::testing::TestWithParam<SyntaxCase> {};

// The column is that of the offending character: "{} x" fails at column 4, the x, and "[1 2]" at
// column 4, the 2.
TEST_P(SyntaxErrors, ReportMessageAndPosition) {
    auto r = parse(GetParam().text);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().display(), GetParam().error);
}

// Column 0 means nothing has been read on that line yet, as for empty input or input ending just
// after a newline.
INSTANTIATE_TEST_SUITE_P(Reader, SyntaxErrors,
                         ::testing::Values(SyntaxCase{"", "EOF while parsing a value at line 1 column 0"},
                                           SyntaxCase{"   \n", "EOF while parsing a value at line 2 column 0"},
                                           SyntaxCase{"{} x", "trailing characters at line 1 column 4"},
                                           SyntaxCase{"{\"a\":1,}", "trailing comma at line 1 column 8"},
                                           SyntaxCase{"[1,2", "EOF while parsing a list at line 1 column 4"},
                                           SyntaxCase{"{\"a\" 1}", "expected `:` at line 1 column 6"},
                                           SyntaxCase{"{1:2}", "key must be a string at line 1 column 2"},
                                           SyntaxCase{"nope", "expected ident at line 1 column 2"},
                                           SyntaxCase{"hello", "expected value at line 1 column 1"},
                                           SyntaxCase{"\"abc", "EOF while parsing a string at line 1 column 4"},
                                           SyntaxCase{"[1 2]", "expected `,` or `]` at line 1 column 4"},
                                           // the writers would replace these bytes on the next save
                                           SyntaxCase{"[\"a\xff\"]", "invalid unicode code point at line 1 column 5"},
                                           SyntaxCase{"{\"\xc3\":1}", "invalid unicode code point at line 1 column 4"},
                                           SyntaxCase{"\"\\n\xe2\x82\"", "invalid unicode code point at line 1 column 6"},
                                           SyntaxCase{"\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 5"}));

}  // namespace
}  // namespace brenik::json

namespace brenik::json {
namespace {

// A small record like the stores' files: version (required), name (default ""), tags (optional).
struct Sample {
    std::uint32_t version = 0;
    std::string name;
    std::optional<std::vector<std::string>> tags;
    // Index of the matched name in scopes, e.g. "write" gives 1.
    std::size_t scope = 0;
};

std::expected<Sample, ReadError> read_sample(const In& in) {
    static constexpr std::string_view scopes[] = {"read", "write", "both"};
    Sample s;
    // Entries ending in true may be absent. version has no such flag, so a record without it fails
    // with "missing field `version`".
    Field fields[] = {
        {"version", [&](const In& v) -> std::expected<void, ReadError> {
             auto r = v.u32();
             if (!r) return std::unexpected(r.error());
             s.version = *r;
             return {};
         }},
        {"name", [&](const In& v) -> std::expected<void, ReadError> {
             auto r = v.string();
             if (!r) return std::unexpected(r.error());
             s.name = *r;
             return {};
         }, true},
        {"tags", [&](const In& v) -> std::expected<void, ReadError> {
             // optional accepts null as absent, so "tags": null reads as ok.
             auto r = v.optional([](const In& x) { return x.strings(); });
             if (!r) return std::unexpected(r.error());
             s.tags = *r;
             return {};
         }, true},
        {"scope", [&](const In& v) -> std::expected<void, ReadError> {
             auto r = v.variant(scopes);
             if (!r) return std::unexpected(r.error());
             s.scope = *r;
             return {};
         }, true},
    };
    // record also takes an array, matching elements to fields by position: [1, "n"] sets version
    // and name, while [] fails with a length error. Keys not in the table are skipped.
    auto r = in.record("Sample", fields);
    if (!r) return std::unexpected(r.error());
    return s;
}

std::string read_text(std::string_view text) {
    auto doc = parse(text);
    // Parse errors and read errors both come back as display text, so each case compares a single
    // string.
    if (!doc) return doc.error().display();
    auto s = read_sample(doc->root());
    if (!s) return s.error().display();
    return "ok";
}

struct RecordCase {
    std::string text;
    std::string result;
};

void PrintTo(const RecordCase& c, std::ostream* os) { *os << c.text; }

class Records : public ::testing::TestWithParam<RecordCase> {};

TEST_P(Records, ReadLenientlyWithPositions) { EXPECT_EQ(read_text(GetParam().text), GetParam().result); }

INSTANTIATE_TEST_SUITE_P(
    Reader, Records,
    ::testing::Values(
        RecordCase{"{\n  \"version\": 1\n}", "ok"},
        RecordCase{"{\"version\": 1, \"unknown\": {\"deep\": [1, 2]}}", "ok"},
        RecordCase{"{\n  \"name\": \"x\"\n}", "missing field `version` at line 3 column 1"},
        RecordCase{"{\"version\": 1, \"version\": 2}", "duplicate field `version` at line 1 column 24"},
        RecordCase{"{\"version\": \"1\"}", "invalid type: string \"1\", expected u32 at line 1 column 15"},
        RecordCase{"{\"version\": \"a\\u0000\\u001b\"}",
                   "invalid type: string \"a\\0\\u{1b}\", expected u32 at line 1 column 27"},
        RecordCase{"{\"version\": -1}", "invalid value: integer `-1`, expected u32 at line 1 column 14"},
        RecordCase{"{\"version\": 4294967296}",
                   "invalid value: integer `4294967296`, expected u32 at line 1 column 22"},
        RecordCase{"{\"version\": 1, \"name\": 5}", "invalid type: integer `5`, expected a string at line 1 column 24"},
        RecordCase{"{\"version\": 1, \"name\": {}}", "invalid type: map, expected a string at line 1 column 23"},
        RecordCase{"{\"version\": 1, \"tags\": null}", "ok"},
        RecordCase{"{\"version\": 1, \"scope\": \"x\"}",
                   "unknown variant `x`, expected one of `read`, `write`, `both` at line 1 column 27"},
        RecordCase{"[1, \"n\"]", "ok"},
        RecordCase{"[]", "invalid length 0, expected struct Sample with 4 elements at line 1 column 2"},
        RecordCase{"\"text\"", "invalid type: string \"text\", expected struct Sample at line 1 column 6"}));

// A Json value built in code has no source positions, so the message has no " at line" suffix.
TEST(Reader, ValuesWithoutPositionsCarryNoSuffix) {
    Json v = {{"version", true}};
    auto s = read_sample(In(v));
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().display(), "invalid type: boolean `true`, expected u32");
}

TEST(Reader, ParsesEscapesAndLargeNumbers) {
    // The surrogate pair joins into one four-byte UTF-8 character, 2^64-1 stays an unsigned
    // integer, and 1e3 stays a float rather than becoming the integer 1000.
    auto v = parse_value(R"({"s": "a\u00e9\ud83d\ude00\n", "big": 18446744073709551615, "neg": -5, "f": 1e3})");
    ASSERT_TRUE(v) << v.error().display();
    EXPECT_EQ((*v)["s"], "a\xC3\xA9\xF0\x9F\x98\x80\n");
    EXPECT_EQ((*v)["big"].get<std::uint64_t>(), 18446744073709551615ull);
    EXPECT_EQ((*v)["neg"].get<std::int64_t>(), -5);
    EXPECT_TRUE((*v)["f"].is_number_float());
}

// Numbers beyond a double: too large is an error, too small is zero; none of them reads as another value.
TEST(Reader, NumbersOutOfRange) {
    struct Case {
        std::string text;
        std::optional<double> value;  // nullopt: "number out of range"
    };
    // The whole value counts, not just the exponent: "0.0001e312" is 1e308 and fits, while
    // "0.0001e313" is 1e309 and fails. A zero mantissa stays zero whatever its exponent. A
    // 400-digit integer overflows a double, but a 300-digit one fits. 18446744073709551616 is one
    // past the u64 maximum, so it reads as a float.
    const Case cases[] = {
        {"1e999999", std::nullopt},
        {"-1e400", std::nullopt},
        {"1.5E+309", std::nullopt},
        {"0.0001e313", std::nullopt},
        {"0.0001e312", 1e308},
        {"1e99999999999999999999999", std::nullopt},
        {std::string(400, '7'), std::nullopt},
        {"-" + std::string(400, '7'), std::nullopt},
        {std::string(300, '7'), 7.777777777777777e299},
        {"18446744073709551616", 18446744073709551616.0},
        {"1e-999999", 0.0},
        {"-1e-400", -0.0},
        {"12345e-400", 0.0},
        {"0e999999", 0.0},
        {"0.000e999999", 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 40));
        auto v = parse_value(c.text);
        if (!c.value) {
            ASSERT_FALSE(v) << *v;
            EXPECT_EQ(v.error().message, "number out of range");
            continue;
        }
        ASSERT_TRUE(v) << v.error().display();
        ASSERT_TRUE(v->is_number_float());
        EXPECT_DOUBLE_EQ(v->get<double>(), *c.value);
        // The sign check tells -0.0 from 0.0, which EXPECT_DOUBLE_EQ treats as equal.
        EXPECT_EQ(std::signbit(v->get<double>()), std::signbit(*c.value));
    }
    auto in_record = parse(R"({"n": [1, 2e400]})");
    ASSERT_FALSE(in_record);
    // Inside a document the range error carries its position: column 15 is the last digit of
    // 2e400.
    EXPECT_EQ(in_record.error().display(), "number out of range at line 1 column 15");
}

TEST(Reader, RefusesDeepNesting) {
    // 200 opening brackets exceed the reader's nesting limit before the missing closers are ever
    // reached.
    std::string deep(200, '[');
    auto v = parse_value(deep);
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error().message, "recursion limit exceeded");
}

}  // namespace
}  // namespace brenik::json
