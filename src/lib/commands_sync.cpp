/*
 * Supplies the sync module's table rows and a decoder for the connect arguments. sync_connect
 * decodes the whole "args" object through read_connect_args and receives the App handle and the
 * shared SyncState pointer itself. sync_disconnect runs as a runtime task through async_command.
 * The other rows are synchronous and use the state by reference.
 */
#include "lib/commands.h"
#include "sync/sync.h"

namespace brenik::args {
// Lets args::value<sync::ConnectArgs> decode the "args" key; an error from the reader stops
// decoding of sync_connect.
template <>
struct Read<sync::ConnectArgs> {
    static std::expected<sync::ConnectArgs, json::ReadError> read(const json::In& in) {
        return sync::read_connect_args(in);
    }
};
}  // namespace brenik::args

namespace brenik::commands {

using sync::SyncState;

std::vector<Command> sync() {
    return {
        sync_command(
            "sync_connect",
            [](App* app, std::shared_ptr<SyncState> s, sync::ConnectArgs a) {
                // The shared pointer is passed on as is rather than dereferenced, unlike the other
                // synchronous rows.
                return sync::sync_connect(*app, s, std::move(a));
            },
            args::AppHandle{}, args::State<SyncState>{}, args::value<sync::ConnectArgs>("args")),
        sync_command(
            "sync_send", [](std::shared_ptr<SyncState> s, Json message) { return sync::sync_send(*s, message); },
            args::State<SyncState>{}, args::any("message")),
        async_command(
            "sync_disconnect", [](std::shared_ptr<SyncState> s) { return sync::sync_disconnect(std::move(s)); },
            args::State<SyncState>{}),
        sync_command(
            "sync_status",
            [](std::shared_ptr<SyncState> s) -> std::expected<sync::SyncStatus, sync::SyncError> {
                // The declared return type fixes the std::expected<T, E> that dispatch::to_reply
                // needs; a SyncStatus success is serialized through OJson.
                return sync::sync_status(*s);
            },
            args::State<SyncState>{}),
        sync_command(
            "sync_clear_queue",
            [](std::shared_ptr<SyncState> s) -> std::expected<std::uint64_t, sync::SyncError> {
                // A success reply carries the count as a JSON number.
                return sync::sync_clear_queue(*s);
            },
            args::State<SyncState>{}),
    };
}

}  // namespace brenik::commands
