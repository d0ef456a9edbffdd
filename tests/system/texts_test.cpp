// Error texts, escaping, the verb allow-list, the mouse-position parser and the reply records.
#include <gtest/gtest.h>

#include "system/cliclick.h"
#include "system/system.h"
#include "system/text.h"

namespace brenik::system {
namespace {

// Pairs an error value with the exact text display() must give.
struct DisplayCase {
    SystemError error;
    std::string text;
};

TEST(SystemErrorTest, DisplayTexts) {
    // An exit status of -1 with empty stderr still ends in ": ", so the text shape does not depend
    // on stderr.
    const std::vector<DisplayCase> cases = {
        {SystemError::io("No such file or directory (os error 2)"), "io: No such file or directory (os error 2)"},
        {SystemError::clipboard("read: nothing"), "clipboard: read: nothing"},
        {SystemError::timeout(2), "subprocess timed out after 2s"},
        {SystemError::exit(1, "execution error: boom\n"), "subprocess exited with status 1: execution error: boom\n"},
        {SystemError::exit(-1, ""), "subprocess exited with status -1: "},
        {SystemError::tool_missing("cliclick", std::string(kCliclickHint)),
         "`cliclick` is not installed. Install with: brew install cliclick"},
        {SystemError::tool_missing("osascript", std::string(kOsascriptHint)),
         "`osascript` is not installed. Install with: macOS only \xE2\x80\x94 should be preinstalled"},
        {SystemError::tool_missing("osascript", std::string(kOsascriptScriptHint)),
         "`osascript` is not installed. Install with: preinstalled on macOS"},
        {SystemError::unsupported(), "not supported on this operating system"},
        {SystemError::invalid_argument("target is empty"), "invalid argument: target is empty"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.error.display(), c.text);
}

// The em dash takes three UTF-8 bytes, which the 37-byte size counts.
TEST(SystemErrorTest, OsascriptHintIsThirtySevenBytesWithAnEmDash) {
    EXPECT_EQ(kOsascriptHint.size(), 37u);
    EXPECT_NE(kOsascriptHint.find("\xE2\x80\x94"), std::string_view::npos);
}

TEST(SystemErrorTest, ToJsonIsTheDisplayTextAsAString) {
    auto j = system_error_to_json(SystemError::invalid_argument("target is empty"));
    ASSERT_TRUE(j.is_string());
    EXPECT_EQ(j.get<std::string>(), "invalid argument: target is empty");
}

TEST(EscapeTest, BackslashesThenQuotes) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"plain text", "plain text"},
        {"say \"hi\"", "say \\\"hi\\\""},
        {"a\\b", "a\\\\b"},
        {"\"\\", "\\\"\\\\"},
        {"line\nbreak\ttab", "line\nbreak\ttab"},
        {"", ""},
        {"\u00e9\u2014", "\u00e9\u2014"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(escape_applescript_string(in), out) << in;
}

TEST(CliclickVerbsTest, ListChecks) {
    struct Case {
        std::vector<std::string> commands;
        std::string error;  // empty: passes
    };
    // The expected text has a {} placeholder; unrecognized splices the refused command in its
    // place.
    const std::string bad = "invalid argument: unrecognized cliclick verb: '{}' (valid: c:, dc:, t:, kp:, w:, etc.)";
    auto unrecognized = [&](const std::string& c) { return bad.substr(0, bad.find("{}")) + c + bad.substr(bad.find("{}") + 2); };
    // An empty list and any empty entry fail first; "p" is allowed with or without a colon, other
    // verbs need theirs ("c" fails, "c:" passes); verbs are case-sensitive, options such as -f are
    // refused, and only the first bad entry is named ("q:bad", not "zz").
    const std::vector<Case> cases = {
        {{}, "invalid argument: commands array is empty"},
        {{"c:10,20", ""}, "invalid argument: empty command in array"},
        {{"", "zz"}, "invalid argument: empty command in array"},
        {{"p"}, ""},
        {{"p:"}, ""},
        {{"p:."}, ""},
        {{"c:"}, ""},
        {{"c:1,2", "cd:1,2", "cu:1,2", "dc:1,2", "rc:1,2", "tc:1,2", "m:1,2", "dm:1,2", "t:hello", "kp:return",
          "kd:cmd", "ku:cmd", "w:100"},
         ""},
        {{"pp"}, unrecognized("pp")},
        {{"x:1,2"}, unrecognized("x:1,2")},
        {{"C:1,2"}, unrecognized("C:1,2")},
        {{"c"}, unrecognized("c")},
        {{"c:1,2", "q:bad", "zz"}, unrecognized("q:bad")},
        {{"-f", "file"}, unrecognized("-f")},
    };
    for (const auto& c : cases) {
        auto r = check_cliclick_commands(c.commands);
        if (c.error.empty()) {
            EXPECT_TRUE(r.has_value()) << r.error().display();
        } else {
            ASSERT_FALSE(r.has_value()) << c.error;
            EXPECT_EQ(r.error().display(), c.error);
        }
    }
}

TEST(MousePositionTest, Parses) {
    struct Case {
        std::string output;
        std::optional<MousePosition> position;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"512,384\n", MousePosition{512, 384}, ""},
        {"  12 , -7  \n", MousePosition{12, -7}, ""},
        {"+3,+4", MousePosition{3, 4}, ""},
        {"-2147483648,2147483647", MousePosition{INT32_MIN, INT32_MAX}, ""},
        {"\u00a012,\u30003\u2029", MousePosition{12, 3}, ""},
        {"", {}, "invalid argument: cannot parse cliclick p output: \"\""},
        {"  \n", {}, "invalid argument: cannot parse cliclick p output: \"\""},
        {"512 384\n", {}, "invalid argument: cannot parse cliclick p output: \"512 384\""},
        {"a \"q\" \\ b\nc\td\x01", {}, "invalid argument: cannot parse cliclick p output: \"a \\\"q\\\" \\\\ b\\nc\\td\\u{1}\""},
        {"a1,2", {}, "invalid argument: x parse: invalid digit found in string"},
        {",5", {}, "invalid argument: x parse: cannot parse integer from empty string"},
        {"5,", {}, "invalid argument: y parse: cannot parse integer from empty string"},
        {"1,2,3", {}, "invalid argument: y parse: invalid digit found in string"},
        {"-,1", {}, "invalid argument: x parse: invalid digit found in string"},
        {"1,+", {}, "invalid argument: y parse: invalid digit found in string"},
        {"2147483648,0", {}, "invalid argument: x parse: number too large to fit in target type"},
        {"0,-2147483649", {}, "invalid argument: y parse: number too small to fit in target type"},
        {"99999999999x,0", {}, "invalid argument: x parse: number too large to fit in target type"},
        {"1.5,2", {}, "invalid argument: x parse: invalid digit found in string"},
    };
    for (const auto& c : cases) {
        auto r = parse_mouse_position(c.output);
        if (c.position) {
            ASSERT_TRUE(r.has_value()) << c.output << ": " << r.error().display();
            EXPECT_EQ(*r, *c.position) << c.output;
        } else {
            ASSERT_FALSE(r.has_value()) << c.output;
            EXPECT_EQ(r.error().display(), c.error);
        }
    }
}

// Lists print in brackets, separated by ", ", with each element quoted and its inner quotes
// escaped.
TEST(DebugFormTest, ListsAndEscapes) {
    EXPECT_EQ(text::debug_list({}), "[]");
    EXPECT_EQ(text::debug_list({"c:1,2", "t:say \"hi\""}), "[\"c:1,2\", \"t:say \\\"hi\\\"\"]");
}

TEST(RecordsTest, KeysInDeclaredOrder) {
    // Records keep their declared field order; a missing exit code becomes null, and a mouse
    // position becomes a two-element array.
    EXPECT_EQ(json::compact(OJson(ToolOutput{"o\n", "e", 3})), R"({"stdout":"o\n","stderr":"e","exit_code":3})");
    EXPECT_EQ(json::compact(OJson(ToolOutput{"", "", std::nullopt})), R"({"stdout":"","stderr":"","exit_code":null})");
    EXPECT_EQ(json::compact(OJson(CliclickOutput{"", "x", 1, 2})),
              R"({"stdout":"","stderr":"x","exit_code":1,"commands_executed":2})");
    EXPECT_EQ(json::compact(OJson(SystemInfo{"macos", "14.1", "x86_64", "host"})),
              R"({"os":"macos","os_version":"14.1","arch":"x86_64","hostname":"host"})");
    EXPECT_EQ(json::compact(OJson(MousePosition{-1, 2})), "[-1,2]");
}

}  // namespace
}  // namespace brenik::system
