#include <fmt/format.h>

#include "platform/log.h"
#include "system/system.h"
#include "system/text.h"
#include "system/tool_runner.h"

namespace brenik::system {

namespace {
constexpr std::uint64_t kDefaultScriptTimeout = 30;
constexpr std::uint64_t kStatementTimeout = 5;
constexpr std::string_view kFrontmostStatement =
    "tell application \"System Events\" to get name of first application process whose frontmost is true";

// A one-statement run that must exit with 0.
std::expected<ToolOutput, SystemError> run_statement(std::string statement) {
    auto out = run_tool("osascript", {"-e", std::move(statement)}, kStatementTimeout);
    if (!out) return std::unexpected(std::move(out.error()));
    if (out->exit_code != 0) return std::unexpected(SystemError::exit(out->exit_code.value_or(-1), std::move(out->stderr)));
    return out;
}
}  // namespace

std::string escape_applescript_string(std::string_view text) {
    std::string doubled;
    doubled.reserve(text.size());
    for (char c : text) {
        if (c == '\\') doubled += '\\';
        doubled += c;
    }
    std::string out;
    out.reserve(doubled.size());
    for (char c : doubled) {
        if (c == '"') out += '\\';
        out += c;
    }
    return out;
}

std::expected<ToolOutput, SystemError> applescript_run(std::string script, std::optional<std::uint64_t> timeout_secs) {
    log::system().info("system.applescript_run ({}b)", script.size());
    return run_tool(ToolRun{.program = "osascript",
                            .args = {"-"},
                            .input = std::move(script),
                            .timeout_secs = timeout_secs.value_or(kDefaultScriptTimeout),
                            .missing_hint = kOsascriptScriptHint});
}

std::expected<void, SystemError> notification_show(std::string title, std::string body,
                                                   std::optional<std::string> subtitle) {
    auto statement = fmt::format("display notification \"{}\" with title \"{}\"", escape_applescript_string(body),
                                 escape_applescript_string(title));
    if (subtitle) statement += fmt::format(" subtitle \"{}\"", escape_applescript_string(*subtitle));
    auto out = run_statement(std::move(statement));
    if (!out) return std::unexpected(std::move(out.error()));
    return {};
}

std::expected<std::string, SystemError> app_frontmost() {
    auto out = run_statement(std::string(kFrontmostStatement));
    if (!out) return std::unexpected(std::move(out.error()));
    return std::string(text::trim(out->stdout));
}

}  // namespace brenik::system
