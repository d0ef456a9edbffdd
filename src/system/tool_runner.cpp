#include "system/tool_runner.h"

#include "system/system.h"

namespace brenik::system {

std::expected<ToolOutput, SystemError> run_tool(const ToolRun& run) {
    (void)run;
    return std::unexpected(SystemError::unsupported());
}

std::expected<ToolOutput, SystemError> run_tool(std::string_view program, const std::vector<std::string>& args,
                                                std::uint64_t timeout_secs) {
    return run_tool(ToolRun{.program = program, .args = args, .timeout_secs = timeout_secs});
}

}  // namespace brenik::system
