// An in-process WebSocket server for tests (ws, or wss with a self-signed certificate made in memory),
// on 127.0.0.1 with its own thread. It records every handshake and every frame the client sends, and
// can send, ping, close, drop the connection abruptly, stop reading, or never answer a handshake.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brenik::test {

class WsPeer {
public:
    struct Options {
        bool tls = false;
        std::uint16_t port = 0;  // 0: any free port
        bool echo = false;       // send every text/binary message back
        // Names the certificate is valid for (IP addresses become IP entries).
        std::vector<std::string> cert_names = {"localhost", "127.0.0.1"};
    };

    explicit WsPeer(Options options);
    WsPeer() : WsPeer(Options{}) {}
    ~WsPeer();
    WsPeer(const WsPeer&) = delete;
    WsPeer& operator=(const WsPeer&) = delete;

    std::uint16_t port() const { return port_; }
    // "ws://127.0.0.1:{port}{path}", or "wss://localhost:{port}{path}" with TLS.
    std::string url(std::string_view path = "/") const;
    // The certificate (PEM) a client must trust to reach this peer over TLS.
    const std::string& ca_pem() const { return cert_pem_; }

    struct Frame {
        enum class Kind { Text, Binary, Ping, Pong, Close };
        Kind kind;
        std::string data;  // Close: the reason; close_code holds the code (0: none)
        int session;       // 1 for the first connection, 2 for the second, ...
        std::uint16_t close_code = 0;
    };
    struct Handshake {
        std::string target;
        std::vector<std::pair<std::string, std::string>> headers;  // as received
        std::optional<std::string> header(std::string_view name) const;  // case-insensitive, first
    };

    std::vector<Frame> frames() const;
    std::vector<std::string> texts() const;  // text messages of every session, in arrival order
    std::vector<std::string> texts(int session) const;  // text messages of one session, in order
    std::size_t text_count() const;
    std::vector<Handshake> handshakes() const;
    int sessions() const;  // accepted TCP connections (stalled ones included)
    // Sessions that ended (peer-side close, client close, drop or error).
    int ended_sessions() const;

    // Waits until `pred` holds (checked on every recorded change).
    bool wait_for(const std::function<bool(const WsPeer&)>& pred,
                  std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

    // Actions on the newest live session.
    void send_text(std::string text);
    void send_binary(std::string bytes);
    void send_ping(std::string payload);
    void close(std::uint16_t code = 1000);  // a Close frame; the session ends after the handshake
    void drop();                            // reset the TCP connection, no Close

    // Sessions accepted from now on stop reading after `n` text messages (nullopt: read everything).
    void hold_after(std::optional<std::size_t> n);
    // Connections accepted from now on never get an answer to their handshake.
    void stall(bool on);

private:
    struct Impl;
    friend struct Impl;
    void changed() const;

    std::unique_ptr<Impl> impl_;
    std::uint16_t port_ = 0;
    bool tls_ = false;
    std::string cert_pem_;

    mutable std::mutex mu_;
    mutable std::condition_variable cv_;
    std::vector<Frame> frames_;
    std::vector<Handshake> handshakes_;
    int sessions_ = 0;
    int ended_ = 0;
    std::uint64_t version_ = 0;  // bumped by every recorded change
};

// A hostile peer on 127.0.0.1 that speaks raw TCP, with its own thread. Each connection it accepts
// follows the script current at that moment: say nothing, answer the handshake with arbitrary bytes, or
// answer it properly and then write raw bytes (garbage frames, a cut frame, ...); afterwards it keeps the
// connection open, shuts its sending side (FIN without a Close frame) or resets it. While the connection
// is open it reads and records the client's text frames.
class RawPeer {
public:
    struct Script {
        enum class Handshake { Silent, Bytes, Proper };
        enum class Then { Hold, Shutdown, Reset };
        Handshake handshake = Handshake::Proper;
        std::string reply;  // Bytes: sent in place of an answer, once the request is read
        std::string after;  // Proper: written right after the 101 response
        Then then = Then::Hold;
    };

    explicit RawPeer(Script script, std::uint16_t port = 0);
    ~RawPeer();
    RawPeer(const RawPeer&) = delete;
    RawPeer& operator=(const RawPeer&) = delete;

    std::uint16_t port() const { return port_; }
    std::string url(std::string_view path = "/") const;  // "ws://127.0.0.1:{port}{path}"
    std::string tls_url(std::string_view path = "/") const;  // "wss://localhost:{port}{path}"

    void script(Script s);  // for connections accepted from now on
    int sessions() const;    // accepted TCP connections
    int answered() const;    // connections given a proper 101 response
    int ended() const;       // connections whose client side ended (EOF or error)
    std::vector<std::string> texts() const;  // the client's text messages, every session, in order
    bool wait_for(const std::function<bool(const RawPeer&)>& pred,
                  std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::uint16_t port_ = 0;
};

// An unmasked server frame: `first` is the first header byte (FIN bit and opcode; 0x81 a whole text
// frame, 0x82 binary), then the length in its shortest form, then the payload.
std::string ws_frame(std::uint8_t first, std::string_view payload);
// Only a frame header announcing `length` payload bytes (none follow).
std::string ws_frame_header(std::uint8_t first, std::uint64_t length);

// A TCP port on 127.0.0.1 that nothing listens on (bound once, then released).
std::uint16_t free_port();

}  // namespace brenik::test
