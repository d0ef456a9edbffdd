/*
 * Supplies the system module's table rows. All of them are synchronous and none takes a managed
 * state. Rows with no descriptors, such as clipboard_read, decode to an empty tuple and call their
 * function directly. system_info returns a plain SystemInfo, so its row wraps it in a successful
 * std::expected to fit to_reply.
 */
#include "lib/commands.h"
#include "system/system.h"

namespace brenik::commands {

std::vector<Command> system() {
    using namespace brenik::system;
    using Texts = std::vector<std::string>;
    return {
        sync_command("clipboard_read", [] { return clipboard_read(); }),
        sync_command("clipboard_write", [](std::string text) { return clipboard_write(std::move(text)); },
                     args::text("text")),
        sync_command(
            "applescript_run",
            [](std::string script, std::optional<std::uint64_t> timeout) {
                // timeoutSec is passed through unchanged, so an absent key reaches applescript_run
                // as nullopt; no default is applied at this layer.
                return applescript_run(std::move(script), timeout);
            },
            args::text("script"), args::opt_u64("timeoutSec")),
        sync_command(
            "notification_show",
            [](std::string title, std::string body, std::optional<std::string> subtitle) {
                // An absent subtitle is forwarded as nullopt, not as an empty string.
                return notification_show(std::move(title), std::move(body), std::move(subtitle));
            },
            args::text("title"), args::text("body"), args::opt_text("subtitle")),
        sync_command(
            "cliclick_exec",
            [](Texts commands, std::optional<std::uint64_t> timeout) { return cliclick_exec(std::move(commands), timeout); },
            args::texts("commands"), args::opt_u64("timeoutSec")),
        sync_command("mouse_position", [] { return mouse_position(); }),
        sync_command("app_frontmost", [] { return app_frontmost(); }),
        sync_command("system_info", [] { return std::expected<SystemInfo, SystemError>(system_info()); }),
        sync_command(
            "app_launch",
            [](std::string target, std::optional<Texts> args) { return app_launch(std::move(target), std::move(args)); },
            args::text("target"), args::opt_texts("args")),
    };
}

}  // namespace brenik::commands
