// WebSocket client (ws and wss) over the runtime's io_context.
//
// Beast and OpenSSL stay inside websocket.cpp; this header only names what callers use:
//   auto req = ws::HandshakeRequest::from_url("wss://host/path");   // refuses unusable addresses
//   req->set_header("Authorization", "Bearer ...");                   // false: invalid, not set
//   auto conn = co_await ws::connect(*req, options);                  // TCP/TLS + opening handshake
//   co_await (*conn)->send_text("...");  co_await (*conn)->receive();
//
// A connection has a sending half and a receiving half that may be used at the same time from
// different coroutines: sends from any number of callers are written one after another in call order;
// one receive() may be outstanding at a time. Pings are answered with a pong carrying the same
// payload while a receive() is outstanding; a peer's Close is answered and reported as Kind::Close.
//
// Limits: the whole connect (TCP, TLS, opening handshake) fails after `handshake_timeout` (30 s);
// no idle time-out and no automatic pings (the callers run their own heartbeats); inbound messages
// above `max_message_size` (16 MiB) and protocol violations fail the read and the connection, within
// `close_timeout` (1 s) even when the peer keeps the connection open.
// TLS: the system's default certificate store plus `extra_ca_pem`, SNI, host-name verification.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/runtime.h"

namespace brenik::ws {

inline constexpr std::size_t kDefaultMaxMessageSize = 16u * 1024 * 1024;

struct ClientOptions {
    std::chrono::steady_clock::duration handshake_timeout = std::chrono::seconds(30);
    // Bound on a closing handshake whose peer never ends the connection: ours, and the one after a
    // failed read (a protocol violation, a message above the limit).
    std::chrono::steady_clock::duration close_timeout = std::chrono::seconds(1);
    std::size_t max_message_size = kDefaultMaxMessageSize;
    // PEM certificates trusted in addition to the system store (tests add their own CA here).
    std::vector<std::string> extra_ca_pem;
};

// A failure of the client; `message` is the text the callers log and show.
struct Error {
    std::string message;
};

// A header name is an RFC 7230 token; a value holds no control character other than tab, and no DEL.
bool valid_header_name(std::string_view name);
bool valid_header_value(std::string_view value);

// The opening handshake request: GET with Host, Connection: Upgrade, Upgrade: websocket,
// Sec-WebSocket-Version: 13 and a fresh Sec-WebSocket-Key, plus whatever set_header adds or replaces.
class HandshakeRequest {
public:
    // Builds the request from an address text (scheme ws or wss in any case, a host, an optional port).
    static std::expected<HandshakeRequest, Error> from_url(std::string_view url);

    // Sets a header, replacing every header of the same name (case-insensitive), the handshake's own
    // included. Returns false and changes nothing when the name or the value is invalid.
    bool set_header(std::string_view name, std::string_view value);
    std::optional<std::string> header(std::string_view name) const;
    const std::vector<std::pair<std::string, std::string>>& headers() const { return headers_; }

    bool secure() const { return secure_; }
    const std::string& host() const { return host_; }  // without IPv6 brackets
    std::uint16_t port() const { return port_; }
    const std::string& target() const { return target_; }  // path and query, "/" at least

private:
    bool secure_ = false;
    std::string host_;
    std::uint16_t port_ = 0;
    std::string target_;
    std::vector<std::pair<std::string, std::string>> headers_;
};

// One inbound message. Close carries the peer's status code (0 when none) and reason in `data`.
struct Message {
    enum class Kind { Text, Binary, Close, End };  // End: the stream ended without a Close
    Kind kind = Kind::Text;
    std::string data;
    std::uint16_t close_code = 0;
};

class Connection {
public:
    virtual ~Connection() = default;

    // Sending half. Each call completes once its frame is written (or failed).
    virtual rt::Awaitable<std::expected<void, Error>> send_text(std::string text) = 0;
    virtual rt::Awaitable<std::expected<void, Error>> send_binary(std::string bytes) = 0;
    virtual rt::Awaitable<std::expected<void, Error>> ping(std::string payload) = 0;
    virtual rt::Awaitable<std::expected<void, Error>> pong(std::string payload) = 0;
    // Sends a Close without a status code and waits (at most `close_timeout`) for the closing handshake.
    virtual rt::Awaitable<std::expected<void, Error>> close() = 0;

    // Receiving half: the next data message, the peer's Close, or the end of the stream.
    virtual rt::Awaitable<std::expected<Message, Error>> receive() = 0;

    // Called for each ping and pong that arrives while a receive() is outstanding (ping already answered).
    enum class Control { Ping, Pong };
    virtual void on_control(std::function<void(Control, std::string_view payload)> fn) = 0;

    // Drops the connection at once, without a closing handshake; pending operations fail.
    virtual void abort() = 0;
};

// Connects and performs the opening handshake. The response is checked against the
// Sec-WebSocket-Key that was actually sent (a caller's replacement included).
rt::Awaitable<std::expected<std::shared_ptr<Connection>, Error>> connect(const HandshakeRequest& request,
                                                                          const ClientOptions& options = {});

}  // namespace brenik::ws
