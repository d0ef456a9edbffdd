/*
 * Adds and removes the commands that wait for the user's answer in the shared pending map, each
 * change under the map's exclusive lock.
 */
#include "executor/gate.h"
#include "platform/time.h"

namespace brenik::executor {

std::string park(ExecutorState& state, std::string_view command, const Classification& c) {
    // The id and the time stamp are made before the lock, so the lock covers only the insert; a
    // repeated id would replace the older record.
    PendingCommand record{new_pending_id(), std::string(command), c.level, c.reason, {}};
    record.created_at = rfc3339_now();
    std::string id = record.id;
    std::unique_lock lock(state.pending->mu);
    state.pending->records.insert_or_assign(id, std::move(record));
    return id;
}

std::optional<PendingCommand> take_pending(ExecutorState& state, std::string_view id) {
    std::unique_lock lock(state.pending->mu);
    auto it = state.pending->records.find(std::string(id));
    if (it == state.pending->records.end()) return std::nullopt;
    // The record is moved out before the entry is erased, so the caller keeps it and the id can be
    // taken only once.
    PendingCommand record = std::move(it->second);
    state.pending->records.erase(it);
    return record;
}

}  // namespace brenik::executor
