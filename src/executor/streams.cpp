#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "executor/executor.h"
#include "executor/gate.h"
#include "platform/log.h"
#include "platform/os.h"
#include "platform/process.h"
#include "platform/time.h"

namespace brenik::executor {

namespace asio = boost::asio;

namespace {

// What the runner waits for; each source has one producer feeding the runner's channel, so no wait is
// ever cancelled with a result in hand.
struct Happening {
    enum Kind { Stdout, Stderr, StdoutEnd, StderrEnd, Exited, TimedOut } kind;
    std::vector<std::string> lines;
    std::optional<int> exit_code;
};
using Channel = asio::experimental::channel<void(boost::system::error_code, Happening)>;

asio::awaitable<void> read_pipe(std::shared_ptr<proc::AsyncChild::Lines> lines, std::shared_ptr<Channel> ch,
                                Happening::Kind kind, Happening::Kind end) {
    try {
        while (auto batch = co_await lines->next())
            co_await ch->async_send(boost::system::error_code{}, Happening{kind, std::move(*batch), {}}, asio::use_awaitable);
        co_await ch->async_send(boost::system::error_code{}, Happening{end, {}, {}}, asio::use_awaitable);
    } catch (const boost::system::system_error&) {
        // The runner has ended.
    }
}

asio::awaitable<void> watch_exit(std::shared_ptr<proc::AsyncChild> child, std::shared_ptr<Channel> ch) {
    try {
        auto e = co_await child->wait();
        std::optional<int> code = e ? e->code : std::nullopt;
        co_await ch->async_send(boost::system::error_code{}, Happening{Happening::Exited, {}, code}, asio::use_awaitable);
    } catch (const boost::system::system_error&) {
    }
}

asio::awaitable<void> watch_clock(std::shared_ptr<asio::steady_timer> timer, std::shared_ptr<Channel> ch) {
    try {
        co_await timer->async_wait(asio::use_awaitable);
        co_await ch->async_send(boost::system::error_code{}, Happening{Happening::TimedOut, {}, {}}, asio::use_awaitable);
    } catch (const boost::system::system_error&) {
    }
}

void remove_stream(StreamMap& map, const std::string& id) {
    std::lock_guard lock(map.mu);
    map.runners.erase(id);
}

bool registered(StreamMap& map, const std::string& id) {
    std::lock_guard lock(map.mu);
    return map.runners.contains(id);
}

// The end event goes out only while the stream is still registered, under the map's lock: either the
// runner ends it here or exec_kill has taken it, never both.
void finish(App& app, StreamMap& map, const std::string& id, const std::string& done_event, std::string payload) {
    std::lock_guard lock(map.mu);
    if (map.runners.erase(id) == 0) return;
    app.emit_raw(done_event, std::move(payload));
}

std::string done_payload(std::optional<int> code, std::optional<std::string_view> error) {
    std::string p = "{\"exitCode\":";
    p += code ? std::to_string(*code) : "null";
    p += ",\"error\":";
    if (error) json::append_quoted(p, *error);
    else p += "null";
    p += '}';
    return p;
}

// Runs on the stream's own strand. Aborted (exec_kill), it ends at its wait and sends nothing more.
asio::awaitable<void> run_stream(App* app, std::string id, std::string command, std::shared_ptr<StreamMap> map,
                                 std::uint64_t timeout_secs, std::chrono::steady_clock::duration timeout) {
    auto ex = co_await asio::this_coro::executor;
    const std::string data_event = fmt::format("exec://{}/data", id);
    const std::string done_event = fmt::format("exec://{}/done", id);

    // Whatever way the runner ends, its id leaves the map and nothing it started keeps running unwatched.
    std::shared_ptr<proc::AsyncChild> child;
    std::shared_ptr<Channel> ch;
    std::shared_ptr<asio::steady_timer> timer;
    bool child_done = false;
    struct Cleanup {
        std::function<void()> fn;
        ~Cleanup() { fn(); }
    } cleanup{[&] {
        if (timer) timer->cancel();
        if (ch) ch->close();
        if (child) {
            if (!child_done) child->kill();
            child->close();
        }
        remove_stream(*map, id);
    }};

    auto spawned = proc::AsyncChild::spawn(ex, proc::Spec{user_shell(), {"-c", std::move(command)}, std::nullopt});
    if (!spawned) {
        finish(*app, *map, id, done_event, done_payload(std::nullopt, "spawn failed: " + spawned.error().text()));
        co_return;
    }
    child = std::move(*spawned);
    ch = std::make_shared<Channel>(ex, 16);
    timer = std::make_shared<asio::steady_timer>(ex, timeout);
    asio::co_spawn(ex, read_pipe(child->out(), ch, Happening::Stdout, Happening::StdoutEnd), asio::detached);
    asio::co_spawn(ex, read_pipe(child->err(), ch, Happening::Stderr, Happening::StderrEnd), asio::detached);
    asio::co_spawn(ex, watch_exit(child, ch), asio::detached);
    asio::co_spawn(ex, watch_clock(timer, ch), asio::detached);

    bool out_open = true, err_open = true, exited = false;
    std::optional<int> exit_code;
    std::string payload;
    for (;;) {
        Happening h = co_await ch->async_receive(asio::use_awaitable);
        switch (h.kind) {
            case Happening::Stdout:
            case Happening::Stderr: {
                // Killed meanwhile: the runner stops at its next wait; send nothing more until then.
                if (!registered(*map, id)) break;
                const char* head = h.kind == Happening::Stdout ? "{\"stream\":\"stdout\",\"data\":"
                                                               : "{\"stream\":\"stderr\",\"data\":";
                for (const auto& line : h.lines) {
                    payload.assign(head);
                    // A line that is not UTF-8 still goes out, with U+FFFD for each bad sequence.
                    if (os::valid_utf8(line)) json::append_quoted(payload, line);
                    else json::append_quoted(payload, os::lossy_utf8(line));
                    payload += '}';
                    app->emit_raw(data_event, payload);
                }
                break;
            }
            case Happening::StdoutEnd: out_open = false; break;
            case Happening::StderrEnd: err_open = false; break;
            case Happening::Exited:
                // From here the clock no longer applies: the rest of the output is read to its end.
                exited = true;
                exit_code = h.exit_code;
                timer->cancel();
                break;
            case Happening::TimedOut:
                if (exited) break;
                child->kill();
                finish(*app, *map, id, done_event,
                       done_payload(std::nullopt, fmt::format("timeout after {}s", timeout_secs)));
                co_return;
        }
        if (exited && !out_open && !err_open) {
            child_done = true;
            finish(*app, *map, id, done_event, done_payload(exit_code, std::nullopt));
            co_return;
        }
    }
}

StreamStart started(std::string id, RiskLevel level, std::string reason) {
    return StreamStart{ExecStatus::Completed, std::move(id), std::nullopt, level, std::move(reason)};
}

}  // namespace

std::string start_stream(App& app, ExecutorState& state, std::string command, std::uint64_t timeout_secs) {
    std::string id = new_stream_id();
    auto map = state.streams;
    // Registered under the lock before the runner can reach its own removal, and before the caller
    // answers, so an exec_kill sent right after the answer finds it. The runner starts on its strand,
    // never inline, so holding the lock here cannot block it.
    std::lock_guard lock(map->mu);
    rt::Task task =
        app.runtime().spawn(run_stream(&app, id, std::move(command), map, timeout_secs, state.timing.of(timeout_secs)));
    map->runners.insert_or_assign(id, std::move(task));
    return id;
}

std::expected<StreamStart, ExecError> exec_stream(App& app, ExecutorState& state, std::string_view command,
                                                  std::uint64_t timeout_secs, bool auto_approve_l1) {
    auto c = classify(command);
    switch (gate(c.level, auto_approve_l1)) {
        case Gate::Run: {
            auto id = start_stream(app, state, std::string(command), timeout_secs);
            log::executor().info("executor: streaming [{}] {} (id={})", level_text(c.level), command, id);
            return started(std::move(id), c.level, std::move(c.reason));
        }
        case Gate::Park: {
            auto id = park(state, command, c);
            return StreamStart{ExecStatus::PendingConfirm, std::nullopt, std::move(id), c.level, std::move(c.reason)};
        }
        case Gate::Refuse:
            break;
    }
    return StreamStart{ExecStatus::Denied, std::nullopt, std::nullopt, c.level, std::move(c.reason)};
}

std::expected<StreamStart, ExecError> confirm_stream(App& app, ExecutorState& state, std::string_view pending_id,
                                                     bool approved, std::uint64_t timeout_secs) {
    auto record = take_pending(state, pending_id);
    if (!record) return std::unexpected(ExecError::unknown_id());
    if (!approved) {
        log::executor().info("executor: user rejected (stream) {}", record->command);
        return std::unexpected(ExecError::rejected());
    }
    log::executor().info("executor: user approved stream [{}] {}", level_text(record->level), record->command);
    auto id = start_stream(app, state, record->command, timeout_secs);
    return started(std::move(id), record->level, std::move(record->reason));
}

rt::Awaitable<std::expected<bool, ExecError>> exec_kill(std::shared_ptr<ExecutorState> state, std::string stream_id) {
    auto& map = *state->streams;
    std::lock_guard lock(map.mu);
    auto it = map.runners.find(stream_id);
    if (it == map.runners.end()) co_return false;
    // The runner ends at its current wait; its child's group is killed as it unwinds.
    it->second.abort();
    map.runners.erase(it);
    log::executor().info("executor: killed stream {}", stream_id);
    co_return true;
}

rt::Awaitable<std::expected<std::vector<std::string>, ExecError>> list_streams(std::shared_ptr<ExecutorState> state) {
    auto& map = *state->streams;
    std::vector<std::string> ids;
    {
        std::lock_guard lock(map.mu);
        ids.reserve(map.runners.size());
        for (const auto& [id, task] : map.runners) ids.push_back(id);
    }
    co_return ids;
}

}  // namespace brenik::executor
