// The page's cloud sync link: a WebSocket link the page opens, feeds, watches and closes.
//   sync_connect / sync_send / sync_disconnect / sync_status / sync_clear_queue — the commands
//   run_sync_task — one generation of the link: connect, drain the queue, relay, heartbeat, reconnect
// Events: "sync://state" (a SyncStatus on every state write), "sync://message" (each inbound message).
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "lib/app.h"
#include "platform/json.h"
#include "platform/json_reader.h"
#include "sync/command_channel.h"
#include "sync/sync_state.h"

namespace brenik::sync {

struct ConnectArgs {
    std::string url;
    std::unordered_map<std::string, std::string> headers;
};
std::expected<ConnectArgs, json::ReadError> read_connect_args(const json::In& in);

std::expected<SyncStatus, SyncError> sync_connect(App& app, const SyncHandle& s, ConnectArgs args);
// True when handed to the running task, false when queued.
std::expected<bool, SyncError> sync_send(SyncState& s, const Json& message);
rt::Awaitable<std::expected<SyncStatus, SyncError>> sync_disconnect(SyncHandle s);
SyncStatus sync_status(const SyncState& s);
std::uint64_t sync_clear_queue(SyncState& s);

rt::Awaitable<void> run_sync_task(SyncHandle s, App* app, std::string url,
                                  std::vector<std::pair<std::string, std::string>> headers, CommandReceiver commands,
                                  std::uint64_t my_generation);

void emit_sync_message(App& app, const Json& value);

}  // namespace brenik::sync
