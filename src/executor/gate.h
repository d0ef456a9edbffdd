// What a risk level lets happen, shared by blocking and streamed runs, and the pending records.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "executor/classifier.h"
#include "executor/executor_state.h"

namespace brenik::executor {

enum class Gate { Run, Park, Refuse };

inline Gate gate(RiskLevel level, bool auto_approve_l1) {
    switch (level) {
        case RiskLevel::L0Read: return Gate::Run;
        case RiskLevel::L1WriteSandbox: return auto_approve_l1 ? Gate::Run : Gate::Park;
        case RiskLevel::L2WriteOutside:
        case RiskLevel::L3Dangerous: return Gate::Park;
        case RiskLevel::Denied: break;
    }
    return Gate::Refuse;
}

// Stores a pending record for `command` and returns its id.
std::string park(ExecutorState& state, std::string_view command, const Classification& c);
// Removes and returns the record `id`, if there is one.
std::optional<PendingCommand> take_pending(ExecutorState& state, std::string_view id);

}  // namespace brenik::executor
