#include "sync/sync_state.h"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>

namespace brenik::sync {

std::string_view state_text(SyncConnectionState s) {
    switch (s) {
        case SyncConnectionState::Disconnected: return "disconnected";
        case SyncConnectionState::Connecting: return "connecting";
        case SyncConnectionState::Connected: return "connected";
        case SyncConnectionState::Reconnecting: return "reconnecting";
    }
    return "disconnected";
}

void to_json(OJson& j, const SyncStatus& s) {
    j = OJson::object();
    j["state"] = s.state;
    j["url"] = json::or_null(s.url);
    j["lastError"] = json::or_null(s.last_error);
    j["retries"] = s.retries;
    j["queueSize"] = s.queue_size;
}

std::string SyncError::display() const {
    struct V {
        std::string operator()(const InvalidUrl& e) const { return "invalid url: " + e.message; }
        std::string operator()(const QueueFull& e) const { return fmt::format("queue full ({} max)", e.max); }
        std::string operator()(const Serialize& e) const { return "serialize: " + e.message; }
    };
    return std::visit(V{}, kind);
}

SyncStatus status_of(const SyncInner& in) {
    return SyncStatus{std::string(state_text(in.state)), in.url, in.last_error, in.retries, in.queue.size()};
}

SyncStatus sync_status_snapshot(const SyncState& s) {
    std::shared_lock lock(s.mu);
    return status_of(s.inner);
}

namespace {
void emit_state(App& app, const SyncStatus& status) { app.emit("sync://state", OJson(status)); }
}  // namespace

void set_sync_state(SyncState& s, App& app, SyncConnectionState state, std::optional<std::string> error) {
    SyncStatus status;
    {
        std::unique_lock lock(s.mu);
        s.inner.state = state;
        if (error) s.inner.last_error = std::move(error);
        status = status_of(s.inner);
    }
    emit_state(app, status);
}

bool set_sync_state_if_current(SyncState& s, App& app, std::uint64_t generation, SyncConnectionState state,
                               std::optional<std::string> error) {
    SyncStatus status;
    {
        std::unique_lock lock(s.mu);
        if (s.inner.generation != generation) return false;
        s.inner.state = state;
        if (error) s.inner.last_error = std::move(error);
        status = status_of(s.inner);
    }
    emit_state(app, status);
    return true;
}

void return_to_queue(SyncState& s, std::deque<QueuedMessage> messages) {
    if (messages.empty()) return;
    std::unique_lock lock(s.mu);
    auto& q = s.inner.queue;
    for (auto& m : messages) {
        auto at = std::upper_bound(q.begin(), q.end(), m.seq,
                                   [](std::uint64_t seq, const QueuedMessage& e) { return seq < e.seq; });
        q.insert(at, std::move(m));
    }
}

}  // namespace brenik::sync
