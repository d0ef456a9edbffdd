/*
 * Tests how requests from web pages are routed by the page's origin. origin_of reduces a URL to
 * scheme, lowercased host and any non-default port. classify_origin sorts that origin into Local,
 * Endpoint or Foreign. route_request then applies per-origin and per-window permissions before
 * dispatching to built-in handlers on a FakeApp. The route helper attaches a reply callback and
 * reads the recorded result back. Exact error strings separate commands refused by the ACL from
 * permitted commands the shell does not offer.
 */
#include "lib/routing.h"

#include <gtest/gtest.h>

#include "config/endpoints.h"
#include "fake_desktop.h"

namespace brenik::test {
namespace {

// Result of one routed request as seen by the reply callback; answered stays false if no reply was
// sent.
struct Answer {
    bool ok = false;
    Json value;
    bool answered = false;
};

// Builds a Request with a default of window main, routes it and returns what the callback
// recorded. The Answer lives in a shared_ptr so the callback's copy stays valid as long as the
// request holds it. The returned copy reflects only replies sent before route_request returns.
Answer route(FakeApp& f, std::string cmd, std::string origin, Json args = Json::object(), std::string window = "main") {
    auto answer = std::make_shared<Answer>();
    Request r{std::move(cmd), std::move(args), std::move(origin), [answer](Reply reply) {
                  answer->answered = true;
                  answer->ok = reply.ok;
                  // The reply carries JSON text, and parsing it lets cases compare against
                  // strings, booleans or null directly.
                  answer->value = Json::parse(reply.json);
              }};
    // The window name takes part in the permission check, as the other-window case below shows.
    r.window = std::move(window);
    route_request(f.app, std::move(r));
    return *answer;
}

// URL of the bundled local page; requests from it classify as Local.
constexpr const char* kSplash = "brenik://localhost/index.html";

TEST(Origins, OriginOf) {
    struct Case {
        const char* url;
        std::optional<std::string> origin;
    } cases[] = {
        {"https://cloud.brenik.example/dashboard", "https://cloud.brenik.example"},
        {"https://cloud.brenik.example:443/x", "https://cloud.brenik.example"},
        {"HTTP://LocalHost:5001/dashboard?a=1#b", "http://localhost:5001"},
        {"http://localhost:80/", "http://localhost"},
        {"http://localhost:8080", "http://localhost:8080"},
        {"brenik://localhost/index.html", "brenik://localhost"},
        {"about:blank", std::nullopt},
        {"", std::nullopt},
        {"not a url", std::nullopt},
        {"file:///etc/passwd", std::nullopt},
    };
    // Default ports are dropped (443 for https, 80 for http), scheme and host are lowercased, and
    // path, query and fragment are discarded. about:, file: and unparsable text yield no origin.
    for (const auto& c : cases) EXPECT_EQ(origin_of(c.url), c.origin) << c.url;
}

TEST(Origins, Classification) {
    EXPECT_EQ(classify_origin(kSplash), PageOrigin::Local);
    EXPECT_EQ(classify_origin("brenik://localhost/dashboard"), PageOrigin::Local);
    // Every configured endpoint must classify as Endpoint, whatever path follows it.
    for (const auto& e : config::ENDPOINTS) {
        EXPECT_EQ(classify_origin(std::string(e.url) + "/dashboard"), PageOrigin::Endpoint) << e.url;
        EXPECT_EQ(classify_origin(std::string(e.url) + "/"), PageOrigin::Endpoint) << e.url;
    }
    struct Case {
        const char* url;
        PageOrigin kind;
    } cases[] = {
        {"brenik://evil/index.html", PageOrigin::Foreign},
        {"https://cloud.brenik.example.attacker.example/", PageOrigin::Foreign},
        {"http://cloud.brenik.example/dashboard", PageOrigin::Foreign},  // scheme is part of the origin
        {"https://cloud.brenik.example:8443/", PageOrigin::Foreign},
        {"http://localhost:5002/dashboard", PageOrigin::Foreign},
        {"https://localhost:5001/dashboard", PageOrigin::Foreign},
        {"https://user@attacker.example/", PageOrigin::Foreign},
        {"about:blank", PageOrigin::Foreign},
        {"", PageOrigin::Foreign},
    };
    // Matching is by exact origin: a longer host, another scheme or port, or userinfo placed
    // before a different host each make the page Foreign.
    for (const auto& c : cases) EXPECT_EQ(classify_origin(c.url), c.kind) << c.url;
    // localhost:5001 counts as an endpoint only in a dev build, so the expectation follows
    // config::kDevBuild.
    EXPECT_EQ(classify_origin("http://localhost:5001/dashboard"),
              config::kDevBuild ? PageOrigin::Endpoint : PageOrigin::Foreign);
}

// An unknown command from a Local or Endpoint page reaches lookup and is reported not found. The
// same command from a Foreign page is refused by the ACL instead, so the ACL check comes before
// command lookup.
TEST(Routing, ProgramCommandsByOrigin) {
    FakeApp f;
    std::string cloud = std::string(config::ENDPOINTS.back().url) + "/dashboard";
    struct Case {
        std::string origin;
        std::string error;
    } cases[] = {
        {kSplash, "Command no_such_command not found"},
        {cloud, "Command no_such_command not found"},
        {"https://attacker.example/page", "Command no_such_command not allowed by ACL"},
        {"about:blank", "Command no_such_command not allowed by ACL"},
    };
    for (const auto& c : cases) {
        auto a = route(f, "no_such_command", c.origin);
        ASSERT_TRUE(a.answered) << c.origin;
        EXPECT_FALSE(a.ok);
        EXPECT_EQ(a.value, c.error) << c.origin;
    }
}

// Built-ins are granted only to Local pages in window main. Even there, some commands are refused
// by the tables, and menu|new passes them but is not implemented by this shell.
TEST(Routing, BuiltinsAreForLocalPagesOfWindowMain) {
    FakeApp f;
    // Gives the title query a known value to return.
    f.shell.main->title_text = "Brenik";
    std::string cloud = std::string(config::ENDPOINTS.back().url) + "/dashboard";
    struct Case {
        std::string cmd, origin, window;
        bool ok;
        Json value;
    } cases[] = {
        {"plugin:window|title", kSplash, "main", true, "Brenik"},
        {"plugin:window|title", cloud, "main", false, "Command plugin:window|title not allowed by ACL"},
        {"plugin:window|title", "https://attacker.example/", "main", false,
         "Command plugin:window|title not allowed by ACL"},
        {"plugin:window|title", kSplash, "other", false, "Command plugin:window|title not allowed by ACL"},
        {"plugin:window|close", kSplash, "main", false, "Command plugin:window|close not allowed by ACL"},
        {"plugin:dialog|confirm", kSplash, "main", false, "Command plugin:dialog|confirm not allowed by ACL"},
        {"plugin:event|listen", cloud, "main", false, "Command plugin:event|listen not allowed by ACL"},
        // allowed by the tables, not offered by this shell
        {"plugin:menu|new", kSplash, "main", false, "Command plugin:menu|new not found"},
        {"plugin:app|version", kSplash, "main", true, "0.1.0"},
        {"plugin:app|name", kSplash, "main", true, "Brenik"},
        {"plugin:app|identifier", kSplash, "main", true, "com.brenik.desktop"},
        {"plugin:app|shell_version", kSplash, "main", true, "0.1.0"},
        {"plugin:window|is_visible", kSplash, "main", true, true},
        {"plugin:nope|x", kSplash, "main", false, "Command plugin:nope|x not allowed by ACL"},
    };
    for (const auto& c : cases) {
        auto a = route(f, c.cmd, c.origin, Json::object(), c.window);
        ASSERT_TRUE(a.answered) << c.cmd;
        EXPECT_EQ(a.ok, c.ok) << c.cmd << " from " << c.origin;
        EXPECT_EQ(a.value, c.value) << c.cmd << " from " << c.origin;
    }
}

// With the main window gone, a permitted window query still gets an answer: an error naming the
// missing window.
TEST(Routing, WindowQueryWithoutWindow) {
    FakeApp f;
    f.shell.main.reset();
    auto a = route(f, "plugin:window|title", kSplash);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.value, "window not found: main");
}

// The message dialog is recorded and answered with null without waiting for the user. A request
// without a message argument fails.
TEST(Routing, MessageDialogIsNotAwaited) {
    FakeApp f;
    auto a = route(f, "plugin:dialog|message", kSplash, {{"message", "hello"}});
    EXPECT_TRUE(a.ok);
    EXPECT_EQ(a.value, nullptr);
    // Each recorded dialog is title|message|kind, here the app name, the text and the default info
    // kind.
    EXPECT_EQ(f.shell.dialogs, std::vector<std::string>{"Brenik|hello|info"});
    auto missing = route(f, "plugin:dialog|message", kSplash, Json::object());
    EXPECT_FALSE(missing.ok);
}

// From a local page the opener accepts https, http, mailto and tel URLs, and rejects other schemes
// with a message naming the URL.
TEST(Routing, OpenerChecksItsScope) {
    FakeApp f;
    for (const char* url : {"https://example.org/", "mailto:a@b.example", "tel:123", "http://x.example"})
        EXPECT_TRUE(route(f, "plugin:opener|open_url", kSplash, {{"url", url}}).ok) << url;
    for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "smb://host/share"}) {
        auto a = route(f, "plugin:opener|open_url", kSplash, {{"url", url}});
        EXPECT_FALSE(a.ok) << url;
        EXPECT_EQ(a.value, std::string("Not allowed to open url ") + url);
    }
    // Only the four accepted URLs reached the shell; rejected ones never call it.
    EXPECT_EQ(f.shell.opened.size(), 4u);
    // From an endpoint page the opener is refused by the ACL, so the opened count stays at four.
    auto remote = route(f, "plugin:opener|open_url", std::string(config::ENDPOINTS.back().url) + "/",
                        {{"url", "https://example.org/"}});
    EXPECT_EQ(remote.value, "Command plugin:opener|open_url not allowed by ACL");
    EXPECT_EQ(f.shell.opened.size(), 4u);
}

}  // namespace
}  // namespace brenik::test
