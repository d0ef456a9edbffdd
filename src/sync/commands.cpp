// The five sync commands.
#include <boost/url/parse.hpp>

#include <mutex>

#include "platform/log.h"
#include "sync/sync.h"

namespace brenik::sync {

// Fills `a` through one callback per field; any read error from a field or the record is passed
// back unchanged. Every header value must be a string, and assignment by key means a repeated key
// keeps the last value read.
std::expected<ConnectArgs, json::ReadError> read_connect_args(const json::In& in) {
    ConnectArgs a;
    json::Field fields[] = {
        {"url",
         [&](const json::In& v) -> std::expected<void, json::ReadError> {
             auto s = v.string();
             if (!s) return std::unexpected(s.error());
             a.url = std::move(*s);
             return {};
         }},
        {"headers",
         [&](const json::In& v) -> std::expected<void, json::ReadError> {
             return v.map([&](const std::string& key, const json::In& value) -> std::expected<void, json::ReadError> {
                 auto s = value.string();
                 if (!s) return std::unexpected(s.error());
                 a.headers[key] = std::move(*s);
                 return {};
             });
         },
         true},
    };
    auto r = in.record("ConnectArgs", fields);
    if (!r) return std::unexpected(r.error());
    return a;
}

namespace {
// Each char is cast to unsigned char before std::tolower, so bytes above 127 are not passed as
// negative values.
std::string lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}
}  // namespace

std::expected<SyncStatus, SyncError> sync_connect(App& app, const SyncHandle& s, ConnectArgs args) {
    auto parsed = boost::urls::parse_uri(args.url);
    if (!parsed) return std::unexpected(SyncError{SyncError::InvalidUrl{parsed.error().message()}});
    std::string scheme = lower(parsed->scheme());
    if (scheme != "ws" && scheme != "wss")
        return std::unexpected(SyncError{SyncError::InvalidUrl{"scheme must be ws/wss, got: " + scheme}});

    {
        std::shared_lock lock(s->mu);
        const auto& in = s->inner;
        // A repeated connect to the same URL while connecting or connected returns the current
        // status and starts no new generation.
        if ((in.state == SyncConnectionState::Connecting || in.state == SyncConnectionState::Connected) && in.url &&
            *in.url == args.url)
            return status_of(in);
    }

    // The new channel is created before the write lock is taken, keeping the locked section short.
    auto [tx, rx] = make_command_channel(app.runtime().executor());
    std::uint64_t generation;
    std::optional<CommandSender> old;
    {
        std::unique_lock lock(s->mu);
        auto& in = s->inner;
        // Raising the generation makes the old task's guarded state writes and queue takes no-ops
        // from here on.
        in.generation += 1;
        in.url = args.url;
        old = std::move(in.cmd_tx);
        in.cmd_tx.emplace(std::move(tx));
        in.retries = 0;
        in.last_error.reset();
        generation = in.generation;
    }
    // Dropping the old sender after the lock is released sets senders_gone and wakes the old task,
    // whose try_receive then yields nullopt and stops it.
    old.reset();  // closes the old task's channel

    std::vector<std::pair<std::string, std::string>> headers(args.headers.begin(), args.headers.end());
    // The task receives its own generation and the only receiver of the new channel.
    app.runtime().spawn(run_sync_task(s, &app, args.url, std::move(headers), std::move(rx), generation));
    log::sync().info("sync: connect requested for {}", args.url);
    // Reports "connecting" directly instead of reading the state.
    return SyncStatus{"connecting", args.url, std::nullopt, 0, 0};
}

std::expected<bool, SyncError> sync_send(SyncState& s, const Json& message) {
    std::string text;
    try {
        text = message.dump();
    } catch (const std::exception& e) {
        return std::unexpected(SyncError{SyncError::Serialize{e.what()}});
    }
    std::unique_lock lock(s.mu);
    auto& in = s.inner;
    // The sequence number is taken on every call before the path is chosen, so direct sends and
    // queued messages share one acceptance order.
    std::uint64_t seq = in.next_seq++;
    // Messages are handed to the task only while Connected; otherwise they wait in the queue,
    // which the task drains after its next connect.
    if (in.state == SyncConnectionState::Connected && in.cmd_tx) {
        SyncCommand cmd = SendCommand{std::move(text), seq};
        if (in.cmd_tx->send(cmd)) return true;
        // A refused send leaves cmd untouched, so the text is recovered and queued instead.
        text = std::move(std::get<SendCommand>(cmd).text);
    }
    if (in.queue.size() >= s.timings.queue_limit)
        return std::unexpected(SyncError{SyncError::QueueFull{s.timings.queue_limit}});
    in.queue.push_back(QueuedMessage{seq, std::move(text)});
    // false means queued, not yet handed to a connection.
    return false;
}

rt::Awaitable<std::expected<SyncStatus, SyncError>> sync_disconnect(SyncHandle s) {
    auto [ack_tx, ack_rx] = make_ack(co_await rt::asio::this_coro::executor);
    std::optional<CommandSender> tx;
    std::uint64_t generation;
    {
        std::unique_lock lock(s->mu);
        // The new generation both fences off the old task's writes and travels in the command, so
        // the task marks Disconnected under that generation.
        s->inner.generation += 1;
        generation = s->inner.generation;
        tx = std::move(s->inner.cmd_tx);
        // Moving out of an optional leaves it engaged with a moved-from sender, so reset() is
        // needed for sync_send to see no channel.
        s->inner.cmd_tx.reset();
    }
    if (tx) {
        SyncCommand cmd = DisconnectCommand{std::move(ack_tx), generation};
        // The wait is bounded by disconnect_wait and also ends when the task drops the command
        // without acknowledging it; there is no wait when the receiver is gone or no task exists.
        if (tx->send(cmd)) co_await ack_rx.wait_for(s->timings.disconnect_wait);
    }
    tx.reset();
    co_return sync_status_snapshot(*s);
}

SyncStatus sync_status(const SyncState& s) { return sync_status_snapshot(s); }

std::uint64_t sync_clear_queue(SyncState& s) {
    std::unique_lock lock(s.mu);
    // Returns how many queued messages were discarded.
    auto n = s.inner.queue.size();
    s.inner.queue.clear();
    return n;
}

void emit_sync_message(App& app, const Json& value) { app.emit("sync://message", value); }

}  // namespace brenik::sync
