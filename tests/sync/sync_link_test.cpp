// The sync commands and the link task against an in-process peer, with shortened timings.
#include <gtest/gtest.h>

#include "platform/log.h"
#include "support/fixtures.h"
#include "support/ws_peer.h"
#include "sync/sync.h"

namespace brenik::sync {
namespace {

using test::WsPeer;
using namespace std::chrono_literals;
using Events = std::vector<test::TestShell::Event>;

SyncTimings fast() {
    SyncTimings t;
    t.first_backoff = 40ms;
    t.max_backoff = 160ms;
    t.heartbeat = 10min;
    return t;
}

class Sync : public ::testing::Test {
protected:
    void start(SyncTimings t = fast(), std::vector<std::string> cas = {}) {
        ws::ClientOptions c;
        c.extra_ca_pem = std::move(cas);
        c.handshake_timeout = 5s;
        state = std::make_shared<SyncState>(t, c);
        h.app.manage(state);
    }
    void SetUp() override { log::set_filter("info"); }

    test::Harness::Result call(const std::string& cmd, const Json& args = Json::object()) { return h.call(cmd, args); }
    Json connect(const std::string& url, Json headers = Json::object()) {
        auto r = call("sync_connect", {{"args", {{"url", url}, {"headers", headers}}}});
        EXPECT_TRUE(r.ok) << r.value;
        return r.value;
    }
    std::vector<Json> states() const { return h.shell.payloads("sync://state"); }
    std::vector<Json> messages() const { return h.shell.payloads("sync://message"); }
    bool wait_state(const std::string& s, std::size_t at_least = 1) {
        return h.shell.wait_for([&](const Events& ev) {
            std::size_t n = 0;
            for (const auto& e : ev) n += e.name == "sync://state" && e.payload["state"] == s;
            return n >= at_least;
        });
    }
    Json status() { return call("sync_status").value; }

    log::Capture logs;
    test::Harness h;
    std::shared_ptr<SyncState> state;
};

Json status_json(std::string st, Json url, Json err, int retries, int queue) {
    return Json{{"state", st}, {"url", url}, {"lastError", err}, {"retries", retries}, {"queueSize", queue}};
}

TEST_F(Sync, CommandsBeforeAnyLink) {
    start();
    EXPECT_EQ(status(), status_json("disconnected", nullptr, nullptr, 0, 0));
    auto d = call("sync_disconnect");
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.value, status_json("disconnected", nullptr, nullptr, 0, 0));
    EXPECT_EQ(state->inner.generation, 1u);

    // Queued while disconnected; objects are written with sorted keys, strings with their quotes.
    EXPECT_EQ(call("sync_send", {{"message", {{"b", 1}, {"a", 2}}}}).value, false);
    EXPECT_EQ(call("sync_send", {{"message", "hi"}}).value, false);
    EXPECT_EQ(status()["queueSize"], 2);
    EXPECT_EQ(state->inner.queue[0].text, R"({"a":2,"b":1})");
    EXPECT_EQ(state->inner.queue[1].text, R"("hi")");
    EXPECT_EQ(call("sync_clear_queue").value, 2);
    EXPECT_EQ(call("sync_clear_queue").value, 0);
    EXPECT_TRUE(states().empty());  // none of this emits anything
}

TEST_F(Sync, QueueHoldsAtMostItsLimit) {
    start(SyncTimings{});
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(call("sync_send", {{"message", i}}).value, false);
    auto r = call("sync_send", {{"message", 1000}});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.value, "queue full (1000 max)");
    EXPECT_EQ(status()["queueSize"], 1000);
}

TEST_F(Sync, ConnectRefusesBadAddressesAndChangesNothing) {
    start();
    struct Case {
        Json args;
        std::string reply;
    };
    const Case cases[] = {
        {{{"url", "ftp://host/"}}, "invalid url: scheme must be ws/wss, got: ftp"},
        {{{"url", "HTTP://host/"}}, "invalid url: scheme must be ws/wss, got: http"},
        {{{"url", "no scheme here"}}, ""},
        {Json::object(), "invalid args `args` for command `sync_connect`: missing field `url`"},
        {{{"url", "ws://h/"}, {"headers", {{"X", 1}}}}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.dump());
        auto r = call("sync_connect", {{"args", c.args}});
        EXPECT_FALSE(r.ok);
        if (!c.reply.empty()) EXPECT_EQ(r.value, c.reply);
        EXPECT_TRUE(r.value.get<std::string>().starts_with("invalid ")) << r.value;
    }
    EXPECT_EQ(status(), status_json("disconnected", nullptr, nullptr, 0, 0));
    EXPECT_EQ(state->inner.generation, 0u);
}

TEST_F(Sync, RefusedConnectsRetryWithDoublingBackoff) {
    start();
    auto port = test::free_port();
    std::string url = "ws://127.0.0.1:" + std::to_string(port) + "/";
    ASSERT_TRUE(call("sync_send", {{"message", 1}}).ok);
    EXPECT_EQ(connect(url), status_json("connecting", url, nullptr, 0, 0));
    ASSERT_TRUE(wait_state("reconnecting", 5));
    auto ev = states();
    // connecting, reconnecting with retries 1, connecting (still carrying the failure), retries 2, ...
    ASSERT_GE(ev.size(), 10u);
    for (std::size_t i = 0; i < 10; ++i) {
        SCOPED_TRACE(i);
        bool connecting = i % 2 == 0;
        EXPECT_EQ(ev[i]["state"], connecting ? "connecting" : "reconnecting");
        EXPECT_EQ(ev[i]["retries"], (i + 1) / 2);
        EXPECT_EQ(ev[i]["queueSize"], 1);
        if (i == 0) EXPECT_EQ(ev[i]["lastError"], nullptr);
        else EXPECT_EQ(ev[i]["lastError"], "connect failed: Connection refused");
    }
    std::vector<std::string> waits;
    ASSERT_TRUE(test::eventually([&] {
        waits.clear();
        for (const auto& l : logs.lines())
            if (l.starts_with("WARN brenik_app_lib::sync: sync: connect failed: Connection refused, retry in "))
                waits.push_back(l.substr(l.rfind(' ') + 1));
        return waits.size() >= 5;
    }));
    EXPECT_EQ(std::vector<std::string>(waits.begin(), waits.begin() + 5),
              (std::vector<std::string>{"40ms", "80ms", "160ms", "160ms", "160ms"}));
    EXPECT_TRUE(logs.contains("INFO brenik_app_lib::sync: sync: connect requested for " + url));

    // The same address while reconnecting starts a fresh link: retries back to 0.
    auto again = connect(url);
    EXPECT_EQ(again["retries"], 0);
    EXPECT_EQ(state->inner.generation, 2u);
    auto d = call("sync_disconnect");
    EXPECT_EQ(d.value["state"], "disconnected");
}

TEST_F(Sync, ConnectAfterFailuresDrainsQueueInOrder) {
    auto port = test::free_port();
    std::optional<WsPeer> peer;
    start();
    std::string url = "ws://127.0.0.1:" + std::to_string(port) + "/sync";
    for (int i = 0; i < 3; ++i) ASSERT_EQ(call("sync_send", {{"message", {{"n", i}}}}).value, false);
    connect(url);
    ASSERT_TRUE(wait_state("reconnecting", 2));
    peer.emplace(WsPeer::Options{.port = port});
    ASSERT_TRUE(wait_state("connected"));
    auto connected = states();
    Json c;
    for (const auto& e : connected)
        if (e["state"] == "connected") c = e;
    EXPECT_EQ(c["retries"], 0);
    EXPECT_EQ(c["lastError"], nullptr);
    EXPECT_EQ(c["queueSize"], 3);  // emitted before the drain
    ASSERT_TRUE(peer->wait_for([](const WsPeer& p) { return p.texts().size() == 3; }));
    EXPECT_EQ(peer->texts(), (std::vector<std::string>{R"({"n":0})", R"({"n":1})", R"({"n":2})"}));
    EXPECT_EQ(status()["queueSize"], 0);
    EXPECT_TRUE(logs.contains("INFO brenik_app_lib::sync: sync: connected to " + url));
    // Connected: handed to the task, written after the drained ones.
    EXPECT_EQ(call("sync_send", {{"message", "live"}}).value, true);
    ASSERT_TRUE(peer->wait_for([](const WsPeer& p) { return p.texts().size() == 4; }));
    EXPECT_EQ(peer->texts().back(), "\"live\"");
    // A second connect to the same address while connected starts nothing.
    EXPECT_EQ(connect(url)["state"], "connected");
    EXPECT_EQ(peer->sessions(), 1);
}

class SyncPeer : public Sync, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        Sync::SetUp();
        peer.emplace(WsPeer::Options{.tls = GetParam()});
        start(fast(), {peer->ca_pem()});
    }
    void link(Json headers = Json::object()) {
        for (int i = 0; i < 2; ++i) ASSERT_TRUE(call("sync_send", {{"message", i}}).ok);
        connect(peer->url("/link"), std::move(headers));
        ASSERT_TRUE(wait_state("connected"));
        ASSERT_TRUE(peer->wait_for([](const WsPeer& p) { return p.texts().size() == 2; }));
    }
    std::optional<WsPeer> peer;
};

TEST_P(SyncPeer, DrainsAndRelaysInboundMessages) {
    link();
    EXPECT_EQ(peer->texts(), (std::vector<std::string>{"0", "1"}));
    peer->send_text(R"({"kind":"note","n":1})");
    peer->send_text("hello");
    peer->send_text("\"hello\"");
    peer->send_text("42");
    peer->send_binary(std::string("\x00\xff\x10", 3));
    peer->send_ping("pp");
    peer->send_text("last");
    ASSERT_TRUE(test::eventually([&] { return messages().size() == 6; }));
    auto m = messages();
    EXPECT_EQ(m[0], (Json{{"kind", "note"}, {"n", 1}}));
    EXPECT_EQ(m[1], "hello");
    EXPECT_EQ(m[2], "hello");
    EXPECT_EQ(m[3], 42);
    EXPECT_EQ(m[4], (Json{{"data", "AP8Q"}, {"type", "binary"}}));
    EXPECT_EQ(m[5], "last");
    bool pong = false;
    for (const auto& f : peer->frames()) pong |= f.kind == WsPeer::Frame::Kind::Pong && f.data == "pp";
    EXPECT_TRUE(pong);
    // The binary payload's event text has "data" before "type".
    EXPECT_EQ(json::compact(m[4]), R"({"data":"AP8Q","type":"binary"})");
}

TEST_P(SyncPeer, PeersCloseLeadsToReconnect) {
    link();
    peer->close(1000);
    ASSERT_TRUE(wait_state("reconnecting"));
    ASSERT_TRUE(wait_state("connected", 2));
    EXPECT_TRUE(logs.contains("INFO brenik_app_lib::sync: sync: peer closed connection"));
    EXPECT_TRUE(logs.contains("WARN brenik_app_lib::sync: sync: lost connection, reconnecting in 40ms"));
    Json lost;
    for (const auto& e : states())
        if (e["state"] == "reconnecting") lost = e;
    EXPECT_EQ(lost["lastError"], "connection lost");
    EXPECT_EQ(lost["retries"], 1);
    EXPECT_EQ(status()["retries"], 0);
    EXPECT_EQ(status()["lastError"], nullptr);

    // A dropped connection is noticed as well; the back-off is back at its first value.
    peer->drop();
    ASSERT_TRUE(wait_state("connected", 3));
    EXPECT_EQ(peer->sessions(), 3);
}

TEST_P(SyncPeer, PageHeadersReachTheHandshake) {
    link({{"Authorization", "Bearer abc"},
          {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="},
          {"Bad Name", "x"},
          {"X-Bad-Value", "a\nb"}});
    auto hs = peer->handshakes().at(0);
    EXPECT_EQ(hs.target, "/link");
    EXPECT_EQ(hs.header("Authorization"), "Bearer abc");
    EXPECT_EQ(hs.header("Sec-WebSocket-Key"), "dGhlIHNhbXBsZSBub25jZQ==");
    EXPECT_FALSE(hs.header("Bad Name"));
    EXPECT_FALSE(hs.header("X-Bad-Value"));
}

TEST_P(SyncPeer, DisconnectWhileConnectedClosesFirst) {
    link();
    auto d = call("sync_disconnect");
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.value, status_json("disconnected", peer->url("/link"), nullptr, 0, 0));
    ASSERT_TRUE(peer->wait_for([](const WsPeer& p) {
        for (const auto& f : p.frames())
            if (f.kind == WsPeer::Frame::Kind::Close) return f.close_code == 0;
        return false;
    }));
    EXPECT_EQ(states().back()["state"], "disconnected");
    // Messages sent afterwards wait in the queue.
    EXPECT_EQ(call("sync_send", {{"message", "later"}}).value, false);
}

TEST_P(SyncPeer, NewerConnectSupersedesTheTask) {
    // The client trusts one peer's certificate, so the second address is plain ws.
    link();
    WsPeer second;
    auto r = connect(second.url("/two"));
    EXPECT_EQ(r, status_json("connecting", second.url("/two"), nullptr, 0, 0));
    ASSERT_TRUE(second.wait_for([](const WsPeer& p) { return p.handshakes().size() == 1; }));
    ASSERT_TRUE(peer->wait_for([](const WsPeer& p) { return p.ended_sessions() == 1; }));
    ASSERT_TRUE(test::eventually([&] {
        auto st = status();
        return st["state"] == "connected" && st["url"] == second.url("/two");
    }));
    EXPECT_EQ(call("sync_send", {{"message", "to-two"}}).value, true);
    ASSERT_TRUE(second.wait_for([](const WsPeer& p) { return p.texts().size() == 1; }));
    EXPECT_EQ(peer->texts().size(), 2u);
}

TEST_P(SyncPeer, HeartbeatPingsCarryTheName) {
    peer.reset();
    peer.emplace(WsPeer::Options{.tls = GetParam()});
    auto t = fast();
    t.heartbeat = 150ms;
    auto hb = std::make_shared<SyncState>(t, ws::ClientOptions{.extra_ca_pem = {peer->ca_pem()}});
    auto [tx, rx] = make_command_channel(h.runtime.executor());
    {
        std::unique_lock lock(hb->mu);
        hb->inner.generation = 1;
        hb->inner.cmd_tx.emplace(std::move(tx));
    }
    auto task = h.runtime.spawn(run_sync_task(hb, &h.app, peer->url(), {}, std::move(rx), 1));
    ASSERT_TRUE(peer->wait_for([](const WsPeer& p) {
        int n = 0;
        for (const auto& f : p.frames()) n += f.kind == WsPeer::Frame::Kind::Ping && f.data == "brenik";
        return n >= 2;
    }));
    std::unique_lock lock(hb->mu);
    hb->inner.generation = 2;
    hb->inner.cmd_tx.reset();
    lock.unlock();
    EXPECT_TRUE(test::eventually([&] { return task.finished(); }));
}

INSTANTIATE_TEST_SUITE_P(Transports, SyncPeer, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "wss" : "ws"; });

TEST_F(Sync, DisconnectWhileWaitingToReconnect) {
    auto t = fast();
    t.first_backoff = 10s;  // the task sits in its wait
    start(t);
    connect("ws://127.0.0.1:" + std::to_string(test::free_port()) + "/");
    ASSERT_TRUE(wait_state("reconnecting"));
    auto started = std::chrono::steady_clock::now();
    auto d = call("sync_disconnect");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    EXPECT_EQ(d.value["state"], "disconnected");
    EXPECT_EQ(d.value["retries"], 1);
    EXPECT_EQ(d.value["lastError"], "connect failed: Connection refused");
}

// A message the task took but could not write goes back to the queue in its place.
TEST_F(Sync, MessagesSurviveADropMidDrain) {
    WsPeer peer;
    start();
    const std::string big(32u * 1024 * 1024, 'x');  // larger than the socket buffers: its write cannot finish
    peer.hold_after(2);
    for (const Json& m : {Json("s1"), Json("s2"), Json(big), Json("s3"), Json("s4")})
        ASSERT_EQ(call("sync_send", {{"message", m}}).value, false);
    connect(peer.url());
    ASSERT_TRUE(peer.wait_for([](const WsPeer& p) { return p.text_count() == 2; }));
    peer.hold_after(std::nullopt);
    peer.drop();
    ASSERT_TRUE(peer.wait_for([](const WsPeer& p) { return p.text_count() == 5; }, 30s));
    auto texts = peer.texts();
    EXPECT_EQ(texts[0], "\"s1\"");
    EXPECT_EQ(texts[1], "\"s2\"");
    EXPECT_EQ(texts[2].size(), big.size() + 2);
    EXPECT_EQ(texts[3], "\"s3\"");
    EXPECT_EQ(texts[4], "\"s4\"");
    EXPECT_TRUE(logs.contains("WARN brenik_app_lib::sync: sync: drain send failed: "));
}

TEST_F(Sync, MessagesSurviveAFailedSendAndTheBackoffWait) {
    WsPeer peer;
    start();
    connect(peer.url());
    ASSERT_TRUE(wait_state("connected"));
    peer.hold_after(0);  // the next session reads nothing until released
    peer.drop();
    ASSERT_TRUE(wait_state("connected", 2));
    const std::string big(32u * 1024 * 1024, 'y');
    ASSERT_EQ(call("sync_send", {{"message", big}}).value, true);
    // While the big write is stuck these wait in the channel.
    ASSERT_EQ(call("sync_send", {{"message", "a"}}).value, true);
    ASSERT_EQ(call("sync_send", {{"message", "b"}}).value, true);
    peer.hold_after(std::nullopt);
    std::this_thread::sleep_for(100ms);
    peer.drop();
    ASSERT_TRUE(peer.wait_for([](const WsPeer& p) { return p.text_count() == 3; }, 30s));
    auto texts = peer.texts();
    EXPECT_EQ(texts[0].size(), big.size() + 2);
    EXPECT_EQ(texts[1], "\"a\"");
    EXPECT_EQ(texts[2], "\"b\"");
    EXPECT_TRUE(logs.contains("WARN brenik_app_lib::sync: sync: send failed: "));
}

}  // namespace
}  // namespace brenik::sync
