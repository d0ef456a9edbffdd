/*
 * Implements two in-process WebSocket test servers and helpers for raw frames and ports. WsPeer
 * runs Boost.Beast sessions as coroutines on a private io_context thread, optionally over TLS with
 * a certificate generated at construction. Each handshake, frame and session count is written into
 * the owner's mutex-guarded fields through record, which bumps a version counter and notifies a
 * condition variable so wait_for wakes. Test-thread actions are posted to the io thread by
 * on_loop, which blocks until they have run, so session state is only touched on that thread.
 * RawPeer follows a Script copied at each accept, writes the 101 reply by hand and decodes client
 * frames itself.
 */
#include "support/ws_peer.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/sha.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <deque>
#include <stdexcept>
#include <future>
#include <random>
#include <thread>

#include "platform/base64.h"

namespace brenik::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

// Text of a certificate and its private key, both PEM.
struct Cert {
    std::string cert_pem, key_pem;
};

// BIO_get_mem_data points `data` at the BIO's own buffer and returns its length, so the text must
// be copied before the BIO is freed.
std::string bio_text(BIO* bio) {
    char* data = nullptr;
    long n = BIO_get_mem_data(bio, &data);
    return std::string(data, static_cast<std::size_t>(n));
}

// A self-signed P-256 certificate that is its own CA, valid for `names`.
Cert make_cert(const std::vector<std::string>& names) {
    // A fresh key is generated on every call, so each peer gets its own key pair.
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* x = X509_new();
    X509_set_version(x, 2);
    // The random serial is masked to 31 bits so it always fits a non-negative long.
    ASN1_INTEGER_set(X509_get_serialNumber(x), static_cast<long>(std::random_device{}() & 0x7fffffff));
    // Validity starts an hour in the past so the certificate is already valid despite small clock
    // differences, and lasts thirty days.
    X509_gmtime_adj(X509_getm_notBefore(x), -3600);
    X509_gmtime_adj(X509_getm_notAfter(x), 3600L * 24 * 30);
    X509_set_pubkey(x, key);
    X509_NAME* name = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("brenik test peer"), -1,
                               -1, 0);
    // Issuer equal to subject, together with signing by its own key below, makes the certificate
    // self-signed.
    X509_set_issuer_name(x, name);
    std::string san;
    for (const auto& n : names) {
        error_code ec;
        asio::ip::make_address(n, ec);
        if (!san.empty()) san += ",";
        san += (ec ? "DNS:" : "IP:") + n;
    }
    // Issuer and subject are both `x` and no config database is set, so the extension strings
    // below are read literally.
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, x, x, nullptr, nullptr, 0);
    // CA:TRUE with keyCertSign lets clients use this certificate as its own trust anchor; the SAN
    // is what hostname checks compare against.
    for (auto [nid, value] : {std::pair{NID_basic_constraints, std::string("critical,CA:TRUE")},
                              std::pair{NID_key_usage, std::string("critical,digitalSignature,keyCertSign")},
                              std::pair{NID_subject_alt_name, san}}) {
        X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
        X509_add_ext(x, ext, -1);
        // X509_add_ext keeps its own copy, so the temporary extension is freed each round.
        X509_EXTENSION_free(ext);
    }
    X509_sign(x, key, EVP_sha256());
    BIO* cb = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(cb, x);
    BIO* kb = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(kb, key, nullptr, nullptr, 0, nullptr, nullptr);
    // The PEM text is copied out before the BIOs, certificate and key are released.
    Cert c{bio_text(cb), bio_text(kb)};
    BIO_free(cb);
    BIO_free(kb);
    X509_free(x);
    EVP_PKEY_free(key);
    return c;
}

// ASCII case-insensitive comparison; chars are cast to unsigned char because std::tolower on a
// negative char is undefined.
bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Listens on 127.0.0.1:`port` (0: a free one) and runs the peer's accept loop on a thread of its own,
// which the peer's destructor stops and joins; the port.
template <class Impl>
std::uint16_t start_serving(Impl& impl, std::uint16_t port) {
    // `Impl` must provide acceptor, io, accept_loop and thread. With port 0 the system picks the
    // port, which local_endpoint then reports.
    tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), port);
    impl.acceptor.open(ep.protocol());
    // Set before bind so a fixed port can be reused quickly between tests.
    impl.acceptor.set_option(asio::socket_base::reuse_address(true));
    impl.acceptor.bind(ep);
    impl.acceptor.listen();
    std::uint16_t bound = impl.acceptor.local_endpoint().port();
    // The accept coroutine is queued before the thread starts; it begins once io.run is called on
    // that thread.
    asio::co_spawn(impl.io, impl.accept_loop(), asio::detached);
    // The thread holds `impl` by reference, so the peer's destructor must stop io and join before
    // Impl is destroyed.
    impl.thread = std::thread([&impl] { impl.io.run(); });
    return bound;
}

}  // namespace

// Linear scan over the headers in received order; the first match wins.
std::optional<std::string> WsPeer::Handshake::header(std::string_view name) const {
    for (const auto& [k, v] : headers)
        if (iequals(k, name)) return v;
    return std::nullopt;
}

// Common interface of the plain and TLS sessions, so `live` can hold both kinds.
struct SessionBase {
    virtual ~SessionBase() = default;
    virtual void send(bool text, std::string data) = 0;
    virtual void ping(std::string payload) = 0;
    virtual void close(std::uint16_t code) = 0;
    virtual void drop() = 0;
};

// Apart from the recorded results, all fields here are read and written only on the io thread,
// with test-thread changes arriving through on_loop.
struct WsPeer::Impl {
    WsPeer& owner;
    asio::io_context io;
    tcp::acceptor acceptor{io};
    std::optional<ssl::context> tls;
    bool echo = false;
    // Copied into each session when serve starts it, so changing it affects only later
    // connections.
    std::optional<std::size_t> hold;
    bool stall = false;
    std::vector<std::shared_ptr<SessionBase>> live;
    std::vector<std::shared_ptr<tcp::socket>> stalled;
    std::thread thread;

    explicit Impl(WsPeer& o) : owner(o) {}

    // Runs `f` under the owner's mutex and bumps version_; the notification is sent after the lock
    // is released.
    template <class F>
    void record(F f) {
        {
            std::lock_guard lock(owner.mu_);
            f();
            ++owner.version_;
        }
        owner.changed();
    }

    // One accepted connection, generic over the stream so the same code serves ws and wss.
    template <class Stream>
    struct Session : SessionBase, std::enable_shared_from_this<Session<Stream>> {
        Impl& peer;
        int id;
        websocket::stream<Stream> ws;
        std::optional<std::size_t> hold;
        // Close entries keep their code as a decimal string, parsed back in next.
        std::deque<std::pair<int, std::string>> out;  // 0 text, 1 binary, 2 ping, 3 close
        bool writing = false;
        bool open = false;  // actions asked for before the handshake ends wait for it
        // Given a never-ending expiry when the session is held; drop cancels it, and stopping io
        // ends the wait.
        asio::steady_timer parked;

        template <class... A>
        Session(Impl& p, int i, A&&... a) : peer(p), id(i), ws(std::forward<A>(a)...), parked(p.io) {}

        void send(bool text, std::string data) override { push(text ? 0 : 1, std::move(data)); }
        void ping(std::string payload) override { push(2, std::move(payload)); }
        void close(std::uint16_t code) override { push(3, std::to_string(code)); }
        // Linger on with zero timeout makes close reset the connection instead of sending FIN;
        // cancelling `parked` lets a held session's coroutine end.
        void drop() override {
            auto& sock = beast::get_lowest_layer(ws).socket();
            error_code ec;
            sock.set_option(asio::socket_base::linger(true, 0), ec);
            sock.close(ec);
            parked.cancel();
        }

        // Writing starts only once the handshake is done and no write is in flight, so at most one
        // Beast write is outstanding at a time.
        void push(int kind, std::string data) {
            out.emplace_back(kind, std::move(data));
            if (open && !writing) next();
        }
        // Sends the queue's front; its completion pops it and calls next again, ignoring the error
        // code, until the queue is empty.
        void next() {
            if (out.empty()) {
                writing = false;
                return;
            }
            writing = true;
            // The copied shared_ptr keeps the session alive while a write is pending.
            auto self = this->shared_from_this();
            auto done = [self](error_code, std::size_t = 0) {
                self->out.pop_front();
                self->next();
            };
            // Taking a reference is fine because deque::emplace_back does not move existing
            // elements and the entry is only popped in `done`.
            auto& [kind, data] = out.front();
            if (kind <= 1) {
                // Sets the message type Beast uses for the following write.
                ws.text(kind == 0);
                ws.async_write(asio::buffer(data), done);
            } else if (kind == 2) {
                ws.async_ping(websocket::ping_data(data), done);
            } else {
                ws.async_close(websocket::close_reason(static_cast<std::uint16_t>(std::stoi(data))), done);
            }
        }

        asio::awaitable<void> run(http::request<http::string_body> req) {
            auto use = asio::as_tuple(asio::use_awaitable);
            // Raises the per-message read limit to 256 MiB so large test messages are accepted.
            ws.read_message_max(256u * 1024 * 1024);
            // Beast calls this during reads for every control frame. For Close the code and reason
            // come from ws.reason(), for Ping and Pong the payload; each is recorded under this
            // session's id.
            ws.control_callback([this](websocket::frame_type kind, beast::string_view payload) {
                Frame::Kind k = kind == websocket::frame_type::ping   ? Frame::Kind::Ping
                                : kind == websocket::frame_type::pong ? Frame::Kind::Pong
                                                                      : Frame::Kind::Close;
                std::uint16_t code = k == Frame::Kind::Close ? static_cast<std::uint16_t>(ws.reason().code) : 0;
                std::string data = k == Frame::Kind::Close ? std::string(ws.reason().reason.data(), ws.reason().reason.size()) : std::string(payload);
                peer.record([&] { peer.owner.frames_.push_back(Frame{k, data, id, code}); });
            });
            // The upgrade request was already read by serve, so the accept reuses it rather than
            // reading again.
            auto [aec] = co_await ws.async_accept(req, use);
            if (aec) co_return;
            // Marking the session open and then calling next flushes actions queued before the
            // handshake finished.
            open = true;
            if (!writing) next();
            std::size_t texts = 0;
            beast::flat_buffer buf;
            for (;;) {
                // With hold n, once n text messages have been recorded the session stops reading
                // for good; hold 0 parks it before its first read.
                if (hold && texts >= *hold) {
                    parked.expires_at(asio::steady_timer::time_point::max());
                    co_await parked.async_wait(use);
                    co_return;
                }
                buf.clear();
                auto [ec, n] = co_await ws.async_read(buf, use);
                (void)n;
                if (ec) co_return;
                bool text = ws.got_text();
                std::string data = beast::buffers_to_string(buf.data());
                if (text) ++texts;
                peer.record([&] {
                    peer.owner.frames_.push_back(Frame{text ? Frame::Kind::Text : Frame::Kind::Binary, data, id});
                });
                // Echo sends the message back with the same type it arrived with.
                if (peer.echo) send(text, std::move(data));
            }
        }
    };

    // Reads the upgrade request (after the TLS handshake when tls is set), records it, adds the
    // session to `live` and runs it. Even when a step fails, the session is removed from `live`
    // and counted as ended.
    asio::awaitable<void> serve(tcp::socket sock, int id) {
        auto use = asio::as_tuple(asio::use_awaitable);
        beast::flat_buffer buf;
        http::request<http::string_body> req;
        std::shared_ptr<SessionBase> base;
        if (tls) {
            using S = Session<ssl::stream<beast::tcp_stream>>;
            auto s = std::make_shared<S>(*this, id, beast::tcp_stream(std::move(sock)), *tls);
            s->hold = hold;
            auto [hec] = co_await s->ws.next_layer().async_handshake(ssl::stream_base::server, use);
            if (!hec) {
                auto [rec, n] = co_await http::async_read(s->ws.next_layer(), buf, req, use);
                (void)n;
                if (!rec) {
                    record_handshake(req);
                    // Added before run, so actions from the test thread can reach the session as
                    // soon as its handshake is recorded.
                    live.push_back(s);
                    co_await s->run(std::move(req));
                }
            }
            base = s;
        } else {
            using S = Session<beast::tcp_stream>;
            auto s = std::make_shared<S>(*this, id, std::move(sock));
            s->hold = hold;
            auto [rec, n] = co_await http::async_read(s->ws.next_layer(), buf, req, use);
            (void)n;
            if (!rec) {
                record_handshake(req);
                live.push_back(s);
                co_await s->run(std::move(req));
            }
            base = s;
        }
        std::erase(live, base);
        record([&] { ++owner.ended_; });
    }

    // Copies the target and every header in the order received, keeping duplicates.
    void record_handshake(const http::request<http::string_body>& req) {
        Handshake h;
        h.target = std::string(req.target());
        for (const auto& f : req) h.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
        record([&] { owner.handshakes_.push_back(std::move(h)); });
    }

    asio::awaitable<void> accept_loop() {
        auto use = asio::as_tuple(asio::use_awaitable);
        // Ids start at 1 and grow with every accepted connection, stalled ones included.
        for (int id = 1;; ++id) {
            auto [ec, sock] = co_await acceptor.async_accept(use);
            // An accept error, such as the acceptor closing, ends the loop.
            if (ec) co_return;
            // A failure to set no_delay is ignored; `ec` is not read after this.
            sock.set_option(tcp::no_delay(true), ec);
            record([&] { ++owner.sessions_; });
            // Stalled sockets are kept open but never read or answered, so the client's handshake
            // gets no reply until drop resets them.
            if (stall) {
                stalled.push_back(std::make_shared<tcp::socket>(std::move(sock)));
                continue;
            }
            asio::co_spawn(io, serve(std::move(sock), id), asio::detached);
        }
    }

    // Posts `f` to the io thread and blocks until it has run, which is what makes capturing the
    // caller's locals by reference valid. It must not be called from the io thread, which would
    // wait on itself.
    template <class F>
    void on_loop(F f) {
        std::promise<void> done;
        asio::post(io, [&] {
            f();
            done.set_value();
        });
        done.get_future().wait();
    }
};

// The TLS context is ready before start_serving, so even the first connection can use it.
WsPeer::WsPeer(Options options) : impl_(std::make_unique<Impl>(*this)), tls_(options.tls) {
    impl_->echo = options.echo;
    if (tls_) {
        Cert c = make_cert(options.cert_names);
        cert_pem_ = c.cert_pem;
        impl_->tls.emplace(ssl::context::tls_server);
        impl_->tls->use_certificate_chain(asio::buffer(c.cert_pem));
        impl_->tls->use_private_key(asio::buffer(c.key_pem), ssl::context::pem);
    }
    port_ = start_serving(*impl_, options.port);
}

WsPeer::~WsPeer() {
    // Stopping io makes run return on the peer thread, which is then joined before Impl is
    // destroyed.
    impl_->io.stop();
    impl_->thread.join();
}

std::string WsPeer::url(std::string_view path) const {
    // The wss form uses the name localhost so it matches the certificate's DNS entry.
    return (tls_ ? "wss://localhost:" : "ws://127.0.0.1:") + std::to_string(port_) + std::string(path);
}

void WsPeer::changed() const { cv_.notify_all(); }

// Returns a copy taken under the lock, so it stays valid while sessions keep recording.
std::vector<WsPeer::Frame> WsPeer::frames() const {
    std::lock_guard lock(mu_);
    return frames_;
}

std::vector<std::string> WsPeer::texts() const {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (const auto& f : frames_)
        if (f.kind == Frame::Kind::Text) out.push_back(f.data);
    return out;
}

std::vector<std::string> WsPeer::texts(int session) const {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (const auto& f : frames_)
        if (f.kind == Frame::Kind::Text && f.session == session) out.push_back(f.data);
    return out;
}

std::size_t WsPeer::text_count() const {
    std::lock_guard lock(mu_);
    return static_cast<std::size_t>(std::count_if(frames_.begin(), frames_.end(),
                                                  [](const Frame& f) { return f.kind == Frame::Kind::Text; }));
}

std::vector<WsPeer::Handshake> WsPeer::handshakes() const {
    std::lock_guard lock(mu_);
    return handshakes_;
}

int WsPeer::sessions() const {
    std::lock_guard lock(mu_);
    return sessions_;
}

int WsPeer::ended_sessions() const {
    std::lock_guard lock(mu_);
    return ended_;
}

// The deadline is fixed once. `pred` runs with the lock released because it usually calls
// accessors that lock the same non-recursive mutex; after a time-out `pred` gets one last check.
bool WsPeer::wait_for(const std::function<bool(const WsPeer&)>& pred, std::chrono::milliseconds timeout) const {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    std::unique_lock lock(mu_);
    for (;;) {
        // A change recorded while `pred` ran must not be slept through.
        auto seen = version_;
        lock.unlock();
        bool ok = pred(*this);
        lock.lock();
        if (ok) return true;
        // The version moved while `pred` ran, so it is checked again instead of waiting for a
        // notification already sent.
        if (version_ != seen) continue;
        if (cv_.wait_until(lock, deadline) == std::cv_status::timeout) {
            lock.unlock();
            return pred(*this);
        }
    }
}

// Acts on the newest live session and does nothing when none is live.
void WsPeer::send_text(std::string text) {
    impl_->on_loop([&] {
        if (!impl_->live.empty()) impl_->live.back()->send(true, std::move(text));
    });
}
void WsPeer::send_binary(std::string bytes) {
    impl_->on_loop([&] {
        if (!impl_->live.empty()) impl_->live.back()->send(false, std::move(bytes));
    });
}
void WsPeer::send_ping(std::string payload) {
    impl_->on_loop([&] {
        if (!impl_->live.empty()) impl_->live.back()->ping(std::move(payload));
    });
}
void WsPeer::close(std::uint16_t code) {
    impl_->on_loop([&] {
        if (!impl_->live.empty()) impl_->live.back()->close(code);
    });
}
// Resets the newest live session and also every stalled connection, then forgets the stalled ones.
void WsPeer::drop() {
    impl_->on_loop([&] {
        if (!impl_->live.empty()) impl_->live.back()->drop();
        for (auto& s : impl_->stalled) {
            error_code ec;
            s->set_option(asio::socket_base::linger(true, 0), ec);
            s->close(ec);
        }
        impl_->stalled.clear();
    });
}
// Set on the io thread so it cannot race with serve copying `hold` into a new session.
void WsPeer::hold_after(std::optional<std::size_t> n) {
    impl_->on_loop([&] { impl_->hold = n; });
}
void WsPeer::stall(bool on) {
    impl_->on_loop([&] { impl_->stall = on; });
}

// State shared between the io thread and test threads sits under `mu`; `version` and `cv` drive
// wait_for.
struct RawPeer::Impl {
    asio::io_context io;
    tcp::acceptor acceptor{io};
    std::thread thread;

    mutable std::mutex mu;
    mutable std::condition_variable cv;
    std::uint64_t version = 0;
    Script script;
    int sessions = 0, answered = 0, ended = 0;
    std::vector<std::string> texts;

    template <class F>
    void record(F f) {
        {
            std::lock_guard lock(mu);
            f();
            ++version;
        }
        cv.notify_all();
    }

    // The accept value is base64 of the SHA-1 of the client's key followed by the fixed GUID the
    // WebSocket protocol defines.
    static std::string accept_for(std::string_view key) {
        std::string text(key);
        text += "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
        unsigned char digest[SHA_DIGEST_LENGTH];
        SHA1(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
        return base64::encode(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
    }

    // Skips the request line by starting after the first CRLF, then scans header lines until one
    // lacks a closing CRLF. For "GET / HTTP/1.1\r\nSec-WebSocket-Key:  abc \r\n\r\n" it returns
    // "abc"; without the header, an empty string.
    static std::string key_of(std::string_view head) {
        for (std::size_t pos = head.find("\r\n"); pos != std::string_view::npos;) {
            std::size_t line = pos + 2;
            std::size_t eol = head.find("\r\n", line);
            if (eol == std::string_view::npos) break;
            std::string_view l = head.substr(line, eol - line);
            auto colon = l.find(':');
            if (colon != std::string_view::npos && iequals(l.substr(0, colon), "sec-websocket-key")) {
                std::string_view v = l.substr(colon + 1);
                while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
                while (!v.empty() && v.back() == ' ') v.remove_suffix(1);
                return std::string(v);
            }
            pos = eol;
        }
        return {};
    }

    // Takes the client's complete frames out of `buf`; text messages are recorded.
    void decode(std::string& buf, std::string& message) {
        // Parses one frame per round and returns as soon as a frame is incomplete, leaving those
        // bytes in `buf` for the next read. A masked 5-byte text frame has header bytes 0x81 0x85,
        // four mask bytes and the payload: 11 bytes, with `at` ending at 6.
        for (;;) {
            if (buf.size() < 2) return;
            auto b0 = static_cast<unsigned char>(buf[0]), b1 = static_cast<unsigned char>(buf[1]);
            std::size_t at = 2;
            std::uint64_t len = b1 & 0x7f;
            // Length 126 means a 2-byte big-endian length follows, 127 an 8-byte one.
            if (len >= 126) {
                std::size_t n = len == 126 ? 2 : 8;
                if (buf.size() < at + n) return;
                len = 0;
                for (std::size_t k = 0; k < n; ++k) len = len << 8 | static_cast<unsigned char>(buf[at + k]);
                at += n;
            }
            unsigned char mask[4] = {0, 0, 0, 0};
            if (b1 & 0x80) {
                if (buf.size() < at + 4) return;
                for (int k = 0; k < 4; ++k) mask[k] = static_cast<unsigned char>(buf[at + k]);
                at += 4;
            }
            // Written as a subtraction, which cannot overflow for huge `len`, since the checks
            // above keep `at` within the buffer.
            if (buf.size() - at < len) return;
            std::string payload = buf.substr(at, len);
            for (std::size_t k = 0; k < payload.size(); ++k) payload[k] = static_cast<char>(payload[k] ^ mask[k % 4]);
            buf.erase(0, at + len);
            int op = b0 & 0x0f;
            // Opcode 1 starts a text message and 0 appends a continuation; the message is recorded
            // once a frame has the FIN bit.
            if (op == 1) message = std::move(payload);
            else if (op == 0) message += payload;
            else continue;  // binary and control frames are not recorded
            if (b0 & 0x80) {
                record([&] { texts.push_back(std::move(message)); });
                message.clear();
            }
        }
    }

    // Silent sends nothing; Bytes writes `reply` once the request head is read; Proper writes a
    // 101 with the computed accept value followed by `after`. Then the socket is kept, half-closed
    // or reset as the script's `then` says.
    asio::awaitable<void> serve(std::shared_ptr<tcp::socket> sock, Script s) {
        auto use = asio::as_tuple(asio::use_awaitable);
        std::string buf;
        if (s.handshake != Script::Handshake::Silent) {
            // The read may go past the blank line; `n` covers the head through the delimiter and
            // anything after it stays in `buf` for decode.
            auto [ec, n] = co_await asio::async_read_until(*sock, asio::dynamic_buffer(buf), "\r\n\r\n", use);
            if (!ec) {
                std::string head = buf.substr(0, n);
                buf.erase(0, n);
                std::string out = s.reply;
                if (s.handshake == Script::Handshake::Proper) {
                    out = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                          "Sec-WebSocket-Accept: " + accept_for(key_of(head)) + "\r\n\r\n" + s.after;
                }
                auto [wec, wn] = co_await asio::async_write(*sock, asio::buffer(out), use);
                (void)wn;
                // Only a Proper reply whose write succeeded counts as answered.
                if (!wec && s.handshake == Script::Handshake::Proper) record([&] { ++answered; });
                error_code ig;
                if (s.then == Script::Then::Reset) {
                    sock->set_option(asio::socket_base::linger(true, 0), ig);
                    sock->close(ig);
                } else if (s.then == Script::Then::Shutdown) {
                    sock->shutdown(tcp::socket::shutdown_send, ig);
                }
            }
        }
        // Read until the client goes away; after a proper handshake its frames are recorded.
        bool frames = s.handshake == Script::Handshake::Proper;
        std::string message;
        // After a reset the socket is closed, so the loop is skipped and the session counts as
        // ended at once. Decode runs before each read so bytes already buffered are parsed.
        while (sock->is_open()) {
            if (frames) decode(buf, message);
            else buf.clear();
            char chunk[4096];
            auto [ec, n] = co_await sock->async_read_some(asio::buffer(chunk), use);
            if (ec) break;
            buf.append(chunk, n);
        }
        record([&] { ++ended; });
    }

    asio::awaitable<void> accept_loop() {
        auto use = asio::as_tuple(asio::use_awaitable);
        for (;;) {
            auto [ec, sock] = co_await acceptor.async_accept(use);
            if (ec) co_return;
            Script s;
            // The script is copied in the same locked step that counts the session, so script()
            // affects only connections accepted afterwards.
            record([&] {
                s = script;
                ++sessions;
            });
            asio::co_spawn(io, serve(std::make_shared<tcp::socket>(std::move(sock)), std::move(s)), asio::detached);
        }
    }
};

RawPeer::RawPeer(Script script, std::uint16_t port) : impl_(std::make_unique<Impl>()) {
    impl_->script = std::move(script);
    port_ = start_serving(*impl_, port);
}

RawPeer::~RawPeer() {
    impl_->io.stop();
    impl_->thread.join();
}

std::string RawPeer::url(std::string_view path) const { return "ws://127.0.0.1:" + std::to_string(port_) + std::string(path); }
// RawPeer never speaks TLS itself; this URL points a wss client at the raw socket.
std::string RawPeer::tls_url(std::string_view path) const {
    return "wss://localhost:" + std::to_string(port_) + std::string(path);
}

void RawPeer::script(Script s) {
    std::lock_guard lock(impl_->mu);
    impl_->script = std::move(s);
}

int RawPeer::sessions() const {
    std::lock_guard lock(impl_->mu);
    return impl_->sessions;
}
int RawPeer::answered() const {
    std::lock_guard lock(impl_->mu);
    return impl_->answered;
}
int RawPeer::ended() const {
    std::lock_guard lock(impl_->mu);
    return impl_->ended;
}
std::vector<std::string> RawPeer::texts() const {
    std::lock_guard lock(impl_->mu);
    return impl_->texts;
}

// Same waiting scheme as WsPeer::wait_for, over this peer's own mutex and version.
bool RawPeer::wait_for(const std::function<bool(const RawPeer&)>& pred, std::chrono::milliseconds timeout) const {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    std::unique_lock lock(impl_->mu);
    for (;;) {
        auto seen = impl_->version;
        lock.unlock();
        bool ok = pred(*this);
        lock.lock();
        if (ok) return true;
        if (impl_->version != seen) continue;
        if (impl_->cv.wait_until(lock, deadline) == std::cv_status::timeout) {
            lock.unlock();
            return pred(*this);
        }
    }
}

// Server frames carry no mask, so the second byte is the length itself below 126. Length 5 gives
// {first, 5}; 300 gives {first, 126, 0x01, 0x2C}; 70000 gives {first, 127} and eight big-endian
// bytes.
std::string ws_frame_header(std::uint8_t first, std::uint64_t length) {
    std::string out(1, static_cast<char>(first));
    if (length < 126) {
        out.push_back(static_cast<char>(length));
    } else if (length < 65536) {
        out.push_back(126);
        for (int k = 1; k >= 0; --k) out.push_back(static_cast<char>(length >> (8 * k) & 0xff));
    } else {
        out.push_back(127);
        for (int k = 7; k >= 0; --k) out.push_back(static_cast<char>(length >> (8 * k) & 0xff));
    }
    return out;
}

std::string ws_frame(std::uint8_t first, std::string_view payload) {
    return ws_frame_header(first, payload.size()) + std::string(payload);
}

// Binds port 0 to get a port from the system; the acceptor closes when the function returns,
// freeing the port.
std::uint16_t free_port() {
    asio::io_context io;
    tcp::acceptor a(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    return a.local_endpoint().port();
}

}  // namespace brenik::test
