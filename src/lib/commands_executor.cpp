/*
 * Lists the executor module's rows of the command table. Each row names a page command, binds its
 * arguments to JSON keys, and passes the decoded values to an executor function. Rows built with
 * sync_command decode and reply on the delivering thread. exec_kill and list_streams use
 * async_command, so their decoding, awaited work and reply all happen in a task on the runtime.
 * Every row except classify_command receives the shared ExecutorState through args::State, and the
 * two streaming rows also take the App handle.
 */
#include "executor/executor.h"
#include "lib/commands.h"

namespace brenik::commands {

using executor::ExecutorState;

std::vector<Command> executor() {
    return {
        sync_command(
            "exec",
            [](std::shared_ptr<ExecutorState> s, std::string command, std::optional<std::uint64_t> timeout,
               std::optional<bool> auto_l1) {
                // A missing timeoutSec becomes 60 seconds and a missing autoApproveL1 becomes
                // false, so the page may send only {command: "ls"} and get a 60-second limit with
                // no automatic approval.
                return executor::exec(*s, command, timeout.value_or(60), auto_l1.value_or(false));
            },
            args::State<ExecutorState>{}, args::text("command"), args::opt_u64("timeoutSec"),
            args::opt_bool("autoApproveL1")),
        sync_command(
            "classify_command", [](std::string command) { return executor::classify_command(command); },
            args::text("command")),
        sync_command(
            "confirm_command",
            [](std::shared_ptr<ExecutorState> s, std::string id, bool approved, std::optional<std::uint64_t> timeout) {
                // Descriptor order must match the lambda's parameter order: state, pendingId,
                // approved, timeoutSec.
                return executor::confirm_command(*s, id, approved, timeout.value_or(60));
            },
            args::State<ExecutorState>{}, args::text("pendingId"), args::boolean("approved"),
            args::opt_u64("timeoutSec")),
        sync_command(
            "list_pending", [](std::shared_ptr<ExecutorState> s) { return executor::list_pending(*s); },
            args::State<ExecutorState>{}),
        sync_command(
            "exec_stream",
            [](App* app, std::shared_ptr<ExecutorState> s, std::string command, std::optional<std::uint64_t> timeout,
               std::optional<bool> auto_l1) {
                // The streaming rows default to 300 seconds, not the 60 that exec and
                // confirm_command use.
                return executor::exec_stream(*app, *s, command, timeout.value_or(300), auto_l1.value_or(false));
            },
            args::AppHandle{}, args::State<ExecutorState>{}, args::text("command"), args::opt_u64("timeoutSec"),
            args::opt_bool("autoApproveL1")),
        sync_command(
            "confirm_stream",
            [](App* app, std::shared_ptr<ExecutorState> s, std::string id, bool approved,
               std::optional<std::uint64_t> timeout) {
                // The App pointer comes from args::AppHandle and is dereferenced, so the handle
                // must decode to a non-null App.
                return executor::confirm_stream(*app, *s, id, approved, timeout.value_or(300));
            },
            args::AppHandle{}, args::State<ExecutorState>{}, args::text("pendingId"), args::boolean("approved"),
            args::opt_u64("timeoutSec")),
        async_command(
            "exec_kill",
            [](std::shared_ptr<ExecutorState> s, std::string id) { return executor::exec_kill(std::move(s), std::move(id)); },
            args::State<ExecutorState>{}, args::text("streamId")),
        async_command(
            "list_streams", [](std::shared_ptr<ExecutorState> s) { return executor::list_streams(std::move(s)); },
            args::State<ExecutorState>{}),
    };
}

}  // namespace brenik::commands
