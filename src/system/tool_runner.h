// The tool runner's full form, for the actions that need more than run_tool.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "system/records.h"
#include "system/system_error.h"

namespace brenik::system {

struct ToolRun {
    std::string_view program;
    std::vector<std::string> args;
    std::optional<std::string> input;  // bytes for standard input; /dev/null when absent
    std::uint64_t timeout_secs = 0;
    std::optional<std::string_view> missing_hint;  // overrides the runner's hints for this program
};

std::expected<ToolOutput, SystemError> run_tool(const ToolRun& run);

}  // namespace brenik::system
