/*
 * Runs a command line to its end through the user's shell and maps the process layer's result onto
 * the executor's own types.
 */
#include "executor/blocking_runner.h"

#include <cstdlib>

#include "platform/os.h"
#include "platform/process.h"

namespace brenik::executor {

std::string user_shell() {
    const char* shell = std::getenv("SHELL");
    if (shell && os::valid_utf8(shell)) return shell;
    return "/bin/bash";
}

std::expected<RunOutput, ExecError> run_blocking(std::string_view command, std::chrono::steady_clock::duration timeout) {
    auto r = proc::run(proc::Spec{user_shell(), {"-c", std::string(command)}, std::nullopt}, timeout);
    if (!r) {
        // Only a time-out keeps its own kind; every other process failure becomes Io with the
        // error's text.
        if (r.error().kind == proc::Error::Kind::Timeout) return std::unexpected(ExecError::timeout());
        return std::unexpected(ExecError::io_error(r.error().text()));
    }
    return RunOutput{os::lossy_utf8(r->out), os::lossy_utf8(r->err), r->exit.code};
}

}  // namespace brenik::executor
