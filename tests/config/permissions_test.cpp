/*
 * Checks the built-in permission tables. They hold 93 allowed "plugin:" commands split by group,
 * each with exactly one local entry bound to window "main", and named commands with and without
 * entries. The tests also check the opener's URL scope and the `glob_match` patterns that the
 * scope relies on.
 */
#include "config/permissions.h"

#include <gtest/gtest.h>

#include <map>

namespace brenik::config {
namespace {

TEST(PermissionTables, AllowsExactlyTheResolvedBuiltins) {
    const auto& names = allowed_commands();
    EXPECT_EQ(names.size(), 93u);
    std::map<std::string, int> per_group;
    for (const auto& n : names) {
        ASSERT_TRUE(n.starts_with("plugin:")) << n;
        auto bar = n.find('|');
        ASSERT_NE(bar, std::string::npos) << n;
        // 7 is the length of "plugin:", so "plugin:window|close" counts toward group "window".
        ++per_group[n.substr(7, bar - 7)];
    }
    std::map<std::string, int> expected = {{"app", 7},   {"dialog", 3}, {"event", 4},      {"image", 5},
                                           {"menu", 22}, {"opener", 2}, {"path", 8},       {"resources", 1},
                                           {"tray", 11}, {"webview", 4}, {"window", 26}};
    EXPECT_EQ(per_group, expected);
}

TEST(PermissionTables, EveryEntryIsLocalInWindowMain) {
    for (const auto& n : allowed_commands()) {
        auto entries = allowed_entries(n);
        ASSERT_EQ(entries.size(), 1u) << n;
        EXPECT_EQ(entries[0].origin, OriginKind::Local) << n;
        ASSERT_EQ(entries[0].windows.size(), 1u);
        EXPECT_EQ(entries[0].windows[0], "main");
        EXPECT_TRUE(entries[0].webviews.empty());
    }
}

// These names must have no entry, including the non-plugin "exec".
TEST(PermissionTables, CommandsWithoutEntries) {
    for (const char* name : {"plugin:window|close", "plugin:window|set_title", "plugin:window|show",
                             "plugin:window|set_focus", "plugin:window|hide", "plugin:dialog|confirm",
                             "plugin:dialog|ask", "plugin:opener|open_path", "plugin:window|set_size", "exec"})
        EXPECT_TRUE(allowed_entries(name).empty()) << name;
    for (const char* name : {"plugin:window|title", "plugin:app|shell_version", "plugin:event|listen",
                             "plugin:window|internal_toggle_maximize", "plugin:dialog|message",
                             "plugin:opener|open_url", "plugin:resources|close"})
        EXPECT_FALSE(allowed_entries(name).empty()) << name;
}

TEST(PermissionTables, OpenerScope) {
    auto scope = opener_url_scope();
    ASSERT_EQ(scope.size(), 4u);
    EXPECT_EQ(scope[0], "mailto:*");
    EXPECT_EQ(scope[3], "https://*");
    struct Case {
        const char* url;
        bool allowed;
    } cases[] = {
        {"https://example.org/a?b#c", true}, {"http://localhost:5001/", true}, {"mailto:a@b.example", true},
        {"tel:+123", true},                  {"file:///etc/passwd", false},    {"javascript:alert(1)", false},
        {"brenik://localhost/index.html", false}, {"HTTPS://x", false},        {"ftp://x", false},
        {"", false},                         {"http:/x", false},
    };
    for (const auto& c : cases) EXPECT_EQ(opener_allows(c.url), c.allowed) << c.url;
}

// `*` matches any run of characters, even an empty one. "a*b*c" fails on "acb" because the text
// must end in "c" after a "b".
TEST(GlobMatch, Cases) {
    struct Case {
        const char* pattern;
        const char* text;
        bool match;
    } cases[] = {
        {"main", "main", true}, {"main", "mainx", false}, {"main", "", false}, {"*", "", true},
        {"m*n", "main", true},  {"m*n", "mai", false},     {"a*b*c", "aXbYbZc", true}, {"a*b*c", "acb", false},
        {"http://*", "http://a/b/c", true},
    };
    for (const auto& c : cases) EXPECT_EQ(glob_match(c.pattern, c.text), c.match) << c.pattern << " / " << c.text;
}

}  // namespace
}  // namespace brenik::config
