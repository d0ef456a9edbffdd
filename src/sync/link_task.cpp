// One generation of the sync link: connect, drain, relay, heartbeat, back off and reconnect.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>

#include <mutex>
#include <random>

#include "platform/base64.h"
#include "platform/json_reader.h"
#include "platform/log.h"
#include "sync/sync.h"

namespace brenik::sync {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;
using State = SyncConnectionState;

namespace {

bool coin(unsigned n, unsigned& pick) {
    // The per-thread generator is seeded once; pick lies in [0, n), and the return value is always
    // true.
    thread_local std::minstd_rand rng{std::random_device{}()};
    pick = static_cast<unsigned>(rng() % n);
    return true;
}

bool is_current(const SyncState& s, std::uint64_t gen) {
    std::shared_lock lock(s.mu);
    return s.inner.generation == gen;
}

void count_failure(SyncState& s, std::uint64_t gen) {
    std::unique_lock lock(s.mu);
    // Only the current generation's retry count moves, so a superseded task cannot inflate the
    // newer link's count.
    if (s.inner.generation == gen) s.inner.retries += 1;
}

// What the sources of the connected loop hand over; all of it lives on the task's strand.
struct LinkIo {
    explicit LinkIo(asio::any_io_executor ex) : timer(ex), consumed(ex) {}
    // The reader waits until this is empty before reading again, so it normally holds at most one
    // message.
    std::deque<std::expected<ws::Message, ws::Error>> inbound;
    // Several ticks that arrive while the loop is busy collapse into one ping.
    bool tick = false;
    bool stop = false;
    asio::steady_timer timer;
    Wakeup consumed;  // the reader waits for its message to be taken
};

// The receiving half's one long-lived reader; it reads the next message only once the last is taken.
rt::Awaitable<void> reader(std::shared_ptr<ws::Connection> conn, std::shared_ptr<LinkIo> io, Wakeup wake) {
    while (!io->stop) {
        auto m = co_await conn->receive();
        // A message that completes after stop is dropped instead of being queued for a loop that
        // has already returned.
        if (io->stop) break;
        // An error, Close or End is final: the reader pushes it and exits without calling
        // receive() again.
        bool last = !m || m->kind == ws::Message::Kind::Close || m->kind == ws::Message::Kind::End;
        io->inbound.push_back(std::move(m));
        // The channel's shared Wakeup is the one the connected loop sleeps on.
        wake.notify();
        if (last) break;
        while (!io->inbound.empty() && !io->stop) co_await io->consumed.wait();
    }
}

rt::Awaitable<void> ticker(std::shared_ptr<LinkIo> io, Wakeup wake, Clock::duration period) {
    // Deadlines are absolute, so with a 15 s period ticks land at 15, 30 and 45 s even when
    // handling one tick takes time.
    auto next = Clock::now() + period;
    for (;;) {
        io->timer.expires_at(next);
        auto [ec] = co_await io->timer.async_wait(asio::as_tuple(asio::use_awaitable));
        // stop() cancels the timer, which yields an error code; the stop check covers a timer that
        // fired just before the cancel.
        if (ec || io->stop) break;
        io->tick = true;
        wake.notify();
        next += period;
    }
}

// Wakes `wake` once `deadline` passes unless cancelled first.
struct Alarm {
    explicit Alarm(asio::any_io_executor ex) : timer(std::move(ex)) {}
    asio::steady_timer timer;
    bool cancelled = false;
};
rt::Awaitable<void> ring(std::shared_ptr<Alarm> a, Wakeup wake) {
    auto [ec] = co_await a->timer.async_wait(asio::as_tuple(asio::use_awaitable));
    // The cancelled flag covers a timer that had already completed when cancel() ran.
    if (!ec && !a->cancelled) wake.notify();
}

class LinkTask {
public:
    LinkTask(SyncHandle s, App* app, std::string url, std::vector<std::pair<std::string, std::string>> headers,
             CommandReceiver rx, std::uint64_t gen)
        : s_(std::move(s)), app_(*app), url_(std::move(url)), headers_(std::move(headers)), rx_(std::move(rx)),
          gen_(gen), backoff_(s_->timings.first_backoff) {}

    rt::Awaitable<void> run() {
        auto& log = log::sync();
        for (;;) {
            if (!is_current(*s_, gen_)) {
                log.info("sync: generation mismatch, stopping task");
                break;
            }
            // This and every later state change applies only while gen_ is still current.
            set_sync_state_if_current(*s_, app_, gen_, State::Connecting, std::nullopt);

            auto req = ws::HandshakeRequest::from_url(url_);
            if (!req) {
                // An address from_url rejects is final and is not retried.
                set_sync_state_if_current(*s_, app_, gen_, State::Disconnected, "invalid url: " + req.error().message);
                break;
            }
            // A header that fails validation is skipped, because set_header leaves the request
            // unchanged.
            for (const auto& [name, value] : headers_) req->set_header(name, value);

            auto conn = co_await ws::connect(*req, s_->client);
            if (!conn) {
                count_failure(*s_, gen_);
                set_sync_state_if_current(*s_, app_, gen_, State::Reconnecting, "connect failed: " + conn.error().message);
                log.warn("sync: connect failed: {}, retry in {}ms", conn.error().message, backoff_.count());
                // backoff_wait returns true only when a disconnect arrived during the wait.
                if (co_await backoff_wait()) break;
                grow_backoff();
                continue;
            }
            // Superseded while connecting: the queue belongs to the newer link.
            if (!is_current(*s_, gen_)) {
                log.info("sync: generation mismatch, stopping task");
                co_await (*conn)->close();
                break;
            }

            log.info("sync: connected to {}", url_);
            backoff_ = s_->timings.first_backoff;
            std::deque<QueuedMessage> batch;
            {
                std::unique_lock lock(s_->mu);
                if (s_->inner.generation == gen_) {
                    s_->inner.retries = 0;
                    s_->inner.last_error.reset();
                }
            }
            set_sync_state_if_current(*s_, app_, gen_, State::Connected, std::nullopt);
            {
                std::unique_lock lock(s_->mu);
                // Queued messages are taken only by the current generation; they are drained
                // before the loop reads the channel, so older sequence numbers go out first.
                if (s_->inner.generation == gen_) batch = std::exchange(s_->inner.queue, {});
            }
            co_await drain(**conn, std::move(batch));

            bool lost = co_await connected_loop(*conn);
            // false means the task must end because it was superseded or a disconnect arrived;
            // true means reconnect.
            if (!lost) break;

            count_failure(*s_, gen_);
            set_sync_state_if_current(*s_, app_, gen_, State::Reconnecting, "connection lost");
            log.warn("sync: lost connection, reconnecting in {}ms", backoff_.count());
            (*conn)->abort();
            if (co_await backoff_wait()) break;
            grow_backoff();
        }
        finish();
    }

private:
    // The backoff doubles and is capped; for example 1 s, 2 s, 4 s and so on up to max_backoff.
    void grow_backoff() { backoff_ = std::min(backoff_ * 2, s_->timings.max_backoff); }

    rt::Awaitable<void> drain(ws::Connection& conn, std::deque<QueuedMessage> batch) {
        while (!batch.empty()) {
            auto r = co_await conn.send_text(batch.front().text);
            if (!r) {
                log::sync().warn("sync: drain send failed: {}", r.error().message);
                return_to_queue(*s_, std::move(batch));  // the failed one and the rest, in order
                co_return;
            }
            // A message is popped only after its write succeeds, so a failure hands back the
            // failed message too.
            batch.pop_front();
        }
    }

    // True when the connection counts as lost; false when the task ends.
    rt::Awaitable<bool> connected_loop(std::shared_ptr<ws::Connection> conn) {
        auto& log = log::sync();
        auto ex = co_await asio::this_coro::executor;
        auto io = std::make_shared<LinkIo>(ex);
        const Wakeup& wake = rx_.wakeup();
        // The reader and ticker run detached on this executor and share io through shared_ptr, so
        // they outlive this frame.
        asio::co_spawn(ex, reader(conn, io, wake), asio::detached);
        asio::co_spawn(ex, ticker(io, wake, s_->timings.heartbeat), asio::detached);
        // stop() sets the flag, cancels the ticker's timer and wakes the reader out of its
        // consumed wait.
        auto stop = [&] {
            io->stop = true;
            io->timer.cancel();
            io->consumed.notify();
        };

        for (;;) {
            // Each wait starts from a randomly chosen source.
            unsigned start;
            // The scan order rotates; for example start 1 checks inbound, then tick, then
            // commands, so no busy source starves another.
            coin(3, start);
            int source = -1;
            for (unsigned k = 0; k < 3 && source < 0; ++k) {
                unsigned src = (start + k) % 3;
                if (src == 0 && rx_.ready()) source = 0;
                if (src == 1 && !io->inbound.empty()) source = 1;
                if (src == 2 && io->tick) source = 2;
            }
            if (source < 0) {
                // Nothing is ready, so the loop sleeps on the shared wakeup; because wakes
                // coalesce, it rescans every source after waking.
                co_await wake.wait();
                continue;
            }

            if (source == 0) {
                bool closed = false;
                auto cmd = rx_.try_receive(closed);
                if (!cmd) {  // no sender left: superseded; the newer link owns the state
                    stop();
                    co_await conn->close();
                    co_return false;
                }
                if (auto* send = std::get_if<SendCommand>(&*cmd)) {
                    // Each send is awaited inline, so commands are written one at a time in
                    // channel order.
                    auto r = co_await conn->send_text(send->text);
                    if (!r) {
                        log.warn("sync: send failed: {}", r.error().message);
                        std::deque<QueuedMessage> back;
                        // The failed message returns with its seq, so it keeps its place among the
                        // queued messages.
                        back.push_back(QueuedMessage{send->seq, std::move(send->text)});
                        return_to_queue(*s_, std::move(back));
                        stop();
                        co_return true;
                    }
                    continue;
                }
                auto& d = std::get<DisconnectCommand>(*cmd);
                stop();
                // The connection is closed before the state is set and the ack sent, so
                // sync_disconnect resumes after the closing handshake.
                co_await conn->close();
                set_sync_state_if_current(*s_, app_, d.generation, State::Disconnected, std::nullopt);
                d.ack.send();
                co_return false;
            }

            if (source == 1) {
                auto m = std::move(io->inbound.front());
                io->inbound.pop_front();
                // Taking the message wakes the reader, which then fetches the next one.
                io->consumed.notify();
                if (!m) {
                    log.warn("sync: read error: {}", m.error().message);
                    stop();
                    co_return true;
                }
                switch (m->kind) {
                    case ws::Message::Kind::Text: {
                        auto v = json::parse_value(m->data);
                        // Text that does not parse as JSON is emitted as a JSON string.
                        emit_sync_message(app_, v ? *v : Json(m->data));
                        break;
                    }
                    case ws::Message::Kind::Binary:
                        emit_sync_message(app_, Json{{"data", base64::encode(m->data)}, {"type", "binary"}});
                        break;
                    case ws::Message::Kind::Close:
                        log.info("sync: peer closed connection");
                        stop();
                        // A Close or End from the peer counts as a lost connection and leads to a
                        // reconnect.
                        co_return true;
                    case ws::Message::Kind::End:
                        log.info("sync: stream ended");
                        stop();
                        co_return true;
                }
                continue;
            }

            // The tick is cleared before the ping, so a tick arriving during the ping is kept.
            io->tick = false;
            auto r = co_await conn->ping("brenik");
            if (!r) {
                log.warn("sync: heartbeat failed: {}", r.error().message);
                stop();
                co_return true;
            }
        }
    }

    // True when the task must end (a disconnect arrived).
    rt::Awaitable<bool> backoff_wait() {
        auto ex = co_await asio::this_coro::executor;
        auto deadline = Clock::now() + backoff_;
        auto alarm = std::make_shared<Alarm>(ex);
        alarm->timer.expires_at(deadline);
        const Wakeup& wake = rx_.wakeup();
        asio::co_spawn(ex, ring(alarm, wake), asio::detached);
        auto done = [&] {
            alarm->cancelled = true;
            alarm->timer.cancel();
        };
        for (;;) {
            bool time_up = Clock::now() >= deadline;
            bool cmd_ready = rx_.ready();
            unsigned pick = 0;
            if (time_up && cmd_ready) coin(2, pick);
            // When the deadline has passed and a command also waits, a coin flip decides: 0 ends
            // the wait, 1 handles the command.
            if (time_up && (!cmd_ready || pick == 0)) {
                done();
                co_return false;
            }
            if (cmd_ready) {
                bool closed = false;
                auto cmd = rx_.try_receive(closed);
                // The alarm is cancelled before the command is handled, since every branch below
                // returns.
                done();
                // A closed channel means the task was superseded; returning false lets run()'s
                // generation check end the task.
                if (!cmd) co_return false;
                if (auto* send = std::get_if<SendCommand>(&*cmd)) {
                    // The wait ends early; the message waits for the next connect.
                    std::deque<QueuedMessage> back;
                    back.push_back(QueuedMessage{send->seq, std::move(send->text)});
                    return_to_queue(*s_, std::move(back));
                    // Returning false here skips the rest of the backoff, so run() attempts the
                    // connect right away.
                    co_return false;
                }
                auto& d = std::get<DisconnectCommand>(*cmd);
                set_sync_state_if_current(*s_, app_, d.generation, State::Disconnected, std::nullopt);
                d.ack.send();
                co_return true;
            }
            co_await wake.wait();
        }
    }

    // At the end: messages still in the channel go back to the queue; a waiting disconnect is honoured.
    void finish() {
        std::deque<QueuedMessage> back;
        // close_and_take makes later sends fail, so sync_send queues them instead of losing them
        // in a dead channel.
        for (auto& cmd : rx_.close_and_take()) {
            if (auto* send = std::get_if<SendCommand>(&cmd)) {
                back.push_back(QueuedMessage{send->seq, std::move(send->text)});
            } else {
                auto& d = std::get<DisconnectCommand>(cmd);
                set_sync_state_if_current(*s_, app_, d.generation, State::Disconnected, std::nullopt);
                d.ack.send();
            }
        }
        // The deque may be empty when no commands were waiting.
        return_to_queue(*s_, std::move(back));
    }

    // The shared handle keeps the sync state alive for as long as the task runs.
    SyncHandle s_;
    App& app_;
    std::string url_;
    std::vector<std::pair<std::string, std::string>> headers_;
    CommandReceiver rx_;
    std::uint64_t gen_;
    std::chrono::milliseconds backoff_;
};

}  // namespace

rt::Awaitable<void> run_sync_task(SyncHandle s, App* app, std::string url,
                                  std::vector<std::pair<std::string, std::string>> headers, CommandReceiver commands,
                                  std::uint64_t my_generation) {
    // The LinkTask lives in this coroutine's frame for the task's whole life.
    LinkTask task(std::move(s), app, std::move(url), std::move(headers), std::move(commands), my_generation);
    co_await task.run();
}

}  // namespace brenik::sync
