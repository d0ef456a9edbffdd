// The only translation unit that instantiates Beast's WebSocket and TLS templates (slow to compile).
#include "platform/websocket.h"

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/url/parse.hpp>
#include <openssl/sha.h>

#include <algorithm>
#include <deque>

#include "platform/base64.h"
#include "platform/time.h"

namespace brenik::ws {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

// ASCII case-insensitive comparison for HTTP header names.
bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Sec-WebSocket-Accept for a key is SHA-1 of the key followed by the protocol's fixed GUID,
// Base64-encoded. The 20-byte digest always gives 28 characters.
std::string accept_for(std::string_view key) {
    std::string text(key);
    text += "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
    return base64::encode(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

// 16 random bytes encode to 24 Base64 characters, the key size a WebSocket client sends.
std::string fresh_key() {
    unsigned char raw[16];
    secure_random(raw, sizeof raw);
    return base64::encode(std::string_view(reinterpret_cast<const char*>(raw), sizeof raw));
}

}  // namespace

// Accepts only HTTP token characters: letters, digits and the listed symbols. An empty name is
// refused.
bool valid_header_name(std::string_view name) {
    if (name.empty()) return false;
    return std::all_of(name.begin(), name.end(), [](char ch) {
        auto c = static_cast<unsigned char>(ch);
        return std::isalnum(c) || std::string_view("!#$%&'*+-.^_`|~").find(ch) != std::string_view::npos;
    });
}

// Refuses control characters other than tab, and DEL, so a value cannot hold CR or LF and start
// another header line.
bool valid_header_value(std::string_view value) {
    return std::none_of(value.begin(), value.end(), [](char ch) {
        auto c = static_cast<unsigned char>(ch);
        return (c < 0x20 && c != '\t') || c == 0x7f;
    });
}

// Accepts ws or wss in any case. The port defaults to 80 or 443, and the target to "/" followed by
// any query.
std::expected<HandshakeRequest, Error> HandshakeRequest::from_url(std::string_view url) {
    auto parsed = boost::urls::parse_uri(url);
    if (!parsed) return std::unexpected(Error{"invalid url: " + parsed.error().message()});
    const auto& u = *parsed;
    HandshakeRequest req;
    std::string scheme = lower(u.scheme());
    if (scheme == "wss") req.secure_ = true;
    else if (scheme != "ws") return std::unexpected(Error{"unsupported url scheme: " + scheme});
    req.host_ = u.host_address();
    if (req.host_.empty()) return std::unexpected(Error{"no host name in the url"});
    req.port_ = req.secure_ ? 443 : 80;
    if (u.has_port() && !u.port().empty()) {
        std::string_view p = u.port();
        unsigned long v = 0;
        // Stops once the value passes 65535, so a long digit string cannot overflow. For example,
        // "70000" and "0" are both refused.
        for (char c : p) {
            v = v * 10 + static_cast<unsigned>(c - '0');
            if (v > 65535) break;
        }
        if (v == 0 || v > 65535) return std::unexpected(Error{"invalid port in the url: " + std::string(p)});
        req.port_ = static_cast<std::uint16_t>(v);
    }
    req.target_ = std::string(u.encoded_path());
    if (req.target_.empty()) req.target_ = "/";
    if (u.has_query()) req.target_ += "?" + std::string(u.encoded_query());

    std::string host_header(u.encoded_host());
    if (u.has_port() && !u.port().empty()) host_header += ":" + std::string(u.port());
    req.headers_ = {{"Host", host_header},
                    {"Connection", "Upgrade"},
                    {"Upgrade", "websocket"},
                    {"Sec-WebSocket-Version", "13"},
                    {"Sec-WebSocket-Key", fresh_key()}};
    return req;
}

// Removes every existing header of that name, ignoring case, then appends the new one. An invalid
// name or value leaves the list unchanged and returns false.
bool HandshakeRequest::set_header(std::string_view name, std::string_view value) {
    if (!valid_header_name(name) || !valid_header_value(value)) return false;
    std::erase_if(headers_, [&](const auto& h) { return iequals(h.first, name); });
    headers_.emplace_back(std::string(name), std::string(value));
    return true;
}

// Returns the first case-insensitive match; set_header keeps at most one header per name.
std::optional<std::string> HandshakeRequest::header(std::string_view name) const {
    for (const auto& [k, v] : headers_)
        if (iequals(k, name)) return v;
    return std::nullopt;
}

namespace detail {

// A pass-through layer under the WebSocket stream. Beast checks the handshake response against the
// key it generated itself; we send our own key (the caller may replace it), so this layer reads the
// response head first, and when its Sec-WebSocket-Accept matches the key we sent, rewrites it to the
// value Beast expects. A wrong accept is left alone and Beast refuses it.
template <class Next>
class KeyedStream {
public:
    using executor_type = typename Next::executor_type;
    using next_layer_type = Next;

    template <class... Args>
    explicit KeyedStream(Args&&... args) : next_(std::forward<Args>(args)...) {}

    executor_type get_executor() noexcept { return next_.get_executor(); }
    Next& next_layer() noexcept { return next_; }
    const Next& next_layer() const noexcept { return next_; }

    // How long a teardown may wait for the peer to end the connection.
    void teardown_limit(std::chrono::steady_clock::duration d) { teardown_limit_ = d; }
    std::chrono::steady_clock::duration teardown_limit() const { return teardown_limit_; }

    // Arms the rewrite for the next response: `sent` is our accept, `beast` the one Beast expects.
    void arm(std::string sent, std::string beast_accept) {
        // Armed from the handshake decorator before the request is written, so the following reads
        // go through start_read.
        fix_ = Fix{std::move(sent), std::move(beast_accept)};
    }

    template <class Buffers, class Token>
    auto async_write_some(const Buffers& b, Token&& token) {
        return next_.async_write_some(b, std::forward<Token>(token));
    }

    template <class Buffers, class Token>
    auto async_read_some(const Buffers& b, Token&& token) {
        // With nothing armed and no leftover bytes, reads go straight to the next layer.
        if (!fix_ && pending_.empty()) return next_.async_read_some(b, std::forward<Token>(token));
        return asio::async_initiate<Token, void(error_code, std::size_t)>(
            [this](auto handler, Buffers b) { this->start_read(std::move(handler), std::move(b)); }, token, b);
    }

private:
    struct Fix {
        std::string sent, beast;
        std::string head;
    };

    template <class Handler, class Buffers>
    void start_read(Handler handler, Buffers b) {
        // Without a Fix, pending_ holds bytes to serve. Posting keeps the handler from running
        // inside the initiating call.
        if (!fix_) {
            // Serve what was read past the response head; complete through the handler's executor.
            std::size_t n = asio::buffer_copy(b, asio::buffer(pending_));
            pending_.erase(0, n);
            auto ex = asio::get_associated_executor(handler, get_executor());
            asio::post(ex, [h = std::move(handler), n]() mutable { std::move(h)(error_code{}, n); });
            return;
        }
        // Reads 4096-byte chunks and appends them to the head until the blank line that ends the
        // HTTP head appears.
        chunk_.resize(4096);
        auto ex = asio::get_associated_executor(handler, get_executor());
        next_.async_read_some(
            asio::buffer(chunk_),
            asio::bind_executor(ex, [this, h = std::move(handler), b](error_code ec, std::size_t n) mutable {
                if (ec) return std::move(h)(ec, std::size_t{0});
                fix_->head.append(chunk_.data(), n);
                auto end = fix_->head.find("\r\n\r\n");
                if (end == std::string::npos) {
                    // More than 64 KiB without the end of the head fails the read with Beast's
                    // header_limit error.
                    if (fix_->head.size() > 64 * 1024) return std::move(h)(beast::http::error::header_limit, std::size_t{0});
                    return start_read(std::move(h), b);
                }
                rewrite(end);
                // The rewritten head plus any bytes read after it become pending_. The caller gets
                // what fits in its buffers, and later reads take the rest.
                pending_ = std::move(fix_->head);
                fix_.reset();
                std::size_t copied = asio::buffer_copy(b, asio::buffer(pending_));
                pending_.erase(0, copied);
                std::move(h)(error_code{}, copied);
            }));
    }

    // Walks the header lines after the status line, up to head_end, and handles only the first
    // Sec-WebSocket-Accept line. Spaces and tabs around its value are trimmed before comparing.
    void rewrite(std::size_t head_end) {
        std::string& head = fix_->head;
        std::size_t pos = head.find("\r\n");
        while (pos != std::string::npos && pos < head_end) {
            std::size_t line = pos + 2;
            std::size_t eol = head.find("\r\n", line);
            std::string_view l(head.data() + line, eol - line);
            auto colon = l.find(':');
            if (colon != std::string_view::npos && iequals(l.substr(0, colon), "sec-websocket-accept")) {
                std::size_t vs = line + colon + 1;
                while (vs < eol && (head[vs] == ' ' || head[vs] == '\t')) ++vs;
                std::size_t ve = eol;
                while (ve > vs && (head[ve - 1] == ' ' || head[ve - 1] == '\t')) --ve;
                // Only an exact match with our accept is swapped. Equal lengths mean the
                // replacement shifts nothing else in the head.
                if (std::string_view(head.data() + vs, ve - vs) == fix_->sent && fix_->sent.size() == fix_->beast.size())
                    head.replace(vs, ve - vs, fix_->beast);
                return;
            }
            pos = eol;
        }
    }

    Next next_;
    std::chrono::steady_clock::duration teardown_limit_ = std::chrono::seconds(1);
    // Set only while a response head is being collected.
    std::optional<Fix> fix_;
    std::string chunk_;
    // Bytes already read from the peer but not yet handed to Beast.
    std::string pending_;
};

template <class Next>
void teardown(beast::role_type role, KeyedStream<Next>& s, error_code& ec) {
    // Synchronous teardown goes straight to the next layer with no time limit.
    teardown(role, s.next_layer(), ec);  // found by ADL in boost::beast
}

// After a failed read (a protocol violation, a message above the limit) Beast sends its Close and then
// waits, without a time limit of its own, for the peer to end the connection: a peer that keeps it open
// would hold the read for ever. Past the limit the socket is closed and the teardown counts as done,
// so the read completes with the error that started it.
template <class Next, class Handler>
void async_teardown(beast::role_type role, KeyedStream<Next>& s, Handler&& handler) {
    struct Guard {
        explicit Guard(typename KeyedStream<Next>::executor_type ex) : timer(std::move(ex)) {}
        asio::steady_timer timer;
        bool done = false;
        bool fired = false;
    };
    // Guard is shared by the timer callback and the completion. done stops the timer from closing
    // the socket, and fired tells the completion that the close came from the timer.
    auto guard = std::make_shared<Guard>(s.get_executor());
    guard->timer.expires_after(s.teardown_limit());
    auto& lowest = beast::get_lowest_layer(s);
    // Runs on the stream's strand; while the teardown is pending, its read keeps the stream alive.
    guard->timer.async_wait([guard, &lowest](error_code ec) {
        if (ec || guard->done) return;
        guard->fired = true;
        // Closing the lowest socket makes the pending teardown read fail, which completes the
        // handler below.
        beast::close_socket(lowest);
    });
    auto ex = asio::get_associated_executor(handler, s.get_executor());
    async_teardown(role, s.next_layer(),  // found by ADL in boost::beast
                   asio::bind_executor(ex, [guard, h = std::forward<Handler>(handler)](error_code ec) mutable {
                       guard->done = true;
                       guard->timer.cancel();
                       // A teardown ended by the timer reports success, so the read completes with
                       // the error that began the close. Otherwise the teardown's own error is
                       // passed on.
                       std::move(h)(guard->fired ? error_code{} : ec);
                   }));
}

}  // namespace detail

namespace {

using Strand = asio::any_io_executor;
using PlainWs = websocket::stream<detail::KeyedStream<beast::tcp_stream>>;
using TlsWs = websocket::stream<detail::KeyedStream<ssl::stream<beast::tcp_stream>>>;

// One connection: all stream use runs on strand_. A job queue keeps one write in progress at a
// time, while receive() reads on the same strand. Async steps capture shared_from_this(), so the
// object outlives its pending operations.
template <class Ws>
class Impl final : public Connection, public std::enable_shared_from_this<Impl<Ws>> {
public:
    // ctx_ keeps the TLS context alive as long as the stream built from it; the remaining
    // arguments construct the WebSocket stream.
    template <class... Args>
    Impl(Strand strand, std::shared_ptr<ssl::context> ctx, Args&&... args)
        : strand_(std::move(strand)), ctx_(std::move(ctx)), ws_(std::forward<Args>(args)...) {}

    Ws& ws() { return ws_; }
    const Strand& strand() const { return strand_; }

    rt::Awaitable<std::expected<void, Error>> send_text(std::string text) override {
        return enqueue(Op::Text, std::move(text));
    }
    rt::Awaitable<std::expected<void, Error>> send_binary(std::string bytes) override {
        return enqueue(Op::Binary, std::move(bytes));
    }
    rt::Awaitable<std::expected<void, Error>> ping(std::string payload) override {
        return enqueue(Op::Ping, std::move(payload));
    }
    rt::Awaitable<std::expected<void, Error>> pong(std::string payload) override {
        return enqueue(Op::Pong, std::move(payload));
    }
    // A close goes through the same queue, so it is sent after every frame queued before it.
    rt::Awaitable<std::expected<void, Error>> close() override { return enqueue(Op::Close, {}); }

    rt::Awaitable<std::expected<Message, Error>> receive() override {
        auto self = this->shared_from_this();
        auto op = self->read_one();
        co_return co_await asio::co_spawn(strand_, std::move(op), asio::use_awaitable);
    }

    void on_control(std::function<void(Control, std::string_view)> fn) override {
        auto self = this->shared_from_this();
        // The callback is replaced on the strand, so it never changes while a control frame is
        // being reported.
        asio::dispatch(strand_, [self, fn = std::move(fn)]() mutable { self->control_ = std::move(fn); });
    }

    void abort() override {
        auto self = this->shared_from_this();
        asio::dispatch(strand_, [self] {
            // aborted_ makes every queued or later write complete with operation_aborted. Closing
            // the socket ends any pending read or write with an error.
            self->aborted_ = true;
            beast::get_lowest_layer(self->ws_).close();
        });
    }

    // Called on the strand once the handshake succeeded.
    void opened() {
        // A weak pointer is captured because the stream owns this callback; a strong one would
        // keep the connection alive by itself.
        auto self = this->weak_from_this();
        ws_.control_callback([self](websocket::frame_type kind, beast::string_view payload) {
            auto s = self.lock();
            // Close frames are not reported here; receive() reports them as a Close message.
            if (!s || !s->control_) return;
            if (kind == websocket::frame_type::ping) s->control_(Control::Ping, payload);
            else if (kind == websocket::frame_type::pong) s->control_(Control::Pong, payload);
        });
    }

private:
    enum class Op { Text, Binary, Ping, Pong, Close };
    struct Job {
        Op op;
        std::string data;
        asio::any_completion_handler<void(error_code)> done;
        asio::any_io_executor caller;  // where `done` must run
    };

    rt::Awaitable<std::expected<void, Error>> enqueue(Op op, std::string data) {
        auto self = this->shared_from_this();
        // The caller's executor is recorded so each completion is posted back to it rather than
        // run on the strand.
        auto caller = co_await asio::this_coro::executor;
        auto token = asio::as_tuple(asio::use_awaitable);
        // Named, not a temporary inside the co_await: g++ 12 can destroy such temporaries twice.
        auto init = [self, op, caller](auto handler, std::string data) {
            asio::dispatch(self->strand_, [self, op, caller, data = std::move(data), h = std::move(handler)]() mutable {
                self->jobs_.push_back(Job{op, std::move(data), std::move(h), caller});
                // Starts writing only when idle; otherwise the running write reaches this job
                // through finish_front.
                if (!self->writing_) self->write_next();
            });
        };
        auto [ec] = co_await asio::async_initiate<decltype(token), void(error_code)>(init, token, std::move(data));
        if (ec) co_return std::unexpected(Error{ec.message()});
        co_return std::expected<void, Error>{};
    }

    // On the strand: writes the front job; the next one starts when it completes.
    void write_next() {
        if (jobs_.empty()) {
            writing_ = false;
            return;
        }
        writing_ = true;
        Job& job = jobs_.front();
        auto self = this->shared_from_this();
        auto done = [self](error_code ec, std::size_t = 0) { self->finish_front(ec); };
        // After abort(), each job is still completed one at a time through the strand, so every
        // waiting caller gets operation_aborted.
        if (aborted_) {
            asio::post(strand_, [done] { done(asio::error::operation_aborted); });
            return;
        }
        switch (job.op) {
            case Op::Text:
            case Op::Binary:
                ws_.text(job.op == Op::Text);
                ws_.async_write(asio::buffer(job.data), done);
                break;
            case Op::Ping:
                // Ping and pong payloads are cut to 125 bytes, the most a control frame may carry.
                // For example, a 200-byte payload sends its first 125 bytes.
                ws_.async_ping(websocket::ping_data(job.data.substr(0, 125)), done);
                break;
            case Op::Pong:
                ws_.async_pong(websocket::ping_data(job.data.substr(0, 125)), done);
                break;
            case Op::Close:
                ws_.async_close(websocket::close_reason{}, done);
                break;
        }
    }

    // The job is popped before its handler is posted to the caller, and then the next job starts,
    // so completions follow the order of enqueue.
    void finish_front(error_code ec) {
        auto h = std::move(jobs_.front().done);
        auto caller = std::move(jobs_.front().caller);
        jobs_.pop_front();
        asio::post(caller, [h = std::move(h), ec]() mutable { std::move(h)(ec); });
        write_next();
    }

    rt::Awaitable<std::expected<Message, Error>> read_one() {
        buffer_.clear();
        auto [ec, n] = co_await ws_.async_read(buffer_, asio::as_tuple(asio::use_awaitable));
        (void)n;
        // A Close frame from the peer ends the read with `closed`; its code and reason become a
        // Close message.
        if (ec == websocket::error::closed) {
            const auto& r = ws_.reason();
            co_return Message{Message::Kind::Close, std::string(r.reason.data(), r.reason.size()), static_cast<std::uint16_t>(r.code)};
        }
        // A peer dropping the connection without a Close, or a TLS stream ending without
        // close_notify, is reported as End rather than as an error.
        if (ec == asio::error::eof || ec == ssl::error::stream_truncated)
            co_return Message{Message::Kind::End, {}, 0};
        if (ec) co_return std::unexpected(Error{ec.message()});
        Message m{ws_.got_text() ? Message::Kind::Text : Message::Kind::Binary, beast::buffers_to_string(buffer_.data()), 0};
        co_return m;
    }

    Strand strand_;
    std::shared_ptr<ssl::context> ctx_;
    Ws ws_;
    beast::flat_buffer buffer_;
    std::deque<Job> jobs_;
    bool writing_ = false;
    bool aborted_ = false;
    std::function<void(Control, std::string_view)> control_;
};

// Resolves the host, connects, runs TLS when needed, then upgrades to WebSocket, all bounded by
// one deadline.
template <class ImplT>
rt::Awaitable<std::expected<void, Error>> handshake(ImplT& impl, const HandshakeRequest& req, const ClientOptions& opt,
                                                   std::chrono::steady_clock::time_point deadline) {
    auto& ws = impl.ws();
    auto& lowest = beast::get_lowest_layer(ws);
    auto use = asio::as_tuple(asio::use_awaitable);

    tcp::resolver resolver(impl.strand());
    std::string port = std::to_string(req.port());
    auto [rec, endpoints] = co_await resolver.async_resolve(req.host(), port, use);
    if (rec) co_return std::unexpected(Error{rec.message()});

    // The TCP stream's own expiry bounds the connect and the TLS handshake.
    lowest.expires_at(deadline);
    auto [cec, ep] = co_await lowest.async_connect(endpoints, use);
    (void)ep;
    if (cec) co_return std::unexpected(Error{cec.message()});

    if constexpr (std::is_same_v<ImplT, Impl<TlsWs>>) {
        auto& tls = ws.next_layer().next_layer();
        error_code ig;
        // A host that parses as an IP address gets no server name. Every host is still checked by
        // host_name_verification.
        asio::ip::make_address(req.host(), ig);
        if (ig && !SSL_set_tlsext_host_name(tls.native_handle(), req.host().c_str()))
            co_return std::unexpected(Error{"cannot set the TLS server name"});
        tls.set_verify_callback(ssl::host_name_verification(req.host()));
        auto [hec] = co_await tls.async_handshake(ssl::stream_base::client, use);
        if (hec) co_return std::unexpected(Error{hec.message()});
    }

    // The TCP expiry is cleared because Beast's handshake timeout takes over. The remaining time
    // is at least 1 ms, so a deadline already passed still times out promptly.
    lowest.expires_never();
    auto remaining = std::max<std::chrono::steady_clock::duration>(deadline - std::chrono::steady_clock::now(),
                                                                   std::chrono::milliseconds(1));
    ws.set_option(websocket::stream_base::timeout{remaining, websocket::stream_base::none(), false});
    ws.read_message_max(opt.max_message_size);
    // Sets how long a close or failed read may wait for the peer, as used by async_teardown above.
    ws.next_layer().teardown_limit(opt.close_timeout);

    // Beast generates its own key while building the request; the decorator puts ours in its place
    // and arms the response rewrite with both accepts.
    auto* layer = &ws.next_layer();
    ws.set_option(websocket::stream_base::decorator(
        [layer, headers = req.headers()](websocket::request_type& r) {
            std::string beast_key(r[beast::http::field::sec_websocket_key]);
            // Our headers are set after Beast's, so our Sec-WebSocket-Key replaces Beast's.
            // Reading the key again afterwards picks up the one actually sent.
            for (const auto& [name, value] : headers) r.set(name, value);
            std::string sent_key(r[beast::http::field::sec_websocket_key]);
            // Arms the rewrite so the server's accept for our key becomes the accept Beast
            // computes from its own key.
            layer->arm(accept_for(sent_key), accept_for(beast_key));
        }));
    websocket::response_type res;
    // Falls back to the bare host only when no Host header is present.
    std::string host_header = req.header("Host").value_or(req.host());
    auto [wec] = co_await ws.async_handshake(res, host_header, req.target(), use);
    if (wec) co_return std::unexpected(Error{wec.message()});
    // After the upgrade, close_timeout bounds the closing handshake, and idle reads have no time
    // limit.
    ws.set_option(websocket::stream_base::timeout{opt.close_timeout, websocket::stream_base::none(), false});
    impl.opened();
    co_return std::expected<void, Error>{};
}

}  // namespace

// Each connection gets its own strand on the caller's executor. The deadline is taken first, so
// name resolution counts against handshake_timeout.
rt::Awaitable<std::expected<std::shared_ptr<Connection>, Error>> connect(const HandshakeRequest& request,
                                                                          const ClientOptions& options) {
    auto deadline = std::chrono::steady_clock::now() + options.handshake_timeout;
    auto base = co_await asio::this_coro::executor;
    Strand strand = asio::make_strand(base);
    auto use = asio::use_awaitable;
    if (request.secure()) {
        auto ctx = std::make_shared<ssl::context>(ssl::context::tls_client);
        error_code ec;
        // A failure to load the default verify paths is ignored; only an extra certificate that
        // fails to load ends the connect.
        ctx->set_default_verify_paths(ec);
        ctx->set_verify_mode(ssl::verify_peer);
        for (const auto& pem : options.extra_ca_pem) {
            ctx->add_certificate_authority(asio::buffer(pem), ec);
            if (ec) co_return std::unexpected(Error{"bad extra certificate: " + ec.message()});
        }
        // The strand is passed twice: once as Impl's strand, and once, with the context, to build
        // the TLS stream's TCP layer.
        auto impl = std::make_shared<Impl<TlsWs>>(strand, ctx, strand, *ctx);
        auto op = handshake(*impl, request, options, deadline);
        auto r = co_await asio::co_spawn(strand, std::move(op), use);
        if (!r) co_return std::unexpected(std::move(r.error()));
        co_return std::shared_ptr<Connection>(impl);
    }
    auto impl = std::make_shared<Impl<PlainWs>>(strand, nullptr, strand);
    auto op = handshake(*impl, request, options, deadline);
    auto r = co_await asio::co_spawn(strand, std::move(op), use);
    if (!r) co_return std::unexpected(std::move(r.error()));
    co_return std::shared_ptr<Connection>(impl);
}

}  // namespace brenik::ws
