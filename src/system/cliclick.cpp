#include "system/cliclick.h"

#include <fmt/format.h>

#include "platform/log.h"
#include "system/system.h"
#include "system/text.h"
#include "platform/os.h"

namespace brenik::system {

namespace {
bool allowed(std::string_view command) {
    if (command == "p") return true;
    for (auto verb : kCliclickVerbs) {
        if (verb != "p" && command.starts_with(verb)) return true;
    }
    return false;
}
}  // namespace

std::expected<void, SystemError> check_cliclick_commands(const std::vector<std::string>& commands) {
    if (commands.empty()) return std::unexpected(SystemError::invalid_argument("commands array is empty"));
    for (const auto& c : commands) {
        if (c.empty()) return std::unexpected(SystemError::invalid_argument("empty command in array"));
        if (!allowed(c)) {
            return std::unexpected(SystemError::invalid_argument(
                fmt::format("unrecognized cliclick verb: '{}' (valid: c:, dc:, t:, kp:, w:, etc.)", c)));
        }
    }
    return {};
}

std::expected<MousePosition, SystemError> parse_mouse_position(std::string_view output) {
    auto trimmed = text::trim(output);
    auto comma = trimmed.find(',');
    if (comma == std::string_view::npos) {
        return std::unexpected(SystemError::invalid_argument(
            fmt::format("cannot parse cliclick p output: {}", os::debug_quoted(trimmed))));
    }
    auto x = text::parse_i32(text::trim(trimmed.substr(0, comma)));
    if (!x) return std::unexpected(SystemError::invalid_argument("x parse: " + x.error()));
    auto y = text::parse_i32(text::trim(trimmed.substr(comma + 1)));
    if (!y) return std::unexpected(SystemError::invalid_argument("y parse: " + y.error()));
    return MousePosition{*x, *y};
}

}  // namespace brenik::system

namespace brenik::system {

namespace {
constexpr std::uint64_t kDefaultCliclickTimeout = 30;
constexpr std::uint64_t kPositionTimeout = 3;
}  // namespace

std::expected<CliclickOutput, SystemError> cliclick_exec(std::vector<std::string> commands,
                                                         std::optional<std::uint64_t> timeout_secs) {
    if (auto ok = check_cliclick_commands(commands); !ok) return std::unexpected(std::move(ok.error()));
    log::system().info("system.cliclick_exec {} cmds: {}", commands.size(), text::debug_list(commands));
    std::uint64_t count = commands.size();
    auto out = run_tool("cliclick", commands, timeout_secs.value_or(kDefaultCliclickTimeout));
    if (!out) return std::unexpected(std::move(out.error()));
    return CliclickOutput{std::move(out->stdout), std::move(out->stderr), out->exit_code, count};
}

std::expected<MousePosition, SystemError> mouse_position() {
    auto out = run_tool("cliclick", {"p"}, kPositionTimeout);
    if (!out) return std::unexpected(std::move(out.error()));
    return parse_mouse_position(out->stdout);
}

}  // namespace brenik::system
