// The answers of the executor's commands.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "executor/classifier.h"
#include "platform/json.h"

namespace brenik::executor {

enum class ExecStatus : std::uint8_t { Completed, PendingConfirm, Denied };
void to_json(OJson& j, ExecStatus s);

// The answer of a blocking exec or confirm. pending_id is set only for PendingConfirm, and
// exit_code only after a run.
struct ExecResult {
    ExecStatus status;
    std::string stdout_text;
    std::string stderr_text;
    std::optional<std::int32_t> exit_code;
    std::optional<std::string> pending_id;
    RiskLevel level;
    std::string classification_reason;
};
void to_json(OJson& j, const ExecResult& r);

// Completed here means the stream has started, not that it has finished. stream_id is set then,
// and pending_id only for PendingConfirm.
struct StreamStart {
    ExecStatus status;
    std::optional<std::string> stream_id;
    std::optional<std::string> pending_id;
    RiskLevel level;
    std::string classification_reason;
};
void to_json(OJson& j, const StreamStart& s);

}  // namespace brenik::executor
