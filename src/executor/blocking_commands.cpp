/*
 * Implements the blocking side of the executor. exec classifies a line and, through gate, does one
 * of three things: runs it at once on the calling thread, parks it in the pending map, or answers
 * Denied. confirm_command takes a parked record out and either runs it or rejects it, so each
 * pending id can be answered at most once. list_pending copies the parked records under a shared
 * lock. run_now is the one path here that starts a shell, and it turns the runner's output into a
 * Completed result.
 */
#include "executor/executor.h"
#include "executor/gate.h"
#include "platform/log.h"

namespace brenik::executor {

namespace {

// The seconds go through state.timing, which saturates huge counts. A time-out or I/O failure from
// the runner is passed on as the ExecError itself, not as a result.
std::expected<ExecResult, ExecError> run_now(ExecutorState& state, std::string_view command, std::uint64_t timeout_secs,
                                             RiskLevel level, const std::string& reason) {
    auto out = run_blocking(command, state.timing.of(timeout_secs));
    if (!out) return std::unexpected(std::move(out.error()));
    return ExecResult{ExecStatus::Completed, std::move(out->stdout_text), std::move(out->stderr_text), out->exit_code,
                      std::nullopt, level, reason};
}

}  // namespace

std::expected<Classification, ExecError> classify_command(std::string_view command) { return classify(command); }

std::expected<ExecResult, ExecError> exec(ExecutorState& state, std::string_view command, std::uint64_t timeout_secs,
                                          bool auto_approve_l1) {
    auto c = classify(command);
    switch (gate(c.level, auto_approve_l1)) {
        case Gate::Run:
            log::executor().info("executor: running [{}] {}", level_text(c.level), command);
            return run_now(state, command, timeout_secs, c.level, c.reason);
        case Gate::Park: {
            auto id = park(state, command, c);
            // A parked line answers with no output and no exit code, only the id the page must
            // send back to confirm_command.
            return ExecResult{ExecStatus::PendingConfirm, "", "", std::nullopt, std::move(id), c.level, c.reason};
        }
        case Gate::Refuse:
            break;
    }
    // A refused line carries its reason twice: in stderr behind "denied: " and as the
    // classification reason.
    return ExecResult{ExecStatus::Denied, "", "denied: " + c.reason, std::nullopt, std::nullopt, c.level, c.reason};
}

std::expected<ExecResult, ExecError> confirm_command(ExecutorState& state, std::string_view pending_id, bool approved,
                                                     std::uint64_t timeout_secs) {
    // The record is removed before the answer is looked at, so after a rejection the id is gone
    // too and a second confirm gets unknown_id.
    auto record = take_pending(state, pending_id);
    if (!record) return std::unexpected(ExecError::unknown_id());
    if (!approved) {
        log::executor().info("executor: user rejected {}", record->command);
        return std::unexpected(ExecError::rejected());
    }
    log::executor().info("executor: user approved [{}] {}", level_text(record->level), record->command);
    // Runs with the level and reason stored when it was parked; the command is not classified
    // again.
    return run_now(state, record->command, timeout_secs, record->level, record->reason);
}

std::expected<std::vector<PendingCommand>, ExecError> list_pending(ExecutorState& state) {
    std::shared_lock lock(state.pending->mu);
    std::vector<PendingCommand> out;
    out.reserve(state.pending->records.size());
    // The order follows the unordered map, so callers cannot rely on it.
    for (const auto& [id, record] : state.pending->records) out.push_back(record);
    return out;
}

}  // namespace brenik::executor
