/*
 * Writes the executor's answers as JSON for the page. Blocking results and pending records use
 * snake_case keys, while stream starts use camelCase. Every key is always set, with the optionals
 * going through json::or_null. Levels and statuses are written as their text.
 */
#include "executor/results.h"

#include "executor/executor_state.h"

namespace brenik::executor {

void to_json(OJson& j, ExecStatus s) {
    switch (s) {
        case ExecStatus::Completed: j = "completed"; return;
        case ExecStatus::PendingConfirm: j = "pending_confirm"; return;
        case ExecStatus::Denied: j = "denied"; return;
    }
}

void to_json(OJson& j, const ExecResult& r) {
    j = OJson::object();
    // Status and level go through their own to_json overloads, giving "completed",
    // "pending_confirm" or "denied" and the level_text names.
    j["status"] = r.status;
    j["stdout"] = r.stdout_text;
    j["stderr"] = r.stderr_text;
    j["exit_code"] = json::or_null(r.exit_code);
    j["pending_id"] = json::or_null(r.pending_id);
    j["level"] = r.level;
    j["classification_reason"] = r.classification_reason;
}

void to_json(OJson& j, const StreamStart& s) {
    j = OJson::object();
    j["status"] = s.status;
    // A started stream fills streamId and a parked one fills pendingId; the other of the two is
    // empty.
    j["streamId"] = json::or_null(s.stream_id);
    j["pendingId"] = json::or_null(s.pending_id);
    j["level"] = s.level;
    j["classificationReason"] = s.classification_reason;
}

void to_json(OJson& j, const PendingCommand& p) {
    j = OJson::object();
    j["id"] = p.id;
    j["command"] = p.command;
    j["level"] = p.level;
    j["reason"] = p.reason;
    j["created_at"] = p.created_at;
}

}  // namespace brenik::executor
