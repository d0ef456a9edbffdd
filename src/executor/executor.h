// The command executor: classifies shell command lines, runs them (blocking or streamed), parks those
// that need the user's yes, and refuses the destructive ones.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "executor/blocking_runner.h"
#include "executor/classifier.h"
#include "executor/exec_error.h"
#include "executor/executor_state.h"
#include "executor/results.h"
#include "lib/app.h"
#include "platform/runtime.h"

namespace brenik::executor {

// Blocking runs.
std::expected<Classification, ExecError> classify_command(std::string_view command);
std::expected<ExecResult, ExecError> exec(ExecutorState& state, std::string_view command, std::uint64_t timeout_secs,
                                          bool auto_approve_l1);
std::expected<ExecResult, ExecError> confirm_command(ExecutorState& state, std::string_view pending_id, bool approved,
                                                     std::uint64_t timeout_secs);
std::expected<std::vector<PendingCommand>, ExecError> list_pending(ExecutorState& state);

// Streamed runs: output as "exec://{id}/data" events, one per line, then one "exec://{id}/done".
std::expected<StreamStart, ExecError> exec_stream(App& app, ExecutorState& state, std::string_view command,
                                                  std::uint64_t timeout_secs, bool auto_approve_l1);
std::expected<StreamStart, ExecError> confirm_stream(App& app, ExecutorState& state, std::string_view pending_id,
                                                     bool approved, std::uint64_t timeout_secs);
rt::Awaitable<std::expected<bool, ExecError>> exec_kill(std::shared_ptr<ExecutorState> state, std::string stream_id);
rt::Awaitable<std::expected<std::vector<std::string>, ExecError>> list_streams(std::shared_ptr<ExecutorState> state);

// Starts the runner of a new stream and registers it before returning its id.
std::string start_stream(App& app, ExecutorState& state, std::string command, std::uint64_t timeout_secs);

}  // namespace brenik::executor
