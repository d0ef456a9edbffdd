#include "platform/log.h"
#include "system/system.h"

namespace brenik::system {

namespace {
constexpr std::uint64_t kLaunchTimeout = 10;
}  // namespace

std::expected<void, SystemError> app_launch(std::string target, std::optional<std::vector<std::string>> args) {
    if (target.empty()) return std::unexpected(SystemError::invalid_argument("target is empty"));
    // A bundle identifier has dots and never a space; anything else is an application name.
    bool bundle = target.find('.') != std::string::npos && target.find(' ') == std::string::npos;
    std::string flag = bundle ? "-b" : "-a";
    std::vector<std::string> argv = {flag, target};
    if (args && !args->empty()) {
        argv.push_back("--args");
        argv.insert(argv.end(), args->begin(), args->end());
    }
    log::system().info("system.app_launch {} {}", flag, target);
    auto out = run_tool("open", argv, kLaunchTimeout);
    if (!out) return std::unexpected(std::move(out.error()));
    if (out->exit_code != 0) return std::unexpected(SystemError::exit(out->exit_code.value_or(-1), std::move(out->stderr)));
    return {};
}

}  // namespace brenik::system
