#include "platform/websocket.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <algorithm>
#include <atomic>

#include "support/ws_peer.h"

namespace brenik::ws {
namespace {

using test::WsPeer;
using namespace std::chrono_literals;
using Kind = WsPeer::Frame::Kind;

// Runs a coroutine on the runtime and waits for its result.
template <class T>
T run(rt::Runtime& runtime, rt::Awaitable<T> work) {
    return boost::asio::co_spawn(runtime.executor(), std::move(work), boost::asio::use_future).get();
}

TEST(HandshakeRequest, BuildsFromAddress) {
    struct Case {
        std::string url;
        bool secure;
        std::string host;
        std::uint16_t port;
        std::string target;
        std::string host_header;
    };
    const Case cases[] = {
        {"ws://example.com", false, "example.com", 80, "/", "example.com"},
        {"wss://example.com/sync?x=1&y=%20", true, "example.com", 443, "/sync?x=1&y=%20", "example.com"},
        {"WSS://Example.com:8443/a/b", true, "Example.com", 8443, "/a/b", "Example.com:8443"},
        {"ws://127.0.0.1:9000/", false, "127.0.0.1", 9000, "/", "127.0.0.1:9000"},
        {"ws://[::1]:9000/x", false, "::1", 9000, "/x", "[::1]:9000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto r = HandshakeRequest::from_url(c.url);
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_EQ(r->secure(), c.secure);
        EXPECT_EQ(r->host(), c.host);
        EXPECT_EQ(r->port(), c.port);
        EXPECT_EQ(r->target(), c.target);
        EXPECT_EQ(r->header("host"), c.host_header);
        EXPECT_EQ(r->header("Connection"), "Upgrade");
        EXPECT_EQ(r->header("Upgrade"), "websocket");
        EXPECT_EQ(r->header("Sec-WebSocket-Version"), "13");
        EXPECT_EQ(r->header("Sec-WebSocket-Key").value_or("").size(), 24u);
    }
    // Each request gets a fresh key.
    EXPECT_NE(HandshakeRequest::from_url("ws://a")->header("Sec-WebSocket-Key"),
              HandshakeRequest::from_url("ws://a")->header("Sec-WebSocket-Key"));
}

TEST(HandshakeRequest, RefusesUnusableAddresses) {
    struct Case {
        std::string url;
        std::string message;
    };
    const Case cases[] = {
        {"ws:///path", "no host name in the url"},
        {"ws://host:99999/", "invalid port in the url: 99999"},
        {"ws://host:0/", "invalid port in the url: 0"},
        {"http://host/", "unsupported url scheme: http"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto r = HandshakeRequest::from_url(c.url);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, c.message);
    }
    EXPECT_FALSE(HandshakeRequest::from_url("not a url"));
}

TEST(HandshakeRequest, SetsOnlyValidHeaders) {
    struct Case {
        std::string name, value;
        bool used;
    };
    const Case cases[] = {
        {"X-Token", "abc", true},
        {"X-Tab", "a\tb", true},
        {"X-Utf8", "caf\xc3\xa9", true},
        {"X-Empty", "", true},
        {"Bad Name", "v", false},
        {"", "v", false},
        {"Bad:Name", "v", false},
        {"X-Newline", "a\r\nInjected: yes", false},
        {"X-Del", "a\x7f", false},
        {"X-Nul", std::string("a\0b", 3), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = *HandshakeRequest::from_url("ws://h/");
        EXPECT_EQ(r.set_header(c.name, c.value), c.used);
        EXPECT_EQ(r.header(c.name).has_value(), c.used);
    }
    // A set header replaces the handshake's own, whatever the case of its name.
    auto r = *HandshakeRequest::from_url("ws://h/");
    EXPECT_TRUE(r.set_header("sec-websocket-key", "dGhlIHNhbXBsZSBub25jZQ=="));
    EXPECT_EQ(r.header("Sec-WebSocket-Key"), "dGhlIHNhbXBsZSBub25jZQ==");
    int keys = 0;
    for (const auto& [k, v] : r.headers()) keys += (k == "sec-websocket-key" || k == "Sec-WebSocket-Key");
    EXPECT_EQ(keys, 1);
}

class Link : public ::testing::TestWithParam<bool> {
protected:
    Link() : peer(WsPeer::Options{.tls = GetParam()}) { options.extra_ca_pem = {peer.ca_pem()}; }

    std::shared_ptr<Connection> open(HandshakeRequest req) {
        auto c = run(runtime, connect(req, options));
        EXPECT_TRUE(c) << (c ? "" : c.error().message);
        return c ? *c : nullptr;
    }
    std::shared_ptr<Connection> open() { return open(*HandshakeRequest::from_url(peer.url("/path?q=1"))); }

    rt::Runtime runtime{2};
    WsPeer peer;
    ClientOptions options;
};

TEST_P(Link, CarriesMessagesBothWays) {
    auto c = open();
    ASSERT_TRUE(c);
    ASSERT_TRUE(run(runtime, c->send_text("hello")));
    ASSERT_TRUE(run(runtime, c->send_binary(std::string("\x00\x01\xff", 3))));
    ASSERT_TRUE(peer.wait_for([](const WsPeer& p) { return p.frames().size() >= 2; }));
    auto frames = peer.frames();
    EXPECT_EQ(frames[0].kind, Kind::Text);
    EXPECT_EQ(frames[0].data, "hello");
    EXPECT_EQ(frames[1].kind, Kind::Binary);
    EXPECT_EQ(frames[1].data, std::string("\x00\x01\xff", 3));
    EXPECT_EQ(peer.handshakes().at(0).target, "/path?q=1");

    peer.send_text("{\"a\":1}");
    peer.send_binary("bin");
    auto m1 = run(runtime, c->receive());
    ASSERT_TRUE(m1);
    EXPECT_EQ(m1->kind, Message::Kind::Text);
    EXPECT_EQ(m1->data, "{\"a\":1}");
    auto m2 = run(runtime, c->receive());
    ASSERT_TRUE(m2);
    EXPECT_EQ(m2->kind, Message::Kind::Binary);
    EXPECT_EQ(m2->data, "bin");
}

TEST_P(Link, AnswersPingsAndSendsPingsAndClose) {
    auto c = open();
    ASSERT_TRUE(c);
    std::atomic<int> pings{0};
    c->on_control([&](Connection::Control k, std::string_view payload) {
        if (k == Connection::Control::Ping && payload == "are-you-there") ++pings;
    });
    // The ping is answered while a receive is outstanding; the text after it ends the receive.
    auto pending = boost::asio::co_spawn(runtime.executor(), c->receive(), boost::asio::use_future);
    peer.send_ping("are-you-there");
    ASSERT_TRUE(peer.wait_for([](const WsPeer& p) {
        for (const auto& f : p.frames())
            if (f.kind == Kind::Pong && f.data == "are-you-there") return true;
        return false;
    })) << "client saw pings: " << pings.load() << " frames at peer: " << peer.frames().size();
    peer.send_text("after");
    EXPECT_EQ(pending.get()->data, "after");
    EXPECT_EQ(pings.load(), 1);

    ASSERT_TRUE(run(runtime, c->ping("brenik")));
    ASSERT_TRUE(peer.wait_for([](const WsPeer& p) {
        for (const auto& f : p.frames())
            if (f.kind == Kind::Ping && f.data == "brenik") return true;
        return false;
    }));

    // Our Close carries no status code.
    pending = boost::asio::co_spawn(runtime.executor(), c->receive(), boost::asio::use_future);
    EXPECT_TRUE(run(runtime, c->close()));
    ASSERT_TRUE(peer.wait_for([](const WsPeer& p) { return p.ended_sessions() == 1; }));
    bool saw_close = false;
    for (const auto& f : peer.frames())
        if (f.kind == Kind::Close) {
            saw_close = true;
            EXPECT_EQ(f.close_code, 0);
        }
    EXPECT_TRUE(saw_close);
    auto last = pending.get();
    EXPECT_TRUE(!last || last->kind == Message::Kind::Close);
}

TEST_P(Link, ReportsPeersCloseAndDrop) {
    auto c = open();
    ASSERT_TRUE(c);
    peer.close(4001);
    auto m = run(runtime, c->receive());
    ASSERT_TRUE(m);
    EXPECT_EQ(m->kind, Message::Kind::Close);
    EXPECT_EQ(m->close_code, 4001);

    auto d = open();
    ASSERT_TRUE(d);
    ASSERT_TRUE(peer.wait_for([](const WsPeer& p) { return p.handshakes().size() == 2; }));
    peer.drop();
    auto e = run(runtime, d->receive());
    EXPECT_TRUE(!e || e->kind == Message::Kind::End);
    EXPECT_FALSE(run(runtime, d->send_text("late")) && run(runtime, d->send_text("later")));
}

TEST_P(Link, AppliesHeadersAndACallersKey) {
    auto req = *HandshakeRequest::from_url(peer.url());
    ASSERT_TRUE(req.set_header("Authorization", "Bearer t0ken"));
    ASSERT_TRUE(req.set_header("Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="));
    auto c = open(req);
    ASSERT_TRUE(c);
    auto hs = peer.handshakes().at(0);
    EXPECT_EQ(hs.header("Authorization"), "Bearer t0ken");
    EXPECT_EQ(hs.header("Sec-WebSocket-Key"), "dGhlIHNhbXBsZSBub25jZQ==");
    EXPECT_EQ(hs.header("Upgrade"), "websocket");
    EXPECT_EQ(hs.header("Sec-WebSocket-Version"), "13");
    EXPECT_EQ(hs.header("Host"), (GetParam() ? "localhost:" : "127.0.0.1:") + std::to_string(peer.port()));
    // The link works after the handshake with the replaced key.
    ASSERT_TRUE(run(runtime, c->send_text("ok")));
    EXPECT_TRUE(peer.wait_for([](const WsPeer& p) { return p.texts() == std::vector<std::string>{"ok"}; }));
}

TEST_P(Link, SendsFromManyCallersWhileReceiving) {
    auto c = open();
    ASSERT_TRUE(c);
    auto pending = boost::asio::co_spawn(runtime.executor(), c->receive(), boost::asio::use_future);
    std::vector<std::future<std::expected<void, Error>>> sends;
    for (int i = 0; i < 200; ++i)
        sends.push_back(boost::asio::co_spawn(runtime.executor(), c->send_text(std::to_string(i)), boost::asio::use_future));
    for (auto& s : sends) EXPECT_TRUE(s.get());
    ASSERT_TRUE(peer.wait_for([](const WsPeer& p) { return p.texts().size() == 200; }));
    // Every frame arrives whole (none interleaved with another).
    auto texts = peer.texts();
    std::vector<int> got;
    for (const auto& t : texts) got.push_back(std::stoi(t));
    std::sort(got.begin(), got.end());
    for (int i = 0; i < 200; ++i) EXPECT_EQ(got[i], i);
    peer.send_text("done");
    EXPECT_EQ(pending.get()->data, "done");
}

TEST_P(Link, RefusesMessagesAboveTheLimit) {
    options.max_message_size = 1024;
    auto c = open();
    ASSERT_TRUE(c);
    peer.send_text(std::string(2048, 'x'));
    auto m = run(runtime, c->receive());
    ASSERT_FALSE(m);
    if (!GetParam()) {
        EXPECT_EQ(m.error().message, "The WebSocket message exceeded the locally configured limit");
    }
}

TEST_P(Link, HandshakeThatNeverCompletesTimesOut) {
    peer.stall(true);
    options.handshake_timeout = 300ms;
    auto started = std::chrono::steady_clock::now();
    auto c = run(runtime, connect(*HandshakeRequest::from_url(peer.url()), options));
    ASSERT_FALSE(c);
    EXPECT_NE(c.error().message.find("timeout"), std::string::npos) << c.error().message;
    EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
}

INSTANTIATE_TEST_SUITE_P(Transports, Link, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "wss" : "ws"; });

TEST(Tls, RefusesUntrustedOrMismatchedCertificates) {
    rt::Runtime runtime{2};
    WsPeer other(WsPeer::Options{.tls = true, .cert_names = {"other.example"}});
    ClientOptions trusting;
    trusting.extra_ca_pem = {other.ca_pem()};
    struct Case {
        std::string what;
        const ClientOptions& options;
    };
    const Case cases[] = {{"certificate for another host", trusting}, {"certificate not trusted", ClientOptions{}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = run(runtime, connect(*HandshakeRequest::from_url(other.url()), c.options));
        ASSERT_FALSE(r);
        EXPECT_NE(r.error().message.find("certificate verify failed"), std::string::npos) << r.error().message;
    }
}

TEST(Tcp, ReportsRefusedConnections) {
    rt::Runtime runtime{2};
    auto r = run(runtime, connect(*HandshakeRequest::from_url("ws://127.0.0.1:" + std::to_string(test::free_port()) + "/")));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "Connection refused");
}

}  // namespace
}  // namespace brenik::ws
