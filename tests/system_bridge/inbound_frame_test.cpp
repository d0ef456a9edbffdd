#include "system_bridge/inbound_frame.h"

#include <gtest/gtest.h>

namespace brenik::system_bridge {
namespace {

TEST(InboundFrame, SystemRequestWithParams) {
    auto f = parse_inbound_frame(R"({"type":"system.request","requestId":"7","action":"mouse.position","params":{"a":[1,"b"]},"x":1,"x":2})");
    ASSERT_TRUE(f.has_value()) << f.error().display();
    auto* r = std::get_if<SystemRequest>(&*f);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->request_id, "7");
    EXPECT_EQ(r->action, "mouse.position");
    EXPECT_EQ(r->params, (Json{{"a", Json::array({1, "b"})}}));
}

TEST(InboundFrame, SystemRequestWithoutParamsHasNull) {
    auto f = parse_inbound_frame(R"({"requestId":"1","action":"a","type":"system.request"})");
    ASSERT_TRUE(f.has_value()) << f.error().display();
    EXPECT_TRUE(std::get<SystemRequest>(*f).params.is_null());
}

struct WelcomeCase {
    const char* text;
    std::string debug;
};

class WelcomeFrames : public ::testing::TestWithParam<WelcomeCase> {};

TEST_P(WelcomeFrames, ConnectionIdDebugForm) {
    auto f = parse_inbound_frame(GetParam().text);
    ASSERT_TRUE(f.has_value()) << f.error().display();
    EXPECT_EQ(connection_id_debug(std::get<Welcome>(*f).connection_id), GetParam().debug);
}

INSTANTIATE_TEST_SUITE_P(Cases, WelcomeFrames,
                         ::testing::Values(WelcomeCase{R"({"type":"client.welcome"})", "None"},
                                           WelcomeCase{R"({"type":"client.welcome","connectionId":null})", "None"},
                                           WelcomeCase{R"({"type":"client.welcome","connectionId":"abc"})", R"(Some("abc"))"},
                                           WelcomeCase{R"({"type":"client.welcome","connectionId":"a\"b\\c\nd"})",
                                                       R"(Some("a\"b\\c\nd"))"}));

struct KindCase {
    const char* text;
    std::size_t index;  // 2 = Ping, 3 = Other
};

class TagSelects : public ::testing::TestWithParam<KindCase> {};

TEST_P(TagSelects, ExactTypeTexts) {
    auto f = parse_inbound_frame(GetParam().text);
    ASSERT_TRUE(f.has_value()) << f.error().display();
    EXPECT_EQ(f->index(), GetParam().index);
}

INSTANTIATE_TEST_SUITE_P(Cases, TagSelects,
                         ::testing::Values(KindCase{R"({"type":"ping"})", 2}, KindCase{R"({"type":"ping","n":1,"n":2})", 2},
                                           KindCase{R"({"type":"Ping"})", 3}, KindCase{R"({"type":"PING"})", 3},
                                           KindCase{R"({"type":"system.Request","requestId":5})", 3},
                                           KindCase{R"({"type":""})", 3}));

struct BadCase {
    const char* text;
    std::string error;
};

class Unparseable : public ::testing::TestWithParam<BadCase> {};

TEST_P(Unparseable, ReaderMessage) {
    auto f = parse_inbound_frame(GetParam().text);
    ASSERT_FALSE(f.has_value());
    EXPECT_EQ(f.error().display(), GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Unparseable,
    ::testing::Values(
        BadCase{"hello", "expected value at line 1 column 1"},
        BadCase{R"({"type":"ping"} {})", "trailing characters at line 1 column 17"},
        BadCase{R"(["ping"])", "invalid type: sequence, expected a map at line 1 column 0"},
        BadCase{R"("ping")", "invalid type: string \"ping\", expected a map at line 1 column 6"},
        BadCase{R"({"kind":"ping"})", "missing field `type` at line 1 column 15"},
        BadCase{R"({"type":5})", "invalid type: integer `5`, expected a string at line 1 column 9"},
        BadCase{R"({"type":"ping","type":"ping"})", "duplicate field `type` at line 1 column 28"},
        BadCase{R"({"type":"system.request","action":"a"})", "missing field `requestId` at line 1 column 38"},
        BadCase{R"({"type":"system.request","requestId":7,"action":"a"})",
                "invalid type: integer `7`, expected a string at line 1 column 38"},
        BadCase{R"({"type":"system.request","requestId":"7"})", "missing field `action` at line 1 column 41"},
        BadCase{R"({"type":"system.request","requestId":"7","action":"a","action":"b"})",
                "duplicate field `action` at line 1 column 62"},
        BadCase{R"({"type":"client.welcome","connectionId":5})",
                "invalid type: integer `5`, expected a string at line 1 column 41"}));

}  // namespace
}  // namespace brenik::system_bridge
