// The sync link and the system bridge against hostile peers: garbage and oversized frames, handshakes
// that never complete, abrupt closes. The process keeps running, the link drops only the connection
// at fault and comes back with its back-off once a good peer answers again.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <optional>
#include <thread>

#include "platform/log.h"
#include "support/fixtures.h"
#include "support/ws_peer.h"
#include "sync/sync.h"
#include "system_bridge/bridge_task.h"
#include "system_bridge/fake_actions.h"

namespace brenik {
namespace {

using namespace std::chrono_literals;
using test::RawPeer;
using test::WsPeer;
using Script = RawPeer::Script;
using Events = std::vector<test::TestShell::Event>;

// Short enough for fast tests, long enough for a good loopback handshake on a loaded sanitizer build.
constexpr auto kHandshakeLimit = 750ms;
// How long the client waits for a peer to end the connection after a Close.
constexpr auto kCloseLimit = 250ms;

// The values after `marker` in the captured log lines ("retry in 40ms" -> "40ms").
std::vector<std::string> logged_after(const log::Capture& capture, std::string_view marker) {
    std::vector<std::string> out;
    for (const auto& l : capture.lines())
        if (auto at = l.find(marker); at != std::string::npos) out.push_back(l.substr(at + marker.size()));
    return out;
}

std::size_t count_lines(const log::Capture& capture, std::string_view text) {
    std::size_t n = 0;
    for (const auto& l : capture.lines()) n += l.find(text) != std::string::npos;
    return n;
}

// 2^63 - 1 payload bytes announced, none sent: must be refused from the header alone.
std::string huge_header() { return test::ws_frame_header(0x82, 0x7fffffffffffffffull); }

// Frames after the handshake that every client must refuse, ending the connection.
struct Violation {
    const char* name;
    std::string bytes;
};
std::vector<Violation> violations() {
    return {
        {"invalid_utf8_text", test::ws_frame(0x81, "ok \xff\xfe bad")},
        {"overlong_utf8_text", test::ws_frame(0x81, "\xc0\xaf")},
        {"reserved_bits", test::ws_frame(0xc1, "x")},
        {"unknown_opcode", test::ws_frame(0x83, "x")},
        {"masked_server_frame", std::string("\x81\x81\x01\x02\x03\x04\x79", 7)},
        {"long_control_frame", test::ws_frame(0x89, std::string(126, 'p'))},
        {"fragmented_ping", test::ws_frame(0x09, "p")},
        {"continuation_without_start", test::ws_frame(0x80, "x")},
        {"announces_2_pow_63", huge_header()},
        {"announces_17_mib", test::ws_frame_header(0x81, 17u * 1024 * 1024)},
        {"close_with_bad_code", test::ws_frame(0x88, std::string("\x03\xe7", 2))},
    };
}

// Answers to the opening handshake that never make a connection.
struct BadHandshake {
    const char* name;
    Script script;
    bool slow;  // ends only through the handshake limit
};
std::vector<BadHandshake> bad_handshakes() {
    using H = Script::Handshake;
    std::string endless = "HTTP/1.1 101 Switching Protocols\r\n";
    for (int i = 0; i < 8000; ++i) endless += "X-Pad: aaaaaaaaaaaa\r\n";  // no end: above any header limit
    return {
        {"silent", {H::Silent, "", "", Script::Then::Hold}, true},
        {"half_response", {H::Bytes, "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n", "", Script::Then::Hold}, true},
        {"not_an_upgrade", {H::Bytes, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", "", Script::Then::Hold}, false},
        {"wrong_accept",
         {H::Bytes,
          "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
          "Sec-WebSocket-Accept: AAAAAAAAAAAAAAAAAAAAAAAAAAA=\r\n\r\n",
          "", Script::Then::Hold},
         false},
        {"garbage", {H::Bytes, std::string("\x16\x03\x01\x00\x05hello\r\n\r\n", 14), "", Script::Then::Hold}, false},
        {"endless_headers", {H::Bytes, endless, "", Script::Then::Hold}, false},
        {"closes_mid_response", {H::Bytes, "HTTP/1.1 101 Switch", "", Script::Then::Shutdown}, false},
        {"resets_mid_response", {H::Bytes, "HTTP/1.1 101 Switch", "", Script::Then::Reset}, false},
    };
}

// Ends of a connection that the peer brings about without a closing handshake.
struct AbruptEnd {
    const char* name;
    Script script;
};
std::vector<AbruptEnd> abrupt_ends() {
    using H = Script::Handshake;
    using T = Script::Then;
    std::string cut = test::ws_frame_header(0x81, 100) + std::string(10, 'c');  // a frame cut short
    return {
        {"fin_after_handshake", {H::Proper, "", "", T::Shutdown}},
        {"reset_after_handshake", {H::Proper, "", "", T::Reset}},
        {"fin_mid_frame", {H::Proper, "", cut, T::Shutdown}},
        {"reset_mid_frame", {H::Proper, "", cut, T::Reset}},
        {"fin_mid_header", {H::Proper, "", std::string("\x81\x7f\x00\x00", 4), T::Shutdown}},
        {"fin_after_a_message", {H::Proper, "", test::ws_frame(0x81, R"({"bye":1})"), T::Shutdown}},
    };
}

template <class Case>
std::string case_name(const ::testing::TestParamInfo<Case>& info) {
    return info.param.name;
}

// ---------------------------------------------------------------------------------------------------
// Sync link

class HostileSync : public ::testing::Test {
protected:
    void SetUp() override { log::set_filter("info"); }

    void start(std::size_t max_message = ws::kDefaultMaxMessageSize) {
        sync::SyncTimings t;
        t.first_backoff = 40ms;
        t.max_backoff = 160ms;
        t.heartbeat = 10min;
        ws::ClientOptions c;
        c.handshake_timeout = kHandshakeLimit;
        c.close_timeout = kCloseLimit;
        c.max_message_size = max_message;
        state = std::make_shared<sync::SyncState>(t, c);
        h.app.manage(state);
    }
    void connect(const std::string& url) {
        auto r = h.call("sync_connect", {{"args", {{"url", url}}}});
        ASSERT_TRUE(r.ok) << r.value;
    }
    // False when queued, true when handed to the connected link.
    bool send(const Json& message) {
        auto r = h.call("sync_send", {{"message", message}});
        EXPECT_TRUE(r.ok) << r.value;
        return r.value == true;
    }
    std::vector<Json> states() const { return h.shell.payloads("sync://state"); }
    std::vector<Json> messages() const { return h.shell.payloads("sync://message"); }
    std::size_t count_state(const std::string& s) const {
        std::size_t n = 0;
        for (const auto& e : states()) n += e["state"] == s;
        return n;
    }
    bool wait_state(const std::string& s, std::size_t at_least = 1, std::chrono::milliseconds timeout = 20s) {
        return h.shell.wait_for(
            [&](const Events& ev) {
                std::size_t n = 0;
                for (const auto& e : ev) n += e.name == "sync://state" && e.payload["state"] == s;
                return n >= at_least;
            },
            timeout);
    }
    Json status() { return h.call("sync_status").value; }

    log::Capture logs;
    test::Harness h;
    std::shared_ptr<sync::SyncState> state;
};

// Text the reader refuses is relayed as a JSON string; nothing of it ends the connection.
TEST_F(HostileSync, GarbageTextAndBinaryAreRelayedWithoutDroppingTheLink) {
    struct Garbage {
        const char* name;
        std::string text;
        bool json;  // relayed as the parsed value (else as the text itself)
    };
    std::string digits(100000, '7');
    const Garbage cases[] = {
        {"not_json", "hello {", false},
        {"trailing", "[1] [2]", false},
        {"wrong_shape", R"({"type":42,"requestId":[],"action":{}})", true},
        {"huge_exponent", "1e999999", false},
        {"huge_negative_exponent_array", "[-1e400]", false},
        {"hundred_thousand_digits", digits, false},
        {"u64_overflow", "18446744073709551616", true},
        {"deep_brackets", std::string(100000, '['), false},
        {"deep_balanced", std::string(50000, '[') + std::string(50000, ']'), false},
        {"deep_objects", [] {
             std::string s;
             for (int i = 0; i < 30000; ++i) s += R"({"a":)";
             return s;
         }(), false},
        {"nested_within_limit", std::string(100, '[') + std::string(100, ']'), true},
        {"lone_surrogate", R"("\ud800")", false},
        {"nul_bytes", std::string("a\0b", 3), false},
        {"empty", "", false},
        {"control_in_string", "\"a\x01" "b\"", false},
    };
    WsPeer peer;
    start();
    connect(peer.url());
    ASSERT_TRUE(wait_state("connected"));
    for (const auto& c : cases) peer.send_text(c.text);
    peer.send_binary(std::string("\x00\xff\xfe", 3));
    peer.send_binary("");
    peer.send_text("\"last\"");
    ASSERT_TRUE(test::eventually([&] { return messages().size() == std::size(cases) + 3; }, 30s))
        << messages().size();
    auto m = messages();
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        Json expected = cases[i].json ? Json::parse(cases[i].text) : Json(cases[i].text);
        EXPECT_EQ(m[i], expected);
    }
    EXPECT_EQ(m[std::size(cases)], (Json{{"data", "AP/+"}, {"type", "binary"}}));
    EXPECT_EQ(m[std::size(cases) + 1], (Json{{"data", ""}, {"type", "binary"}}));
    EXPECT_EQ(m.back(), "last");
    EXPECT_EQ(count_state("reconnecting"), 0u);
    EXPECT_EQ(peer.sessions(), 1);
    EXPECT_TRUE(send("still here"));
    ASSERT_TRUE(peer.wait_for([](const WsPeer& p) { return p.text_count() == 1; }));
    EXPECT_EQ(peer.texts(), std::vector<std::string>{"\"still here\""});
}

// The inbound limit is the documented 16 MiB: a message of exactly that size passes, one byte more ends
// the connection (announced, not read into memory), and the link comes back.
TEST_F(HostileSync, MessagesAboveTheInboundLimitDropTheConnection) {
    WsPeer peer;
    start();
    connect(peer.url());
    ASSERT_TRUE(wait_state("connected"));
    peer.send_binary(std::string(ws::kDefaultMaxMessageSize, 'a'));
    ASSERT_TRUE(test::eventually([&] { return messages().size() == 1; }, 60s));
    EXPECT_EQ(messages()[0]["data"].get<std::string>().size(), ws::kDefaultMaxMessageSize / 3 * 4 + 4);
    EXPECT_EQ(count_state("reconnecting"), 0u);

    peer.send_binary(std::string(ws::kDefaultMaxMessageSize + 1, 'b'));
    ASSERT_TRUE(wait_state("reconnecting", 1, 60s));
    ASSERT_TRUE(wait_state("connected", 2, 60s));
    EXPECT_EQ(messages().size(), 1u);
    EXPECT_EQ(logged_after(logs, "sync: read error: "),
              std::vector<std::string>{"The WebSocket message exceeded the locally configured limit"});
    EXPECT_EQ(states().back()["retries"], 0);
    EXPECT_EQ(peer.sessions(), 2);
}

// Protocol violations after a good handshake, one per connection, round after round: each drops only
// that connection; the back-off starts again at its first value after every successful connect.
class SyncViolation : public HostileSync, public ::testing::WithParamInterface<Violation> {};

TEST_P(SyncViolation, DropsTheConnectionAndReconnects) {
    RawPeer raw(Script{Script::Handshake::Proper, "", GetParam().bytes, Script::Then::Hold});
    start();
    connect(raw.url());
    ASSERT_TRUE(wait_state("reconnecting", 3));
    EXPECT_GE(raw.answered(), 3);
    EXPECT_GE(count_state("connected"), 3u);
    for (const auto& e : states()) {
        if (e["state"] != "reconnecting") continue;
        EXPECT_EQ(e["lastError"], "connection lost");
        EXPECT_EQ(e["retries"], 1);
    }
    // The line follows the state event.
    ASSERT_TRUE(test::eventually([&] { return logged_after(logs, "sync: lost connection, reconnecting in ").size() >= 3; }));
    auto lost = logged_after(logs, "sync: lost connection, reconnecting in ");
    for (const auto& w : lost) EXPECT_EQ(w, "40ms");
    EXPECT_GE(count_lines(logs, "WARN brenik_app_lib::sync: sync: read error: "), 3u);
    // The violation itself is the reason given, not the teardown that followed it.
    for (const auto& e : logged_after(logs, "sync: read error: ")) EXPECT_EQ(e.find("Operation canceled"), std::string::npos) << e;
    EXPECT_TRUE(messages().empty());
}

INSTANTIATE_TEST_SUITE_P(Frames, SyncViolation, ::testing::ValuesIn(violations()), case_name<Violation>);

// A handshake that never completes ends at the injected limit and counts as a failed connect; the
// queued messages wait and go out, in order, once a good peer answers on the same address.
class SyncHandshake : public HostileSync, public ::testing::WithParamInterface<BadHandshake> {};

TEST_P(SyncHandshake, GivesUpRetriesWithBackoffAndKeepsTheQueue) {
    std::optional<RawPeer> raw(std::in_place, GetParam().script);
    auto port = raw->port();
    start();
    ASSERT_FALSE(send("q1"));
    ASSERT_FALSE(send("q2"));
    auto began = std::chrono::steady_clock::now();
    connect(raw->url());
    ASSERT_TRUE(wait_state("reconnecting", 1));
    if (GetParam().slow) EXPECT_GE(std::chrono::steady_clock::now() - began, kHandshakeLimit - 100ms);
    ASSERT_TRUE(wait_state("reconnecting", 3));
    auto ev = states();
    std::size_t failures = 0;
    for (const auto& e : ev) {
        EXPECT_NE(e["state"], "connected");
        if (e["state"] != "reconnecting") continue;
        ++failures;
        EXPECT_EQ(e["retries"], failures);
        EXPECT_TRUE(e["lastError"].get<std::string>().starts_with("connect failed: ")) << e;
        EXPECT_EQ(e["queueSize"], 2);
    }
    ASSERT_TRUE(test::eventually([&] { return logged_after(logs, ", retry in ").size() >= 3; }));
    auto waits = logged_after(logs, ", retry in ");
    EXPECT_EQ(std::vector<std::string>(waits.begin(), waits.begin() + 3),
              (std::vector<std::string>{"40ms", "80ms", "160ms"}));
    EXPECT_GE(raw->sessions(), 3);

    raw.reset();
    WsPeer good(WsPeer::Options{.port = port});
    ASSERT_TRUE(wait_state("connected", 1, 30s));
    ASSERT_TRUE(good.wait_for([](const WsPeer& p) { return p.text_count() == 2; }));
    EXPECT_EQ(good.texts(), (std::vector<std::string>{"\"q1\"", "\"q2\""}));
    EXPECT_EQ(status()["retries"], 0);
    EXPECT_EQ(status()["lastError"], nullptr);
}

INSTANTIATE_TEST_SUITE_P(Answers, SyncHandshake, ::testing::ValuesIn(bad_handshakes()), case_name<BadHandshake>);

// A wss address whose peer accepts TCP and never speaks TLS ends at the same limit.
TEST_F(HostileSync, SilentTlsPeerEndsAtTheHandshakeLimit) {
    RawPeer raw(Script{Script::Handshake::Silent, "", "", Script::Then::Hold});
    start();
    auto began = std::chrono::steady_clock::now();
    connect(raw.tls_url());
    ASSERT_TRUE(wait_state("reconnecting", 2));
    EXPECT_GE(std::chrono::steady_clock::now() - began, 2 * kHandshakeLimit - 200ms);
    EXPECT_TRUE(status()["lastError"].get<std::string>().starts_with("connect failed: "));
}

// Ends without a closing handshake, again and again: reconnecting each time and connected again with
// a good peer; messages queued meanwhile are all delivered, in order.
class SyncAbrupt : public HostileSync, public ::testing::WithParamInterface<AbruptEnd> {};

TEST_P(SyncAbrupt, ReconnectsAndDeliversTheQueue) {
    std::optional<RawPeer> raw(std::in_place, GetParam().script);
    auto port = raw->port();
    start();
    connect(raw->url());
    ASSERT_TRUE(wait_state("reconnecting", 4));
    EXPECT_GE(raw->answered(), 4);
    if (GetParam().script.then == Script::Then::Shutdown) EXPECT_GE(count_state("connected"), 4u);
    for (const auto& e : states()) {
        if (e["state"] != "reconnecting") continue;
        // A reset can also land before the client has read the whole handshake answer.
        auto err = e["lastError"].get<std::string>();
        EXPECT_TRUE(err == "connection lost" || err.starts_with("connect failed: ")) << err;
    }

    raw.reset();  // nothing listens: the link is down until the good peer comes
    ASSERT_TRUE(test::eventually([&] {
        auto err = status()["lastError"];
        return err.is_string() && err.get<std::string>().starts_with("connect failed: ");
    }, 20s));
    for (int i = 0; i < 5; ++i) ASSERT_FALSE(send(i));
    WsPeer good(WsPeer::Options{.port = port});
    ASSERT_TRUE(good.wait_for([](const WsPeer& p) { return p.text_count() == 5; }, 30s));
    EXPECT_EQ(good.texts(), (std::vector<std::string>{"0", "1", "2", "3", "4"}));
    EXPECT_EQ(states().back()["state"], "connected");
    EXPECT_EQ(status()["queueSize"], 0);
    if (std::string_view(GetParam().name) == "fin_after_a_message")
        EXPECT_EQ(messages().at(0), (Json{{"bye", 1}}));
}

INSTANTIATE_TEST_SUITE_P(Ends, SyncAbrupt, ::testing::ValuesIn(abrupt_ends()), case_name<AbruptEnd>);

// ---------------------------------------------------------------------------------------------------
// System bridge

const std::string kHello =
    R"({"capabilities":["chat","system","macos.applescript","macos.cliclick"],"deviceId":"ba7816bf8f01cfea",)"
    R"("deviceName":"abc","platform":"macos","type":"client.hello","version":"0.1.0"})";

class HostileBridge : public ::testing::Test {
protected:
    HostileBridge() {
        tools.add("hostname", "echo abc");
        tools.add("ifconfig", "exit 1");
        options.timing = {.first_backoff = 20ms, .max_backoff = 160ms, .heartbeat = 60s, .request_limit = 60s};
        options.client.handshake_timeout = kHandshakeLimit;
        options.client.close_timeout = kCloseLimit;
        options.actions = actions;
    }
    ~HostileBridge() override {
        task.abort();
        runtime.shutdown();
        log::set_filter("info");
    }
    void start(std::string url) {
        task = runtime.spawn(system_bridge::run_system_bridge(runtime, std::move(url), std::nullopt, options));
    }
    std::vector<std::string> waits() const { return logged_after(capture, "system_bridge: reconnecting in "); }
    bool wait_for_waits(std::size_t n, std::chrono::milliseconds timeout = 20s) const {
        return test::eventually([&] { return waits().size() >= n; }, timeout);
    }

    test::FakeTools tools;
    log::Capture capture;
    std::shared_ptr<system_bridge::fakes::RecordingActions> actions =
        std::make_shared<system_bridge::fakes::RecordingActions>();
    system_bridge::BridgeOptions options;
    rt::Runtime runtime{2};
    rt::Task task;
};

// Frames that do not parse are dropped; the connection stays and later frames are served.
TEST_F(HostileBridge, GarbageFramesAreDroppedAndTheConnectionServesOn) {
    log::set_filter("debug");
    std::string deep_params = R"({"type":"system.request","requestId":"d","action":"system.info","params":)" +
                              std::string(100000, '[');
    const std::string garbage[] = {
        "hello {",
        "",
        "[]",
        R"(["system.request","1","system.info"])",
        "42",
        "1e999999",
        std::string(100000, '['),
        deep_params,
        std::string(100000, '9'),
        R"({"type":7})",
        R"({"requestId":"x","action":"system.info"})",
        R"({"type":"ping","type":"ping"})",
        R"({"type":"system.request","requestId":5,"action":"system.info"})",
        R"({"type":"system.request","requestId":"r","action":["system.info"]})",
        R"({"type":"system.request","requestId":"r","action":"system.info","params":1e400})",
        R"({"type":"system.request","requestId":"\ud800","action":"system.info"})",
        R"({"type":"client.welcome","connectionId":5})",
        std::string("{\"type\":\"ping\"\0}", 16),
    };
    WsPeer peer;
    start(peer.url());
    ASSERT_TRUE(peer.wait_for([](const WsPeer& p) { return p.texts(1).size() == 1; }));
    for (const auto& g : garbage) peer.send_text(g);
    peer.send_binary(std::string("\x00\xff", 2));
    peer.send_binary(R"({"type":"system.request","requestId":"bin","action":"system.info"})");
    // A huge integer time-out counts as none; the request itself is served.
    peer.send_text(R"({"type":"system.request","requestId":"n","action":"cliclick.exec",)"
                   R"("params":{"commands":["c"],"timeoutSec":184467440737095516160}})");
    peer.send_text(R"({"type":"ping"})");
    ASSERT_TRUE(peer.wait_for([](const WsPeer& p) { return p.texts(1).size() == 3; }, 30s));
    std::this_thread::sleep_for(200ms);  // room for a stray reply
    auto texts = peer.texts(1);
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_EQ(texts[0], kHello);
    std::sort(texts.begin() + 1, texts.end());
    EXPECT_EQ(texts[1], R"({"type":"pong"})");
    EXPECT_EQ(texts[2], R"({"type":"system.response","requestId":"n","ok":true,"result":{}})");
    EXPECT_EQ(actions->calls(), std::vector<std::string>{R"(cliclick_exec ["c"] none)"});
    EXPECT_EQ(count_lines(capture, "system_bridge: unparseable frame: "), std::size(garbage));
    EXPECT_TRUE(capture.contains("recursion limit exceeded"));
    EXPECT_TRUE(capture.contains("number out of range"));
    EXPECT_EQ(peer.sessions(), 1);
    EXPECT_TRUE(waits().empty());
}

// Above the inbound limit the connection ends with a read error; the bridge connects again.
TEST_F(HostileBridge, OversizedMessageEndsTheConnection) {
    WsPeer peer;
    start(peer.url());
    ASSERT_TRUE(peer.wait_for([](const WsPeer& p) { return p.texts(1).size() == 1; }));
    peer.send_text(std::string(ws::kDefaultMaxMessageSize + 1, 'x'));
    ASSERT_TRUE(peer.wait_for([](const WsPeer& p) { return p.texts(2).size() == 1; }, 60s));
    EXPECT_TRUE(capture.contains("WARN brenik_app_lib::system_bridge: system_bridge: connection error: read: The WebSocket message exceeded the locally configured limit"));
    EXPECT_EQ(waits().at(0), "20ms");
}

// Every violation ends its connection with a read error; the errors keep the back-off growing.
class BridgeViolation : public HostileBridge, public ::testing::WithParamInterface<Violation> {};

TEST_P(BridgeViolation, EndsTheConnectionAndReconnectsWithBackoff) {
    std::optional<RawPeer> raw(std::in_place, Script{Script::Handshake::Proper, "", GetParam().bytes, Script::Then::Hold});
    auto port = raw->port();
    start(raw->url());
    ASSERT_TRUE(wait_for_waits(4));
    auto w = waits();
    w.resize(4);
    EXPECT_EQ(w, (std::vector<std::string>{"20ms", "40ms", "80ms", "160ms"}));
    EXPECT_GE(count_lines(capture, "system_bridge: connection error: read: "), 4u);
    EXPECT_GE(raw->answered(), 4);
    // The hello went out on every connection before the garbage was read.
    auto texts = raw->texts();
    ASSERT_GE(texts.size(), 4u);
    for (const auto& t : texts) EXPECT_EQ(t, kHello);

    raw.reset();
    WsPeer good(WsPeer::Options{.port = port});
    ASSERT_TRUE(good.wait_for([](const WsPeer& p) { return p.texts(1).size() == 1; }, 30s));
    good.send_text(R"({"type":"ping"})");
    ASSERT_TRUE(good.wait_for([](const WsPeer& p) { return p.texts(1).size() == 2; }));
}

INSTANTIATE_TEST_SUITE_P(Frames, BridgeViolation, ::testing::ValuesIn(violations()), case_name<Violation>);

// A handshake that never completes ends at the injected limit as "connect: …", doubling the back-off.
class BridgeHandshake : public HostileBridge, public ::testing::WithParamInterface<BadHandshake> {};

TEST_P(BridgeHandshake, GivesUpAndRetriesWithBackoff) {
    std::optional<RawPeer> raw(std::in_place, GetParam().script);
    auto port = raw->port();
    auto began = std::chrono::steady_clock::now();
    start(raw->url());
    ASSERT_TRUE(wait_for_waits(1));
    if (GetParam().slow) EXPECT_GE(std::chrono::steady_clock::now() - began, kHandshakeLimit - 100ms);
    ASSERT_TRUE(wait_for_waits(3));
    auto w = waits();
    w.resize(3);
    EXPECT_EQ(w, (std::vector<std::string>{"20ms", "40ms", "80ms"}));
    EXPECT_GE(count_lines(capture, "system_bridge: connection error: connect: "), 3u);
    EXPECT_FALSE(capture.contains("system_bridge: connected"));

    raw.reset();
    WsPeer good(WsPeer::Options{.port = port});
    ASSERT_TRUE(good.wait_for([](const WsPeer& p) { return p.texts(1).size() == 1; }, 30s));
    EXPECT_EQ(good.texts(1), std::vector<std::string>{kHello});
}

INSTANTIATE_TEST_SUITE_P(Answers, BridgeHandshake, ::testing::ValuesIn(bad_handshakes()), case_name<BadHandshake>);

TEST_F(HostileBridge, SilentTlsPeerEndsAtTheHandshakeLimit) {
    RawPeer raw(Script{Script::Handshake::Silent, "", "", Script::Then::Hold});
    auto began = std::chrono::steady_clock::now();
    start(raw.tls_url());
    ASSERT_TRUE(wait_for_waits(2));
    EXPECT_GE(std::chrono::steady_clock::now() - began, 2 * kHandshakeLimit - 200ms);
    EXPECT_GE(count_lines(capture, "system_bridge: connection error: connect: "), 2u);
}

// Ends without a closing handshake, repeatedly: the bridge reconnects every time and serves a good
// peer afterwards.
class BridgeAbrupt : public HostileBridge, public ::testing::WithParamInterface<AbruptEnd> {};

TEST_P(BridgeAbrupt, ReconnectsEveryTime) {
    std::optional<RawPeer> raw(std::in_place, GetParam().script);
    auto port = raw->port();
    start(raw->url());
    ASSERT_TRUE(wait_for_waits(4));
    EXPECT_GE(raw->answered(), 4);
    auto ended = count_lines(capture, "system_bridge: connection ended cleanly");
    auto errors = count_lines(capture, "system_bridge: connection error: ");
    EXPECT_GE(ended + errors, 4u);
    // A clean end (the stream's end) waits the first back-off again.
    if (errors == 0)
        for (const auto& w : waits()) EXPECT_EQ(w, "20ms");

    raw.reset();
    WsPeer good(WsPeer::Options{.port = port});
    ASSERT_TRUE(good.wait_for([](const WsPeer& p) { return p.texts(1).size() == 1; }, 30s));
    good.send_text(R"({"type":"ping"})");
    ASSERT_TRUE(good.wait_for([](const WsPeer& p) { return p.texts(1).size() == 2; }));
}

INSTANTIATE_TEST_SUITE_P(Ends, BridgeAbrupt, ::testing::ValuesIn(abrupt_ends()), case_name<AbruptEnd>);

// ---------------------------------------------------------------------------------------------------
// The whole program: brenik-headless keeps answering while both links face a hostile peer.

TEST(HostileHeadless, KeepsAnsweringWhileBothLinksFaceGarbage) {
    test::TempHome home;
    std::string frames;
    for (const auto& v : violations()) frames += v.bytes;  // the first one ends the connection
    RawPeer bridge_peer(Script{Script::Handshake::Proper, "", frames, Script::Then::Hold});
    RawPeer sync_peer(Script{Script::Handshake::Proper, "", huge_header(), Script::Then::Hold});
    test::Driver d({{"BRENIK_CLOUD_WS", bridge_peer.url()}, {"BRENIK_CLOUD_TOKEN", std::nullopt}});
    auto r = d.request(1, "sync_connect", {{"args", {{"url", sync_peer.url()}}}});
    ASSERT_EQ(r["ok"], true) << r;
    // Back-offs of 500 ms and 1 s: three connections each within a few seconds.
    ASSERT_TRUE(bridge_peer.wait_for([](const RawPeer& p) { return p.answered() >= 3; }, 30s))
        << bridge_peer.sessions() << " " << bridge_peer.answered() << d.stderr_text();
    ASSERT_TRUE(sync_peer.wait_for([](const RawPeer& p) { return p.answered() >= 3; }, 30s)) << d.stderr_text();
    ASSERT_TRUE(test::process_alive(d.pid()));
    auto st = d.request(2, "sync_status");
    ASSERT_EQ(st["ok"], true) << st;
    EXPECT_NE(st["value"]["state"], "disconnected");
    EXPECT_EQ(d.request(3, "sync_send", {{"message", "queued"}})["ok"], true);
    auto off = d.request(4, "sync_disconnect");
    EXPECT_EQ(off["value"]["state"], "disconnected") << off;
}

}  // namespace
}  // namespace brenik
