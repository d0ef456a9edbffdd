// The sync link's shared record, its status and error types, and the state-change routine.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <variant>

#include "lib/app.h"
#include "platform/json.h"
#include "platform/websocket.h"
#include "sync/command_channel.h"

namespace brenik::sync {

// Time constants and the queue limit; tests shorten them.
struct SyncTimings {
    std::chrono::milliseconds first_backoff{500};
    std::chrono::milliseconds max_backoff{30000};
    std::chrono::milliseconds heartbeat{25000};
    std::chrono::milliseconds disconnect_wait{2000};
    std::size_t queue_limit = 1000;
};

enum class SyncConnectionState { Disconnected, Connecting, Connected, Reconnecting };
std::string_view state_text(SyncConnectionState s);

struct QueuedMessage {
    std::uint64_t seq;
    std::string text;
};

struct SyncInner {
    std::deque<QueuedMessage> queue;  // oldest first, ordered by seq
    std::optional<std::string> url;
    std::optional<std::string> last_error;
    std::optional<CommandSender> cmd_tx;
    std::uint64_t generation = 0;
    std::uint32_t retries = 0;
    SyncConnectionState state = SyncConnectionState::Disconnected;
    std::uint64_t next_seq = 0;
};

// The managed state; the shared handle is std::shared_ptr<SyncState>.
class SyncState {
public:
    explicit SyncState(SyncTimings timings = {}, ws::ClientOptions client = {})
        : timings(timings), client(std::move(client)) {}

    mutable std::shared_mutex mu;
    SyncInner inner;
    const SyncTimings timings;
    const ws::ClientOptions client;
};
using SyncHandle = std::shared_ptr<SyncState>;

struct SyncStatus {
    std::string state;
    std::optional<std::string> url;
    std::optional<std::string> last_error;
    std::uint32_t retries = 0;
    std::uint64_t queue_size = 0;
};
void to_json(OJson& j, const SyncStatus& s);

struct SyncError {
    struct InvalidUrl {
        std::string message;
    };
    struct QueueFull {
        std::size_t max;
    };
    struct Serialize {
        std::string message;
    };
    std::variant<InvalidUrl, QueueFull, Serialize> kind;
    std::string display() const;
};

// Under the read lock.
SyncStatus sync_status_snapshot(const SyncState& s);
// Builds the status from the record; the caller holds the lock.
SyncStatus status_of(const SyncInner& in);

// Sets the state (and `error`, when given, as last_error) and emits "sync://state" with the status.
void set_sync_state(SyncState& s, App& app, SyncConnectionState state, std::optional<std::string> error);
// The same, only while `generation` is still current; false (nothing written or emitted) otherwise.
bool set_sync_state_if_current(SyncState& s, App& app, std::uint64_t generation, SyncConnectionState state,
                               std::optional<std::string> error);

// Puts messages back into the queue at their place by acceptance order (no limit applies).
void return_to_queue(SyncState& s, std::deque<QueuedMessage> messages);

}  // namespace brenik::sync
