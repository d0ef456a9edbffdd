// The headless program routes each request by its "origin" member through the same code as the window.
#include <gtest/gtest.h>

#include "config/endpoints.h"
#include "support/fixtures.h"

namespace brenik::test {
namespace {

// The origin decides each verdict. With no origin, an unknown name is "not found", window title
// reaches its handler, and dialog confirm is refused. A foreign origin is refused outright. A path
// under the last configured endpoint gets "not found" for unknown names but is still refused
// plugin:window|title.
TEST(HeadlessRouting, OriginPerRequest) {
    Driver d;
    struct Case {
        Json request;
        Json error;
    } cases[] = {
        {{{"id", 1}, {"cmd", "no_such_command"}}, "Command no_such_command not found"},
        {{{"id", 2}, {"cmd", "no_such_command"}, {"origin", "https://attacker.example/"}},
         "Command no_such_command not allowed by ACL"},
        {{{"id", 3}, {"cmd", "no_such_command"}, {"origin", std::string(config::ENDPOINTS.back().url) + "/dashboard"}},
         "Command no_such_command not found"},
        {{{"id", 4}, {"cmd", "plugin:window|title"}, {"origin", std::string(config::ENDPOINTS.back().url) + "/"}},
         "Command plugin:window|title not allowed by ACL"},
        {{{"id", 5}, {"cmd", "plugin:dialog|confirm"}}, "Command plugin:dialog|confirm not allowed by ACL"},
        {{{"id", 6}, {"cmd", "plugin:window|title"}}, "window not found: main"},
    };
    for (const auto& c : cases) {
        d.send(c.request);
        // Each reply is picked out by its id.
        auto reply = d.wait_for([&](const Json& j) { return j.value("id", Json()) == c.request["id"]; });
        ASSERT_TRUE(reply) << c.request.dump();
        EXPECT_EQ((*reply)["ok"], false) << c.request.dump();
        EXPECT_EQ((*reply)["error"], c.error) << c.request.dump();
    }
    d.send({{"id", 7}, {"cmd", "plugin:app|version"}});
    auto v = d.wait_for([](const Json& j) { return j.value("id", 0) == 7; });
    ASSERT_TRUE(v);
    EXPECT_EQ((*v)["value"], "0.1.0");
    d.close_input();
    EXPECT_EQ(d.wait_exit(), 0);
}

TEST(HeadlessRouting, StartupRecordsInOrder) {
    Driver d;
    d.close_input();
    ASSERT_EQ(d.wait_exit(), 0);
    std::string log = d.stderr_text();
    auto a = log.find("P1 executor: ready"), b = log.find("P2 sync: ready (idle, awaiting sync_connect)"),
         c = log.find("P3 system: ready (clipboard / applescript / cliclick / app)");
    // A missing P1 or P2 record gives npos, the largest value, which makes one of the two
    // comparisons below fail, so only P3 needs an explicit presence check.
    ASSERT_NE(c, std::string::npos) << log;
    EXPECT_LT(a, b);
    EXPECT_LT(b, c);
}

}  // namespace
}  // namespace brenik::test
