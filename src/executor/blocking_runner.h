// Runs one shell command line to its end on the calling thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "executor/exec_error.h"

namespace brenik::executor {

struct RunOutput {
    std::string stdout_text;  // UTF-8, invalid sequences replaced with U+FFFD
    std::string stderr_text;
    std::optional<std::int32_t> exit_code;  // absent when a signal ended the shell
};

// SHELL when set and valid UTF-8 (even empty), else "/bin/bash".
std::string user_shell();

// `$SHELL -c command`, its standard input /dev/null. The time-out bounds the whole run; when it passes,
// everything the command started is killed and the answer is Timeout.
std::expected<RunOutput, ExecError> run_blocking(std::string_view command, std::chrono::steady_clock::duration timeout);

}  // namespace brenik::executor
