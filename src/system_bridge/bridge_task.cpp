#include "system_bridge/bridge_task.h"

#include <boost/asio/ip/address.hpp>
#include <boost/asio/steady_timer.hpp>

#include <algorithm>
#include <cctype>

#include "platform/log.h"
#include "system_bridge/device_identity.h"
#include "system_bridge/inbound_frame.h"
#include "system_bridge/request_handler.h"

namespace brenik::system_bridge {

namespace asio = rt::asio;

namespace {

constexpr std::string_view kHeartbeatPayload = "brenik";

// The sending half of a client connection.
class ConnectionWriter : public FrameWriter {
public:
    explicit ConnectionWriter(std::shared_ptr<ws::Connection> conn) : conn_(std::move(conn)) {}
    rt::Awaitable<SendResult> text(std::string payload) override {
        auto sending = conn_->send_text(std::move(payload));
        co_return unwrap(co_await std::move(sending));
    }
    rt::Awaitable<SendResult> ping(std::string payload) override {
        auto sending = conn_->ping(std::move(payload));
        co_return unwrap(co_await std::move(sending));
    }
    rt::Awaitable<SendResult> pong(std::string payload) override {
        auto sending = conn_->pong(std::move(payload));
        co_return unwrap(co_await std::move(sending));
    }

private:
    static SendResult unwrap(std::expected<void, ws::Error> r) {
        if (r) return {};
        return std::unexpected(std::move(r.error().message));
    }
    std::shared_ptr<ws::Connection> conn_;
};

bool iequals(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](char x, char y) { return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y)); });
}

// Handles one text frame of the read loop.
rt::Awaitable<void> handle_text(rt::Runtime& runtime, const std::shared_ptr<BridgeSender>& sender, const std::string& text,
                                const BridgeOptions& options, const std::shared_ptr<const DesktopActions>& actions) {
    auto frame = parse_inbound_frame(text);
    if (!frame) {
        log::bridge().debug("system_bridge: unparseable frame: {} ({})", frame.error().display(), text);
        co_return;
    }
    if (auto* request = std::get_if<SystemRequest>(&*frame)) {
        // Not awaited and never stopped: it replies on this connection's sender even after it ends.
        runtime.spawn(handle_system_request(sender, std::move(request->request_id), std::move(request->action),
                                            std::move(request->params),
                                            RequestContext{&runtime, options.timing.request_limit, actions}));
    } else if (auto* welcome = std::get_if<Welcome>(&*frame)) {
        log::bridge().info("system_bridge: welcome (connection_id={})", connection_id_debug(welcome->connection_id));
    } else if (std::holds_alternative<Ping>(*frame)) {
        std::string pong = R"({"type":"pong"})";
        (void)co_await sender->send_text(std::move(pong));
    }
}

}  // namespace

std::optional<std::string> cookie_header_value(const std::string& token) {
    std::string value = "token=" + token;
    if (!ws::valid_header_value(value)) return std::nullopt;
    return value;
}

bool loopback_host(std::string_view host) {
    if (iequals(host, "localhost")) return true;
    boost::system::error_code ec;
    auto address = asio::ip::make_address(std::string(host), ec);
    return !ec && address.is_loopback();
}

rt::Awaitable<void> run_bridge_heartbeat(std::shared_ptr<BridgeSender> sender, std::chrono::milliseconds period) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    auto next = std::chrono::steady_clock::now();
    for (;;) {
        next += period;
        timer.expires_at(next);
        co_await timer.async_wait(asio::use_awaitable);
        std::string payload(kHeartbeatPayload);
        auto sent = co_await sender->send_ping(std::move(payload));
        if (!sent) co_return;  // the read loop notices a broken connection by itself
    }
}

rt::Awaitable<ConnectionEnd> run_bridge_connection(rt::Runtime& runtime, const std::string& url,
                                                   const std::optional<std::string>& token, const std::string& device_id,
                                                   const std::string& device_name, std::string_view platform,
                                                   std::string_view version, const BridgeOptions& options) {
    auto request = ws::HandshakeRequest::from_url(url);
    if (!request) co_return std::unexpected("invalid url: " + request.error().message);
    if (token)
        if (auto cookie = cookie_header_value(*token)) request->set_header("Cookie", *cookie);
    // The token would travel in clear, and anyone on the path could pose as the cloud.
    if (!request->secure() && !loopback_host(request->host()))
        co_return std::unexpected("connect: " + std::string(kPlainWsRefused));

    auto connecting = ws::connect(*request, options.client);
    auto conn = co_await std::move(connecting);
    if (!conn) co_return std::unexpected("connect: " + conn.error().message);
    log::bridge().info("system_bridge: connected");

    auto ex = co_await asio::this_coro::executor;
    std::shared_ptr<ws::Connection> receiver = *conn;
    auto sender = std::make_shared<BridgeSender>(ex, std::make_unique<ConnectionWriter>(std::move(*conn)));

    ClientHello hello{.device_id = device_id, .device_name = device_name, .platform = std::string(platform),
                      .version = std::string(version)};
    std::string hello_text = hello.text();
    if (auto sent = co_await sender->send_text(std::move(hello_text)); !sent)
        co_return std::unexpected("hello send: " + sent.error());

    rt::Task heartbeat = runtime.spawn(run_bridge_heartbeat(sender, options.timing.heartbeat));
    auto actions = options.actions ? options.actions : system_desktop_actions();

    // The client answers WebSocket pings itself (same payload) while a receive is outstanding.
    ConnectionEnd end;
    for (;;) {
        auto receiving = receiver->receive();
        auto message = co_await std::move(receiving);
        if (!message) {
            end = std::unexpected("read: " + message.error().message);
            break;
        }
        if (message->kind == ws::Message::Kind::End) break;
        if (message->kind == ws::Message::Kind::Close) {
            log::bridge().info("system_bridge: peer closed");
            break;
        }
        if (message->kind == ws::Message::Kind::Text) co_await handle_text(runtime, sender, message->data, options, actions);
    }
    heartbeat.abort();
    co_return end;
}

rt::Awaitable<void> run_system_bridge(rt::Runtime& runtime, std::string url, std::optional<std::string> token,
                                      BridgeOptions options) {
    auto identify = [] { return machine_fingerprint(); };
    DeviceIdentity identity = co_await runtime.run_blocking(identify);
    log::bridge().info("system_bridge: starting (url={} device={} platform={})", url, identity.hostname, kPlatform);

    auto backoff = options.timing.first_backoff;
    for (;;) {
        auto connection = run_bridge_connection(runtime, url, token, identity.fingerprint, identity.hostname, kPlatform,
                                                kVersion, options);
        ConnectionEnd end = co_await std::move(connection);
        if (end) {
            log::bridge().info("system_bridge: connection ended cleanly");
            backoff = options.timing.first_backoff;
        } else {
            log::bridge().warn("system_bridge: connection error: {}", end.error());
        }
        log::bridge().info("system_bridge: reconnecting in {}ms", backoff.count());
        co_await rt::sleep_for(backoff);
        backoff = std::min(backoff * 2, options.timing.max_backoff);
    }
}

}  // namespace brenik::system_bridge
