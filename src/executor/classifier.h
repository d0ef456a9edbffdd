// The risk classifier: a pure function of a shell command line that decides whether it runs at once,
// waits for the user's yes, or is refused.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/json.h"

namespace brenik::executor {

enum class RiskLevel : std::uint8_t { L0Read, L1WriteSandbox, L2WriteOutside, L3Dangerous, Denied };

// "L0Read", "L1WriteSandbox", ... (the JSON value and the log text).
std::string_view level_text(RiskLevel level);

struct Classification {
    RiskLevel level;
    std::string program;
    std::string reason;
};

Classification classify(std::string_view command);

// The program a piece of a command line starts: the last path component of its first token without
// "=", or nothing.
std::optional<std::string> program_name(std::string_view piece);

void to_json(OJson& j, RiskLevel level);
void to_json(OJson& j, const Classification& c);

}  // namespace brenik::executor
