#include "platform/json_reader.h"

#include <gtest/gtest.h>

namespace brenik::json {
namespace {

struct SyntaxCase {
    std::string text;
    std::string error;
};

class SyntaxErrors : public ::testing::TestWithParam<SyntaxCase> {};

TEST_P(SyntaxErrors, ReportMessageAndPosition) {
    auto r = parse(GetParam().text);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().display(), GetParam().error);
}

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
                                           SyntaxCase{"[1 2]", "expected `,` or `]` at line 1 column 4"}));

}  // namespace
}  // namespace brenik::json
