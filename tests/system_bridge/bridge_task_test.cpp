#include "system_bridge/bridge_task.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "fake_actions.h"
#include "platform/json_reader.h"
#include "platform/log.h"
#include "support/fixtures.h"
#include "support/ws_peer.h"
#include "writer_fakes.h"

namespace brenik::system_bridge {
namespace {

using namespace std::chrono_literals;
using test::WsPeer;
using Kind = WsPeer::Frame::Kind;

const std::string kHello =
    R"({"capabilities":["chat","system","macos.applescript","macos.cliclick"],"deviceId":"ba7816bf8f01cfea",)"
    R"("deviceName":"abc","platform":"macos","type":"client.hello","version":"0.1.0"})";
constexpr std::string_view kBridge = "brenik_app_lib::system_bridge: system_bridge: ";

// A bridge with short timings against fake tools ("abc", no en0) and recorded desktop actions.
class Bridge : public ::testing::Test {
protected:
    Bridge() {
        tools.add("hostname", "echo abc");
        tools.add("ifconfig", "exit 1");
        options.timing = {.first_backoff = 20ms, .max_backoff = 160ms, .heartbeat = 60s, .request_limit = 60s};
        options.actions = actions;
    }
    ~Bridge() override {
        task.abort();
        runtime.shutdown();
        log::set_filter("info");
    }

    void start(std::string url, std::optional<std::string> token = std::nullopt) {
        task = runtime.spawn(run_system_bridge(runtime, std::move(url), std::move(token), options));
    }

    // Texts one session received, in order.
    static std::vector<std::string> texts_of(const WsPeer& peer, int session) { return peer.texts(session); }
    static bool has_texts(const WsPeer& peer, int session, std::size_t n) { return texts_of(peer, session).size() >= n; }

    // The "reconnecting in" waits logged so far.
    std::vector<std::string> waits() const {
        std::vector<std::string> out;
        for (auto& l : capture.lines())
            if (auto at = l.find("reconnecting in "); at != std::string::npos) out.push_back(l.substr(at + 16));
        return out;
    }
    bool wait_for_log(std::string_view text, std::chrono::milliseconds timeout = 10s) const {
        for (auto end = std::chrono::steady_clock::now() + timeout; std::chrono::steady_clock::now() < end;) {
            if (capture.contains(text)) return true;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }
    bool wait_for_waits(std::size_t n) const {
        for (auto end = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < end;) {
            if (waits().size() >= n) return true;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }

    test::FakeTools tools;
    log::Capture capture;
    std::shared_ptr<fakes::RecordingActions> actions = std::make_shared<fakes::RecordingActions>();
    BridgeOptions options;
    rt::Runtime runtime{2};
    rt::Task task;
};

TEST_F(Bridge, AnnouncesItselfOnEveryConnection) {
    WsPeer peer;
    start(peer.url());
    ASSERT_TRUE(peer.wait_for([](const WsPeer& p) { return has_texts(p, 1, 1); }));
    EXPECT_TRUE(capture.contains(fmt::format("INFO {}starting (url={} device=abc platform=macos)", kBridge, peer.url())));
    EXPECT_TRUE(capture.contains(fmt::format("INFO {}connected", kBridge)));
    peer.close();
    ASSERT_TRUE(peer.wait_for([](const WsPeer& p) { return has_texts(p, 2, 1); }));
    EXPECT_EQ(texts_of(peer, 1), std::vector<std::string>{kHello});
    EXPECT_EQ(texts_of(peer, 2), std::vector<std::string>{kHello});
    EXPECT_TRUE(capture.contains(fmt::format("INFO {}peer closed", kBridge)));
    EXPECT_TRUE(capture.contains(fmt::format("INFO {}connection ended cleanly", kBridge)));
}

TEST_F(Bridge, StaysConnectedWhileIdle) {
    WsPeer peer;
    start(peer.url());
    ASSERT_TRUE(peer.wait_for([](const WsPeer& p) { return has_texts(p, 1, 1); }));
    std::this_thread::sleep_for(2500ms);
    EXPECT_EQ(peer.sessions(), 1);
    EXPECT_TRUE(waits().empty());
}

TEST_F(Bridge, AnswersJsonPingsAndWebSocketPings) {
    WsPeer peer;
    start(peer.url());
    ASSERT_TRUE(peer.wait_for([](const WsPeer& p) { return has_texts(p, 1, 1); }));
    peer.send_text(R"({"type":"ping"})");
    peer.send_text(R"({"type":"Ping"})");
    peer.send_text(R"({"type":"PING","x":1})");
    peer.send_text(R"({"x":[1,2],"type":"ping","x":3})");
    peer.send_ping("p-123");
    peer.send_binary(R"({"type":"ping"})");
    peer.send_text(R"({"type":"system.request","requestId":"end","action":"system.info"})");
    ASSERT_TRUE(peer.wait_for([](const WsPeer& p) { return has_texts(p, 1, 4); }));
    std::this_thread::sleep_for(100ms);  // room for a stray extra reply
    auto texts = texts_of(peer, 1);
    ASSERT_EQ(texts.size(), 4u);
    EXPECT_EQ(texts[1], R"({"type":"pong"})");
    EXPECT_EQ(texts[2], R"({"type":"pong"})");
    EXPECT_EQ(texts[3], R"({"type":"system.response","requestId":"end","ok":true,"result":{}})");
    std::vector<std::string> pongs;
    for (auto& f : peer.frames())
        if (f.kind == Kind::Pong) pongs.push_back(f.data);
    EXPECT_EQ(pongs, std::vector<std::string>{"p-123"});
}

TEST_F(Bridge, LogsWelcomeWithTheConnectionIdInDebugForm) {
    WsPeer peer;
    start(peer.url());
    ASSERT_TRUE(peer.wait_for([](const WsPeer& p) { return has_texts(p, 1, 1); }));
    peer.send_text(R"({"type":"client.welcome","connectionId":"abc"})");
    peer.send_text(R"({"type":"client.welcome"})");
    peer.send_text(R"({"type":"client.welcome","connectionId":null})");
    peer.send_text(R"({"type":"client.welcome","connectionId":"q\"b\\n\n"})");
    ASSERT_TRUE(wait_for_log(R"(welcome (connection_id=Some("q\"b\\n\n")))"));
    auto lines = capture.lines();
    std::vector<std::string> welcomes;
    for (auto& l : lines)
        if (l.find("welcome (") != std::string::npos) welcomes.push_back(l);
    EXPECT_EQ(welcomes, (std::vector<std::string>{
                            fmt::format(R"(INFO {}welcome (connection_id=Some("abc")))", kBridge),
                            fmt::format("INFO {}welcome (connection_id=None)", kBridge),
                            fmt::format("INFO {}welcome (connection_id=None)", kBridge),
                            fmt::format(R"(INFO {}welcome (connection_id=Some("q\"b\\n\n")))", kBridge)}));
    EXPECT_EQ(texts_of(peer, 1).size(), 1u);  // nothing is answered
}

TEST_F(Bridge, DropsUnparseableFramesWithADebugLine) {
    log::set_filter("debug");
    WsPeer peer;
    start(peer.url());
    ASSERT_TRUE(peer.wait_for([](const WsPeer& p) { return has_texts(p, 1, 1); }));
    peer.send_text("hello");
    peer.send_text(R"({"type":"system.request","requestId":5,"action":"system.info"})");
    peer.send_text(R"({"type":"system.request","action":"system.info"})");
    peer.send_text(R"(["system.request","1","system.info"])");
    peer.send_text(R"({"type":"system.request","requestId":"ok","action":"system.info"})");
    ASSERT_TRUE(peer.wait_for([](const WsPeer& p) { return has_texts(p, 1, 2); }));
    std::this_thread::sleep_for(100ms);
    auto texts = texts_of(peer, 1);
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_NE(texts[1].find(R"("requestId":"ok")"), std::string::npos);
    EXPECT_TRUE(capture.contains(fmt::format("DEBUG {}unparseable frame: expected value at line 1 column 1 (hello)", kBridge)));
    EXPECT_TRUE(capture.contains(fmt::format(
        R"(DEBUG {}unparseable frame: invalid type: integer `5`, expected a string at line 1 column 38 ({{"type":"system.request","requestId":5,"action":"system.info"}}))",
        kBridge)));
    EXPECT_TRUE(capture.contains("missing field `requestId`"));
    EXPECT_TRUE(capture.contains("invalid type: sequence, expected a map"));
}

TEST_F(Bridge, SlowRequestsRunTogetherWhileReadingAndHeartbeatGoOn) {
    options.timing.heartbeat = 50ms;
    std::promise<void> release;
    auto released = release.get_future().share();
    std::atomic<int> started{0};
    actions->answer = [&, released](const std::string&) -> ActionResult {
        ++started;
        released.wait();
        return Json{{"done", true}};
    };
    WsPeer peer;
    start(peer.url());
    ASSERT_TRUE(peer.wait_for([](const WsPeer& p) { return has_texts(p, 1, 1); }));
    peer.send_text(R"({"type":"system.request","requestId":"a","action":"app.frontmost"})");
    peer.send_text(R"({"type":"system.request","requestId":"b","action":"mouse.position"})");
    for (int i = 0; i < 2000 && started < 2; ++i) std::this_thread::sleep_for(5ms);
    ASSERT_EQ(started.load(), 2);  // both actions are running at once
    peer.send_text(R"({"type":"ping"})");
    ASSERT_TRUE(peer.wait_for([](const WsPeer& p) { return has_texts(p, 1, 2); }));
    EXPECT_EQ(texts_of(peer, 1)[1], R"({"type":"pong"})");
    auto pings = [](const WsPeer& p) {
        int n = 0;
        for (auto& f : p.frames()) n += f.kind == Kind::Ping && f.data == "brenik";
        return n;
    };
    ASSERT_TRUE(peer.wait_for([&](const WsPeer& p) { return pings(p) >= 2; }));
    release.set_value();
    ASSERT_TRUE(peer.wait_for([](const WsPeer& p) { return has_texts(p, 1, 4); }));
    auto texts = texts_of(peer, 1);
    std::sort(texts.begin() + 2, texts.end());
    EXPECT_EQ(texts[2], R"({"type":"system.response","requestId":"a","ok":true,"result":{"done":true}})");
    EXPECT_EQ(texts[3], R"({"type":"system.response","requestId":"b","ok":true,"result":{"done":true}})");
}

TEST_F(Bridge, TimeoutReplyWhileTheActionGoesOnAndNoSecondReply) {
    options.timing.request_limit = 1s;
    std::promise<void> release;
    auto released = release.get_future().share();
    actions->answer = [&, released](const std::string&) -> ActionResult {
        released.wait();
        return Json::object();
    };
    WsPeer peer;
    start(peer.url());
    ASSERT_TRUE(peer.wait_for([](const WsPeer& p) { return has_texts(p, 1, 1); }));
    peer.send_text(R"({"type":"system.request","requestId":"t","action":"applescript.run","params":{"script":"delay 90"}})");
    ASSERT_TRUE(peer.wait_for([](const WsPeer& p) { return has_texts(p, 1, 2); }));
    EXPECT_EQ(texts_of(peer, 1)[1], R"({"type":"system.response","requestId":"t","ok":false,"error":"local timeout 1s"})");
    release.set_value();
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(texts_of(peer, 1).size(), 2u);
}

TEST_F(Bridge, ReplyOfAnEndedConnectionIsNotCarriedOver) {
    std::promise<void> release;
    auto released = release.get_future().share();
    std::atomic<bool> finished{false};
    actions->answer = [&, released](const std::string&) -> ActionResult {
        released.wait();
        finished = true;
        return Json::object();
    };
    WsPeer peer;
    start(peer.url());
    ASSERT_TRUE(peer.wait_for([](const WsPeer& p) { return has_texts(p, 1, 1); }));
    peer.send_text(R"({"type":"system.request","requestId":"old","action":"system.info"})");
    for (int i = 0; i < 2000 && actions->calls().empty(); ++i) std::this_thread::sleep_for(5ms);
    peer.close();
    ASSERT_TRUE(peer.wait_for([](const WsPeer& p) { return has_texts(p, 2, 1); }));
    release.set_value();
    for (int i = 0; i < 2000 && !finished; ++i) std::this_thread::sleep_for(5ms);
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(texts_of(peer, 2), std::vector<std::string>{kHello});
}

TEST_F(Bridge, BackoffDoublesAfterErrorsUpToTheCeiling) {
    start(fmt::format("ws://127.0.0.1:{}/", test::free_port()));
    ASSERT_TRUE(wait_for_waits(6));
    auto w = waits();
    w.resize(6);
    EXPECT_EQ(w, (std::vector<std::string>{"20ms", "40ms", "80ms", "160ms", "160ms", "160ms"}));
    EXPECT_TRUE(capture.contains(fmt::format("WARN {}connection error: connect: ", kBridge)));
    EXPECT_FALSE(capture.contains("ended cleanly"));
}

TEST_F(Bridge, CleanEndResetsTheBackoff) {
    options.client.handshake_timeout = 500ms;  // the stalled handshakes below end as errors
    WsPeer peer;
    start(peer.url());
    for (int s = 1; s <= 3; ++s) {
        ASSERT_TRUE(peer.wait_for([s](const WsPeer& p) { return has_texts(p, s, 1); }));
        if (s == 3) peer.stall(true);  // from now on every handshake times out
        peer.close();
    }
    ASSERT_TRUE(wait_for_waits(6));
    auto w = waits();
    w.resize(6);
    EXPECT_EQ(w, (std::vector<std::string>{"20ms", "20ms", "20ms", "40ms", "80ms", "160ms"}));
}

TEST_F(Bridge, RefusesPlainWsToANonLoopbackHost) {
    start("ws://192.0.2.1:9/bridge", "secret");
    ASSERT_TRUE(wait_for_waits(2));
    EXPECT_TRUE(capture.contains(fmt::format(
        "WARN {}connection error: connect: plain ws:// is refused for a non-loopback host; use wss://", kBridge)));
    for (auto& l : capture.lines()) EXPECT_EQ(l.find("secret"), std::string::npos) << l;
}

TEST_F(Bridge, InvalidUrlIsRetriedForEver) {
    start("http://127.0.0.1/x");
    ASSERT_TRUE(wait_for_waits(3));
    EXPECT_TRUE(capture.contains(fmt::format("WARN {}connection error: invalid url: ", kBridge)));
}

struct CookieCase {
    const char* name;
    std::optional<std::string> token;
    std::optional<std::string> cookie;
};

class BridgeCookie : public Bridge, public ::testing::WithParamInterface<CookieCase> {};

TEST_P(BridgeCookie, TokenTravelsOnlyInTheCookieHeader) {
    WsPeer peer;
    start(peer.url(), GetParam().token);
    ASSERT_TRUE(peer.wait_for([](const WsPeer& p) { return has_texts(p, 1, 1); }));
    auto hs = peer.handshakes();
    ASSERT_FALSE(hs.empty());
    EXPECT_EQ(hs[0].header("Cookie"), GetParam().cookie);
    if (GetParam().token && !GetParam().token->empty())
        for (auto& l : capture.lines()) EXPECT_EQ(l.find(*GetParam().token), std::string::npos) << l;
}

INSTANTIATE_TEST_SUITE_P(Cases, BridgeCookie,
                         ::testing::Values(CookieCase{"none", std::nullopt, std::nullopt},
                                           CookieCase{"token", "s3cr3t-tok", "token=s3cr3t-tok"},
                                           CookieCase{"empty", "", "token="},
                                           CookieCase{"tab", "a\tb", "token=a\tb"},
                                           CookieCase{"line_feed", "s3cr3t\nSet: x", std::nullopt},
                                           CookieCase{"delete", std::string("s3cr3t\x7f"), std::nullopt}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Bridge, WssWithTheSystemChecksPlusATrustedTestAuthority) {
    WsPeer peer(WsPeer::Options{.tls = true});
    options.client.extra_ca_pem = {peer.ca_pem()};
    start(peer.url(), "t");
    ASSERT_TRUE(peer.wait_for([](const WsPeer& p) { return has_texts(p, 1, 1); }));
    EXPECT_EQ(texts_of(peer, 1), std::vector<std::string>{kHello});
}

TEST_F(Bridge, WssRefusesAnUntrustedCertificate) {
    WsPeer peer(WsPeer::Options{.tls = true});
    start(peer.url());
    ASSERT_TRUE(wait_for_waits(1));
    EXPECT_TRUE(capture.contains("connection error: connect: "));
    EXPECT_TRUE(texts_of(peer, 1).empty());
}

struct HostCase {
    const char* host;
    bool loopback;
};

TEST(LoopbackHost, OnlyLocalhostAndLoopbackAddresses) {
    for (auto [host, expected] : {HostCase{"localhost", true}, HostCase{"LocalHost", true}, HostCase{"127.0.0.1", true},
                                  HostCase{"127.1.2.3", true}, HostCase{"::1", true}, HostCase{"0.0.0.0", false},
                                  HostCase{"10.0.0.1", false}, HostCase{"192.168.1.10", false}, HostCase{"::", false},
                                  HostCase{"localhost.example.com", false}, HostCase{"example.com", false},
                                  HostCase{"127.0.0.1.nip.io", false}, HostCase{"", false}})
        EXPECT_EQ(loopback_host(host), expected) << host;
}

TEST(Heartbeat, PingsUntilASendFailsThenEnds) {
    rt::Runtime runtime{2};
    auto log = std::make_shared<fakes::FrameLog>();
    auto sender = std::make_shared<BridgeSender>(runtime.executor(), std::make_unique<fakes::RecordingWriter>(log));
    rt::Task beat = runtime.spawn(run_bridge_heartbeat(sender, 20ms));
    EXPECT_TRUE(log->snapshot().empty());  // no ping at the start
    ASSERT_TRUE(log->wait_for_count(3));
    for (auto& f : log->snapshot()) EXPECT_EQ(f, (fakes::Frame{"ping", "brenik"}));
    {
        std::lock_guard lock(log->mu);
        log->fail = true;
    }
    for (int i = 0; i < 2000 && !beat.finished(); ++i) std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(beat.finished());
    runtime.shutdown();
}

}  // namespace
}  // namespace brenik::system_bridge
